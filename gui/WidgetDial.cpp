/*
 * A spin box whose steps double or halve the value; each change, and each end of editing, writes
 * the value back over the text.
 */
#include "gui/WidgetDial.h"

#include <QLineEdit>

WidgetDial::WidgetDial(QWidget* parent) : QAbstractSpinBox(parent) {
    // Typed text never sticks: whatever was typed, the value is shown again.
    connect(this, &QAbstractSpinBox::editingFinished, this, [this] { showValue(); });
    showValue();
}

void WidgetDial::setValue(uint32_t v) {
    if (v == 0) {
        return;
    }
    value_ = v;
    showValue();
}

QValidator::State WidgetDial::validate(QString&, int&) const {
    return QValidator::Acceptable;
}

// Only the sign of steps counts: ten steps up still double once.
void WidgetDial::stepBy(int steps) {
    if (steps > 0) {
        // The bound keeps doubling within 32 bits: 1073741824 becomes 2147483648, which is not
        // doubled again.
        if (value_ < 2147483647u) {
            value_ *= 2;
        }
    } else if (value_ >= 2) {
        // Halving rounds down, 5 to 2, and stops at 1.
        value_ /= 2;
    }
    emit valueChanged(value_);
    showValue();
}

QAbstractSpinBox::StepEnabled WidgetDial::stepEnabled() const {
    if (value_ < 2) {
        return StepUpEnabled;
    }
    return StepUpEnabled | StepDownEnabled;
}

void WidgetDial::showValue() {
    lineEdit()->setText(QString::number(value_));
}
