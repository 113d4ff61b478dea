#pragma once

#include <QLineEdit>

// The header bar's rename editor: Return, Enter and Escape end editing, and so
// does losing the focus; in every case the edited text is kept (Escape does not
// cancel).
class WidgetLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit WidgetLineEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
