#pragma once

#include "processor/FrequencyAxis.h"
#include "processor/IProcessorClient.h"
#include "processor/PictureOptions.h"
#include "processor/Requests.h"
#include "views/BlockCache.h"
#include "views/DrawProc.h"
#include "views/WidgetTrackAbstract.h"

#include <QCursor>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Processor {
class BrushMask;
class SonogramPicture;
class TaskFFT;
} // namespace Processor

class QMenu;
class QPainter;
class QScrollBar;
class QTimer;

// One audio track as a spectrogram strip: row r shows the spectrum of the windowSize frames from
// r * step on, column x frequency bin x. The processor's workers turn blocks of 32 rows into pixel
// rows, which are copied into images and cached as pixmaps on the GUI thread; painting only
// copies pixmaps. Every change of the track retires the requests in flight.
class WidgetTrackSonogram : public WidgetTrackAbstract, public Processor::IProcessorClient {
    Q_OBJECT
public:
    // Requests a view keeps in flight: enough for every worker of the processor and a few more
    // queued behind them, so that a worker that finishes finds the next one waiting; never fewer
    // than minimumDrawProcs, and never so many that one view fills the FFT queue (64 requests,
    // shared by all views) beyond maximumDrawProcs.
    static constexpr uint32_t minimumDrawProcs = 8;
    static constexpr uint32_t maximumDrawProcs = 48;
    static constexpr uint32_t drawProcBacklog = 4;
    static uint32_t drawProcCountFor(uint32_t workers);

    WidgetTrackSonogram(QWidget* parent, WidgetTrackAbstract* group, IViewServices* controller,
                        std::shared_ptr<TrackAudio> track);
    ~WidgetTrackSonogram() override;

    // Retires every request and waits until the processor has answered all of them; after it no
    // worker calls this view until the next request. The destructor calls it; a class deriving
    // from this one calls it first in its own destructor.
    void waitForAnswers();

    int viewType() override { return 3; }
    std::shared_ptr<TrackAudio> trackAudio() override { return audioTrack; }
    uint32_t rowCount() override { return rows; }
    void refresh() override;
    void setScroll(uint64_t row) override;
    // While the horizontal scroll bar is hidden the whole view moves with its rows.
    bool movesWithGroup(uint64_t newScroll) override;
    void scrollMovedByGroup(uint64_t newScroll) override;
    void invalidateRows(uint64_t first, uint64_t count) override;
    void setWindowSize(uint32_t size) override { windowSize = size; }
    uint32_t bandWindowSize() const override { return windowSize; }
    uint32_t drawProcCount() const { return static_cast<uint32_t>(drawProcs.size()); }
    // Whether the workers hand back finished pixel rows (the default) or complex spectra that
    // the answer renders itself; both give the same picture. Changing it redraws every block.
    Processor::FFTOutput analysisOutput() const { return analysisOutput_; }
    void setAnalysisOutput(Processor::FFTOutput output);
    // How the rows are painted (the defaults give the original picture) and where each
    // frequency sits across the view. Changing the options redraws every block.
    const Processor::PictureOptions& pictureOptions() const { return picture_; }
    void setPictureOptions(const Processor::PictureOptions& options);
    // The axis of the track's rate, the view's FFT size and the options' scale (44.1 kHz and
    // 2048 while there is no track or the size is not valid).
    // Kept until the scale, rate or size change, so the reference lasts until the next change of
    // the view. GUI thread.
    const Processor::FrequencyAxis& frequencyAxis() const;
    // The options new views start with, kept in the settings (the defaults when a stored name
    // is unknown), and storing a view's choice there.
    static Processor::PictureOptions defaultPictureOptions(IViewServices* controller);
    static void storeDefaultPictureOptions(IViewServices* controller,
                                           const Processor::PictureOptions& options);
    // Pixels and bins through the frequency axis, in view x (the horizontal scroll counted). A
    // selection is kept in bins, bound b lying at b · rate / windowSize Hz as the band tools
    // take it: binAtX is the bin whose frequency view pixel x shows (what the pointer there
    // selects; 0 … extentX - 1), xOfBinEdge the view x where a bound at that bin is drawn. On the
    // linear axis both are the pixel plus or less the first bin shown.
    uint32_t binAtX(int x) const;
    int xOfBinEdge(double bin) const;

    // Worker threads.
    bool isTaskWanted(uint32_t id) override;
    void taskDone(Processor::TaskAbstract* task) override;
    void taskProgress(int32_t kind, int32_t value) override;

    // GUI thread.
    void resetFromTrack();
    void resetGeometry(uint32_t width, uint32_t rowTotal);
    void requestDraws();
    // The context menu a right press at view row y opens: the selection's when y lies inside it;
    // with "Brush Size..." while the brush is in use.
    QMenu* makeContextMenu(int y);
    // The channel pair shown of a track with more than two channels, by its first channel
    // (channels 1-2 at first). Choosing another pair redraws every block.
    uint32_t firstChannel() const { return firstChannel_; }
    void setFirstChannel(uint32_t first);
    // Adds the choice of pairs to the header's menu (nothing for one or two channels).
    void addChannelMenu(QMenu& menu);
    // Adds the picture controls to the header's menu: "Brightness...", "Contrast...", the
    // submenus "Colour Map" and "Frequency Axis", and "Reset Picture". A choice redraws this
    // view and becomes the default of new views.
    void addPictureMenu(QMenu& menu);
    // Writes the whole track to a sound file (format by extension); throws on failure.
    void exportTrack(const QString& path);

    // The brush: in select-both mode with the Eraser or the Pen on, a left drag paints a round
    // brush (its diameter in pixels a setting) over the picture, and the release erases the
    // sound under the painted cells or fills them from around them, as one undoable step.
    bool brushActive() const;
    uint32_t brushSize() const;
    // Stores the size (clipped to the settings' range) and shows the pointer at that size.
    void setBrushSize(uint32_t size);
    // The area painted by the drag in progress; null when none is.
    const Processor::BrushMask* paintedArea() const { return brushMask_.get(); }

    // Queries for the owner and for tests (GUI thread).
    bool isBlockShown(uint64_t block);
    bool hasRequestsInFlight();
    // Requests the processor has accepted and not yet answered.
    uint32_t requestsOutstanding();
    uint64_t currentDrawBase();
    // Rows painted since construction, counted over every paint event's rows.
    uint64_t paintedRows();
    // Images turned into block pixmaps since construction: one per block answered.
    uint64_t pixmapConversions();
    QScrollBar* horizontalBar() const { return hScrollBar.get(); }
    // The bin at the view's left edge: the horizontal scroll bar's value while it is shown.
    int firstBinShown() const;
    int32_t lastProgress() const { return progress.load(); }

    std::shared_ptr<TrackAudio> audioTrack;
    uint32_t windowSize = 0;
    std::shared_ptr<QScrollBar> hScrollBar;
    BlockCache blockCache;
    std::vector<DrawProc> drawProcs;
    uint64_t drawBase = 0;
    std::mutex drawMutex;
    std::mutex signalMutex;
    int32_t pressScroll = 0;
    int32_t pressY = 0;
    int32_t pressX = 0;
    bool progressShown = false;
    std::atomic<int32_t> progress{0};

signals:
    void signalDrawDone(uint _drawproc_id);

public slots:
    void slotDrawDone(uint _drawproc_id);
    void slotScrollBarHoriz(int value);
    void slotExportTrack();
    void slotShowCursor();
    void slotCutSelection();
    void slotCopySelection();
    void slotSaveSelection();
    void slotSilenceSelection();
    void slotNoiseSelection();
    void slotToneSelection();
    void slotBrushSize();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

protected:
    // The save-file dialog of the menus ("Save as...", WAV filter); empty when cancelled.
    virtual QString askSavePath();
    // Asks for a number of dB from low to high, starting at value (brightness and contrast);
    // false when cancelled.
    virtual bool askDecibels(const QString& title, const QString& label, double value, double low,
                             double high, double& chosen);
    // The "Brush Size..." dialog: the diameter chosen, 0 when cancelled.
    virtual int askBrushSize(int current);

private:
    // Forgets every cached block and retires the requests in flight (takes drawMutex).
    void retireAllDraws();
    // The index of the active draw process with that id, or -1; drawMutex held.
    int activeProcFor(uint32_t id) const;
    void layoutScrollBar();
    // The part of the view that scrolls: all of it but the horizontal scroll bar.
    QRect scrolledArea() const;
    // Copies the cached blocks of view rows top to end - 1 (drawMutex held).
    void paintBlocks(QPainter& painter, int top, int end, int h0, int vis);
    void fillSelection(int kind);
    void reportError(const QString& message);
    // Applies options chosen in the menu and keeps them as the default of new views.
    void choosePicture(const Processor::PictureOptions& options);
    // The event with its x turned into the bin under it: the base's selection works in bins.
    QMouseEvent eventInBins(const QMouseEvent& event);
    // Renders the complex spectra of an answer with its picture options (drawMutex held).
    uint64_t renderAnswerSpectra(const Processor::TaskFFT& fft, DrawProc& proc);
    // The brush's drag: its press, each move, the release that runs the edit; the painted cells
    // drawn over the picture; the pointer as a circle of the brush's size.
    void startBrush(const QPointF& at);
    void continueBrush(const QPointF& at);
    void finishBrush();
    void paintBrushOverlay(QPainter& painter, int h0);
    void showBrushPointer();
    void addBrushSizeAction(QMenu* menu);
    // The cell (row, bin) under a point of the view.
    QPointF brushCell(const QPointF& at) const;

    // Requests pushed and not yet answered; the destructor waits for them. Under drawMutex.
    uint32_t outstanding_ = 0;
    std::condition_variable answered_;
    uint32_t firstChannel_ = 0;
    Processor::FFTOutput analysisOutput_ = Processor::FFTOutput::Pixels;
    Processor::PictureOptions picture_;
    mutable std::optional<Processor::FrequencyAxis> axis_;
    // The mapping of answers that bring complex spectra; under drawMutex.
    std::unique_ptr<Processor::SonogramPicture> spectraPicture_;
    uint64_t paintedRows_ = 0;
    // Retries the requests the processor refused once its queue has room again.
    QTimer* retryTimer_ = nullptr;
    std::unique_ptr<Processor::BrushMask> brushMask_;
    QPointF brushLast_;
    QCursor brushPointer_;
    uint32_t brushPointerSize_ = 0;
};
