#pragma once

#include <QAbstractSpinBox>

#include <cstdint>

// The number control of the time-step tool: its arrows and the mouse wheel
// double and halve the value. Typed text never changes it; the text always
// shows the value. GUI thread only.
class WidgetDial : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit WidgetDial(QWidget* parent = nullptr);

    // Stores and shows v without emitting; 0 is ignored.
    void setValue(uint32_t v);
    uint32_t value() const { return value_; }

    QValidator::State validate(QString& input, int& pos) const override;
    void stepBy(int steps) override;
    // Only up while the value is below 2; up and down otherwise.
    StepEnabled stepEnabled() const override;

signals:
    // Emitted on every step, whether or not the value changed.
    void valueChanged(uint value);

private:
    void showValue();

    uint32_t value_ = 1;
};
