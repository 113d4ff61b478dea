/*
 * Shows a short text about the program in a dialog of fixed size that closes on "OK". The
 * constructor lays everything out once by hand: the height of the text at a set width decides
 * where the button goes and how tall the window is.
 */
#include "gui/WindowAbout.h"

#include <QLabel>
#include <QPushButton>

namespace {
const int labelWidth = 360;
}

WindowAbout::WindowAbout(QWidget*) : QDialog(nullptr) {
    setModal(true);
    setWindowTitle("About Tembrix");
    button = new QPushButton("OK", this);
    label = new QLabel(this);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setText(aboutText());

    const int w = labelWidth;
    // Text and word wrap must be set by now, as both decide this height. The window comes out 400
    // wide with the button centred on 200.
    const int h = label->heightForWidth(w);
    label->setGeometry(20, 20, w, h);
    const QSize buttonSize = button->sizeHint();
    button->resize(buttonSize);
    button->move(w / 2 - buttonSize.width() / 2 + 20, h + 40);
    setFixedSize(w + 40, h + buttonSize.height() + 40 + 20);
    connect(button, &QPushButton::clicked, this, &WindowAbout::slotOK);
}

WindowAbout::~WindowAbout() = default;

QString WindowAbout::aboutText() {
    return QString("Tembrix\n"
                   "An audio editor built around the sonogram.\n"
                   "\n"
                   "Build date: %1\n"
                   "\n"
                   "Copyright (c) The Tembrix developers.\n"
                   "Distributed under the BSD 3-Clause licence; its terms:\n"
                   "https://opensource.org/license/bsd-3-clause")
        .arg(QStringLiteral(__DATE__));
}

void WindowAbout::slotOK() {
    accept();
}
