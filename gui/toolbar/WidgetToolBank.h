#pragma once

#include <QWidget>

class QScrollArea;

namespace ToolBar {

class WidgetToolBankContent;

// The tools bank project: the bank's content in a vertically scrolling area.
class WidgetToolBank : public QWidget {
    Q_OBJECT
public:
    explicit WidgetToolBank(QWidget* parent = nullptr);

    WidgetToolBankContent* content;
    QScrollArea* scrollArea;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace ToolBar
