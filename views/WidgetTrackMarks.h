#pragma once

#include "views/MarksLayout.h"
#include "views/WidgetTrackAbstract.h"

#include <QPixmap>

#include <cstdint>
#include <memory>
#include <optional>

class TrackMarks;
class WidgetTextEditEnter;

// Shows one marks track as a column of a tracks group: marks follow the mouse, snap to rows, refuse
// to overlap and are edited in place. A click also moves the cursor and time selection of every
// audio track of the project. Takes the keyboard focus on a click, so Delete removes the selected
// marks. GUI thread only.
class WidgetTrackMarks : public WidgetTrackAbstract {
    Q_OBJECT
public:
    WidgetTrackMarks(QWidget* parent, WidgetTrackAbstract* group, IViewServices* controller,
                     std::shared_ptr<TrackMarks> marksTrack);
    ~WidgetTrackMarks() override;

    int viewType() override { return 2; }
    std::shared_ptr<TrackMarks> trackMarks() override { return marks; }
    // Rebuilds the layout from the track and remembers the track's change counter.
    void refresh() override;
    void setScroll(uint64_t newScroll) override;
    void setStep(uint32_t newStep) override;

    bool isEditing() const { return editing; }
    WidgetTextEditEnter* textEditor() const { return editor; }

    std::shared_ptr<TrackMarks> marks;
    MarksLayout layout;

public slots:
    void slotMarkDelete();
    // Commits an open edit into the track and hides the editor.
    void stopEditingMark();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Lets Delete and F2 reach the view while it has the focus.
    bool event(QEvent* event) override;

private:
    void startEditing(const MarkItem& item);
    // The layout for the current scroll, step and size, without a repaint.
    void rebuildLayout();
    // Position of the one mark drawn of those starting above the top row, if any.
    std::optional<uint32_t> markAboveTop() const;
    // Text boxes are measured as soon as the layout changes, so that a click before the next paint
    // still finds them.
    void measureTextBoxes();
    void drawItem(QPainter& painter, MarkItem& item);
    // True while a mark is being dragged.
    bool dragActive() const;
    // The drag item follows the pointer at content row (x, row); its conflict is updated.
    void updateDragItem(int32_t x, int32_t row);
    void setTracksCursor(uint64_t position);
    void setTracksSelection(uint64_t start, uint64_t length);
    void showContextMenu();

    WidgetTextEditEnter* editor = nullptr;
    QPixmap knob;
    uint32_t editingPosition = 0;
    bool editing = false;
};
