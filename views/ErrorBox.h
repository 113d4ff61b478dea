#pragma once

#include <QString>

#include <functional>

class QWidget;

// The one modal box in which the window and the tracks groups report a failed
// command: critical icon, title "error", the message and a single Cancel
// button. Tests replace the display with a handler of their own so that nothing
// blocks. GUI thread only.
namespace ErrorBox {

using Handler = std::function<void(QWidget* parent, const QString& message)>;

void show(QWidget* parent, const QString& message);
// An empty handler restores the message box; returns the handler that was set
// before.
Handler setHandler(Handler handler);

} // namespace ErrorBox
