#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The modal about window: the program's name, build date and licence, and an
// "OK" button. Fixed size. The parent is not used; the caller positions and
// runs the dialog.
class WindowAbout : public QDialog {
    Q_OBJECT
public:
    explicit WindowAbout(QWidget* parent = nullptr);
    ~WindowAbout() override;

    // The text shown in the window.
    static QString aboutText();

    QPushButton* button;
    QLabel* label;

public slots:
    void slotOK();
};
