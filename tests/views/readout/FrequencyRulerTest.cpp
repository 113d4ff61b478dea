#include "app/Controller.h"
#include "processor/FrequencyAxis.h"
#include "tests/support/PaintRecorder.h"
#include "tests/views/tracks/ViewsFixture.h"
#include "views/WidgetFrequencyRuler.h"
#include "views/WidgetTrackSonogram.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using Mark = WidgetFrequencyRuler::Mark;
using Processor::FrequencyAxis;
using Processor::FrequencyScale;

std::vector<Mark> labelsOf(const std::vector<Mark>& marks) {
    std::vector<Mark> labels;
    for (const Mark& mark : marks) {
        if (mark.labelled) {
            labels.push_back(mark);
        }
    }
    return labels;
}

bool isRoundStep(int64_t step) {
    while (step >= 10 && step % 10 == 0) {
        step /= 10;
    }
    return step == 1 || step == 2 || step == 5;
}

// What every ruler keeps to: each labelled tick in the column of its frequency's bin, labels in
// rising order with room for their text before the next tick, the last one inside the row, and
// every tick inside the row.
void expectWellLaidOut(const FrequencyAxis& axis, const std::vector<Mark>& marks,
                       const QFontMetrics& metrics) {
    const std::vector<Mark> labels = labelsOf(marks);
    for (const Mark& mark : marks) {
        const double x = axis.xOfFrequency(static_cast<double>(mark.hz));
        EXPECT_GE(mark.x, 0) << mark.hz;
        EXPECT_LT(mark.x, static_cast<int>(axis.width())) << mark.hz;
        // Within a pixel of the bin: the column the frequency is drawn in.
        EXPECT_LE(std::abs(mark.x - x), 1.0) << mark.hz;
        EXPECT_EQ(mark.x, static_cast<int>(std::floor(x))) << mark.hz;
    }
    for (size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(labels[i].text, WidgetFrequencyRuler::labelText(labels[i].hz));
        EXPECT_EQ(labels[i].textWidth, metrics.horizontalAdvance(labels[i].text));
        if (i + 1 < labels.size()) {
            EXPECT_LT(labels[i].hz, labels[i + 1].hz);
            EXPECT_LE(labels[i].x + labels[i].textWidth + WidgetFrequencyRuler::labelGap,
                      labels[i + 1].x)
                << labels[i].text.toStdString() << " runs into "
                << labels[i + 1].text.toStdString();
        }
    }
    if (!labels.empty()) {
        const Mark& last = labels.back();
        EXPECT_LE(last.x + WidgetFrequencyRuler::textOffset + last.textWidth,
                  static_cast<int>(axis.width()));
    }
}

struct RulerCase {
    double rate;
    uint32_t size;
};

class LinearRuler : public ::testing::TestWithParam<RulerCase> {};

// Labels at every multiple of one 1-2-5 step from 0 Hz, as many as fit without touching.
TEST_P(LinearRuler, LabelsRoundFrequenciesAtTheirBinsWithoutOverlapping) {
    const RulerCase c = GetParam();
    WidgetFrequencyRuler ruler(nullptr, nullptr);
    const QFontMetrics metrics = ruler.fontMetrics();
    const FrequencyAxis axis(FrequencyScale::Linear, c.rate, c.size);
    const std::vector<Mark> marks = WidgetFrequencyRuler::marksFor(axis, metrics);
    SCOPED_TRACE(std::to_string(int(c.rate)) + " Hz, N " + std::to_string(c.size));
    expectWellLaidOut(axis, marks, metrics);
    const std::vector<Mark> labels = labelsOf(marks);
    ASSERT_GE(labels.size(), 4u);
    EXPECT_EQ(labels[0].hz, 0);
    EXPECT_EQ(labels[0].x, 0);
    const int64_t step = labels[1].hz;
    EXPECT_TRUE(isRoundStep(step)) << step;
    for (size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(labels[i].hz, static_cast<int64_t>(i) * step);
        // On the linear axis the column is the bin: frequency / bin width.
        EXPECT_LE(std::abs(labels[i].x - labels[i].hz / axis.binWidthHz()), 1.0);
    }
    // The next smaller round step would crowd the labels: the ruler is as dense as it can be.
    int64_t lead = step;
    while (lead >= 10) {
        lead /= 10;
    }
    const int64_t denser = lead == 5 ? step / 5 * 2 : step / 2;
    if (step > 1) {
        bool crowded = false;
        auto column = [&](int64_t f) { return int(std::floor(axis.xOfFrequency(double(f)))); };
        for (int64_t f = 0; f + denser <= int64_t(axis.highestHz()); f += denser) {
            const int width = metrics.horizontalAdvance(WidgetFrequencyRuler::labelText(f));
            crowded |= column(f + denser) - column(f) < width + WidgetFrequencyRuler::labelGap;
        }
        EXPECT_TRUE(crowded) << "step " << denser << " would fit";
    }
    // The last label is near the end of the row: a ruler covers the whole band.
    EXPECT_GT(labels.back().hz + 2 * step, axis.highestHz());
}

INSTANTIATE_TEST_SUITE_P(RatesAndSizes, LinearRuler,
                         ::testing::Values(RulerCase{8000, 512}, RulerCase{8000, 2048},
                                           RulerCase{8000, 8192}, RulerCase{44100, 512},
                                           RulerCase{44100, 2048}, RulerCase{44100, 8192},
                                           RulerCase{96000, 512}, RulerCase{96000, 2048},
                                           RulerCase{96000, 8192}));

class LogAndMelRuler : public ::testing::TestWithParam<RulerCase> {};

// On the log scale labels sit at 1, 2 and 5 of each decade (or the decades alone where that is
// too crowded); on the mel scale at multiples of round steps that widen upwards.
TEST_P(LogAndMelRuler, LabelsRoundFrequenciesAtTheirPixels) {
    const RulerCase c = GetParam();
    WidgetFrequencyRuler ruler(nullptr, nullptr);
    const QFontMetrics metrics = ruler.fontMetrics();
    for (FrequencyScale scale : {FrequencyScale::Log, FrequencyScale::Mel}) {
        const FrequencyAxis axis(scale, c.rate, c.size);
        const std::vector<Mark> marks = WidgetFrequencyRuler::marksFor(axis, metrics);
        SCOPED_TRACE(std::to_string(int(c.rate)) + " Hz, N " + std::to_string(c.size) +
                     (scale == FrequencyScale::Log ? " log" : " mel"));
        expectWellLaidOut(axis, marks, metrics);
        const std::vector<Mark> labels = labelsOf(marks);
        ASSERT_GE(labels.size(), 2u);
        for (size_t i = 0; i < labels.size(); ++i) {
            const int64_t hz = labels[i].hz;
            if (scale == FrequencyScale::Log) {
                EXPECT_TRUE(hz > 0 && isRoundStep(hz)) << hz;
                EXPECT_GE(hz, axis.lowestHz());
            } else if (i > 0) {
                // A multiple of a round step at least as wide as the gap from the label before.
                const int64_t gap = hz - labels[i - 1].hz;
                int64_t step = 1;
                while (!(isRoundStep(step) && step >= gap && hz % step == 0) && step <= hz) {
                    ++step;
                }
                EXPECT_LE(step, hz) << hz << " after " << labels[i - 1].hz;
            }
        }
        if (scale == FrequencyScale::Mel) {
            EXPECT_EQ(labels[0].hz, 0);
            EXPECT_GE(labels.size(), 4u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndSizes, LogAndMelRuler,
                         ::testing::Values(RulerCase{8000, 512}, RulerCase{8000, 8192},
                                           RulerCase{44100, 512}, RulerCase{44100, 2048},
                                           RulerCase{44100, 8192}, RulerCase{96000, 512},
                                           RulerCase{96000, 8192}));

// A row of 8 pixels has no room for a label of any scale but "0"; its ticks stay in the row.
TEST(FrequencyRuler, ARowTooNarrowForLabelsKeepsItsTicksInside) {
    WidgetFrequencyRuler ruler(nullptr, nullptr);
    const QFontMetrics metrics = ruler.fontMetrics();
    for (FrequencyScale scale :
         {FrequencyScale::Linear, FrequencyScale::Log, FrequencyScale::Mel}) {
        const FrequencyAxis axis(scale, 44100, 16);
        const std::vector<Mark> marks = WidgetFrequencyRuler::marksFor(axis, metrics);
        expectWellLaidOut(axis, marks, metrics);
        for (const Mark& mark : labelsOf(marks)) {
            EXPECT_EQ(mark.hz, 0);
        }
    }
}

TEST(FrequencyRuler, OneKilohertzOnTheLogAxisSitsWhereTheAxisPutsIt) {
    WidgetFrequencyRuler ruler(nullptr, nullptr);
    const FrequencyAxis axis(FrequencyScale::Log, 44100, 2048);
    const std::vector<Mark> marks = WidgetFrequencyRuler::marksFor(axis, ruler.fontMetrics());
    bool found = false;
    for (const Mark& mark : marks) {
        if (mark.hz == 1000) {
            found = mark.labelled;
            EXPECT_EQ(mark.x, static_cast<int>(std::floor(axis.xOfFrequency(1000.0))));
            EXPECT_EQ(mark.text, "1 kHz");
        }
    }
    EXPECT_TRUE(found);
}

TEST(FrequencyRuler, LabelTexts) {
    const struct {
        int64_t hz;
        const char* text;
    } cases[] = {{0, "0"},           {5, "5 Hz"},        {200, "200 Hz"},     {1000, "1 kHz"},
                 {1500, "1.5 kHz"},  {1250, "1.25 kHz"}, {1005, "1.005 kHz"}, {22000, "22 kHz"},
                 {100000, "100 kHz"}};
    for (const auto& c : cases) {
        EXPECT_EQ(WidgetFrequencyRuler::labelText(c.hz).toStdString(), c.text);
    }
}

TEST(FrequencyRuler, UnlabelledTicksDivideTheSpaceBetweenLabels) {
    WidgetFrequencyRuler ruler(nullptr, nullptr);
    const FrequencyAxis axis(FrequencyScale::Linear, 44100, 2048);
    const std::vector<Mark> marks = WidgetFrequencyRuler::marksFor(axis, ruler.fontMetrics());
    const std::vector<Mark> labels = labelsOf(marks);
    ASSERT_GE(labels.size(), 2u);
    const int64_t step = labels[1].hz - labels[0].hz;
    std::vector<int64_t> between;
    for (const Mark& mark : marks) {
        if (!mark.labelled && mark.hz < labels[1].hz) {
            between.push_back(mark.hz);
        }
    }
    // Equal parts of the step, each a round step itself.
    ASSERT_GE(between.size(), 1u);
    EXPECT_LE(between.size(), 9u);
    const int64_t part = between[0];
    EXPECT_TRUE(isRoundStep(part));
    EXPECT_EQ(step % part, 0);
    EXPECT_EQ(static_cast<int64_t>(between.size()), step / part - 1);
    for (size_t i = 0; i < between.size(); ++i) {
        EXPECT_EQ(between[i], part * static_cast<int64_t>(i + 1));
    }
    for (size_t i = 1; i < marks.size(); ++i) {
        EXPECT_GE(marks[i].x - marks[i - 1].x, 4) << marks[i].hz;
    }
}

class FrequencyRulerView : public viewstest::ViewsTest {
protected:
    void SetUp() override {
        track = openTrack(viewstest::tones(44100, 44100, {1000.0}), 1, 44100);
        view = std::make_unique<WidgetTrackSonogram>(nullptr, group.get(), controller.get(), track);
        view->resize(300, 200);
        view->setWindowSize(2048);
        view->setStep(256);
        view->show();
        group->views.push_back(view.get());
        ruler = std::make_unique<WidgetFrequencyRuler>(nullptr, view.get());
        ruler->resize(300, WidgetFrequencyRuler::rulerHeight);
        ruler->show();
    }
    void TearDown() override {
        ruler.reset();
        group->views.clear();
        view.reset();
    }

    // The ink of the tick at column x, one pixel above the ruler's bottom line.
    bool tickDrawnAt(int x) {
        const QImage image = ruler->grab().toImage();
        const int y = WidgetFrequencyRuler::rulerHeight - 2;
        return qGray(image.pixel(x, y)) < 64;
    }

    std::shared_ptr<TrackAudio> track;
    std::unique_ptr<WidgetTrackSonogram> view;
    std::unique_ptr<WidgetFrequencyRuler> ruler;
};

// The ruler shows the part of the row the view shows: a sideways scroll moves every tick left by
// the bins scrolled, and the labels are those of the view's axis.
TEST_F(FrequencyRulerView, FollowsTheViewsHorizontalScroll) {
    QScrollBar* bar = view->horizontalBar();
    ASSERT_FALSE(bar->isHidden());
    const FrequencyAxis axis = view->frequencyAxis();
    const std::vector<Mark> row = WidgetFrequencyRuler::marksFor(axis, ruler->fontMetrics());
    for (int first : {0, 137, 600}) {
        bar->setValue(first);
        SCOPED_TRACE(first);
        const std::vector<Mark> shown = ruler->shownMarks();
        ASSERT_FALSE(shown.empty());
        int labelled = 0;
        for (const Mark& mark : shown) {
            EXPECT_GE(mark.x, 0);
            EXPECT_LT(mark.x, ruler->width());
            EXPECT_LE(std::abs(mark.x - (axis.xOfFrequency(double(mark.hz)) - first)), 1.0);
            labelled += mark.labelled;
        }
        EXPECT_GE(labelled, 2);
        // Every tick of the row that falls in sight is shown, and only those.
        size_t inSight = 0;
        for (const Mark& mark : row) {
            inSight += mark.x >= first && mark.x < first + ruler->width();
        }
        EXPECT_EQ(shown.size(), inSight);
        EXPECT_TRUE(tickDrawnAt(shown.front().x));
        EXPECT_TRUE(tickDrawnAt(shown.back().x));
    }
}

TEST_F(FrequencyRulerView, FollowsTheFftSizeAndTheScale) {
    const int64_t before = labelsOf(ruler->shownMarks()).at(1).hz;
    // As the FFT size selector does it.
    view->setWindowSize(512);
    view->invalidate();
    view->refresh();
    const std::vector<Mark> small = labelsOf(ruler->shownMarks());
    ASSERT_GE(small.size(), 2u);
    EXPECT_GT(small[1].hz, before) << "fewer bins: wider steps";
    const FrequencyAxis axis = view->frequencyAxis();
    for (const Mark& mark : small) {
        EXPECT_EQ(mark.x, static_cast<int>(std::floor(axis.xOfFrequency(double(mark.hz)))));
    }

    Processor::PictureOptions options = view->pictureOptions();
    options.scale = FrequencyScale::Log;
    view->setPictureOptions(options);
    const FrequencyAxis log = view->frequencyAxis();
    for (const Mark& mark : labelsOf(ruler->shownMarks())) {
        EXPECT_TRUE(isRoundStep(mark.hz)) << mark.hz;
        EXPECT_EQ(mark.x, static_cast<int>(std::floor(log.xOfFrequency(double(mark.hz)))));
    }
}

using testsupport::PaintRecorder;

// The ruler paints again when the view's axis or its sideways scroll changes, and not for a
// scroll in time, which leaves the axis as it was.
TEST_F(FrequencyRulerView, PaintsAgainWhenTheViewsAxisChanges) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ruler.get()));
    ASSERT_TRUE(viewstest::waitFor([&] { return !view->hasRequestsInFlight(); }));
    PaintRecorder counter;
    ruler->installEventFilter(&counter);
    auto paintsAfter = [&](const std::function<void()>& change) {
        QApplication::processEvents();
        counter.paints = 0;
        change();
        viewstest::waitFor([&] { return counter.paints > 0; }, 500);
        return counter.paints;
    };
    EXPECT_GT(paintsAfter([&] { view->horizontalBar()->setValue(250); }), 0) << "sideways";
    EXPECT_GT(paintsAfter([&] {
                  view->setWindowSize(1024);
                  view->invalidate();
                  view->refresh();
              }),
              0)
        << "FFT size";
    EXPECT_GT(paintsAfter([&] {
                  Processor::PictureOptions options = view->pictureOptions();
                  options.scale = FrequencyScale::Mel;
                  view->setPictureOptions(options);
              }),
              0)
        << "scale";
    EXPECT_EQ(paintsAfter([&] { view->setScroll(40); }), 0) << "in time";
    ruler->removeEventFilter(&counter);
}

TEST(FrequencyRuler, WithoutAViewItIsAnEmptyStrip) {
    WidgetFrequencyRuler strip(nullptr, nullptr);
    strip.resize(200, WidgetFrequencyRuler::rulerHeight);
    EXPECT_TRUE(strip.shownMarks().empty());
    const QImage image = strip.grab().toImage();
    // The background everywhere but the line along the bottom.
    const QRgb fill = image.pixel(0, 0);
    for (int x = 0; x < 200; x += 7) {
        for (int y = 0; y < WidgetFrequencyRuler::rulerHeight - 1; ++y) {
            ASSERT_EQ(image.pixel(x, y), fill) << x << "," << y;
        }
    }
}

} // namespace
