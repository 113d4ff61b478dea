#pragma once

#include <QTextEdit>

// The in-place text editor of the marks view: Escape, Return and F2 end editing (the text is kept
// either way) through signalPressEnter(); every other key edits as usual.
class WidgetTextEditEnter : public QTextEdit {
    Q_OBJECT
public:
    explicit WidgetTextEditEnter(QWidget* parent = nullptr);

signals:
    void signalPressEnter();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Keeps the ending keys from being taken as shortcuts of the main window.
    bool event(QEvent* event) override;
};
