/*
 * Fits the content's width to its own and leaves the height alone, so a short window scrolls
 * vertically.
 */
#include "gui/toolbar/WidgetToolBank.h"

#include "gui/toolbar/WidgetToolBankContent.h"

#include <QResizeEvent>
#include <QScrollArea>

namespace ToolBar {

WidgetToolBank::WidgetToolBank(QWidget* parent) : QWidget(parent) {
    content = new WidgetToolBankContent;
    scrollArea = new QScrollArea(this);
    scrollArea->move(0, 0);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of the content, which was created without a parent.
    scrollArea->setWidget(content);
}

void WidgetToolBank::resizeEvent(QResizeEvent*) {
    content->resize(width(), content->height());
    scrollArea->resize(size());
}

} // namespace ToolBar
