/*
 * Passes an error message to the installed handler or, when none is set, blocks in a modal box
 * until the user closes it.
 */
#include "views/ErrorBox.h"

#include <QMessageBox>

#include <utility>

namespace ErrorBox {

namespace {
Handler& currentHandler() {
    static Handler handler;
    return handler;
}
} // namespace

void show(QWidget* parent, const QString& message) {
    if (const Handler& handler = currentHandler()) {
        handler(parent, message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("error"), message, QMessageBox::Cancel,
                    parent);
    box.exec();
}

Handler setHandler(Handler handler) {
    // Callers can hand the returned handler back later to undo their change.
    return std::exchange(currentHandler(), std::move(handler));
}

} // namespace ErrorBox
