#pragma once

#include "gui/toolbar/DragDetector.h"
#include "gui/toolbar/ToolType.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <vector>

namespace ToolBar {

// One row of the tools bank.
struct BankEntry {
    ToolType type;
    QPixmap picture;
    QString caption;
    int x;
    int y;
    int width;
    int height;
    int textHeight;
};

// Every tool with its picture and caption, one row each; a tool is dragged out
// of it any number of times. It never changes and accepts no drops.
class WidgetToolBankContent : public QWidget {
    Q_OBJECT
public:
    explicit WidgetToolBankContent(QWidget* parent = nullptr);

    void startBankDrag(int index);
    // The entry under y, -1 for none.
    int entryAt(int y) const;

    std::vector<BankEntry> entries;
    DragDetector dragDetector{-9999, 9999, 4};

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace ToolBar
