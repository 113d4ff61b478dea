#pragma once

#include "tests/views/tracks/ViewsFixture.h"
#include "views/WidgetTrackSonogram.h"

#include <QSize>

#include <memory>
#include <vector>

namespace viewstest {

// A ViewsTest that shows its tracks in sonogram views of the stand-in group.
class SonogramFixture : public ViewsTest {
protected:
    // A shown view of the track with the given analysis, added to the group's views.
    template <class View = WidgetTrackSonogram>
    std::unique_ptr<View> makeView(const std::shared_ptr<TrackAudio>& track, uint32_t window,
                                   uint32_t step, QSize size) {
        auto view = std::make_unique<View>(nullptr, group.get(), controller.get(), track);
        view->resize(size);
        view->show();
        view->setWindowSize(window);
        view->setStep(step);
        group->views.push_back(view.get());
        return view;
    }

    // Every block in sight has its picture.
    static bool allVisibleShown(WidgetTrackSonogram& view) {
        if (view.extentX == 0) {
            return false;
        }
        const uint64_t first = view.scroll / 32;
        const uint64_t last = (view.scroll + view.height() - 1) / 32;
        for (uint64_t b = first; b <= last && b * 32 < view.rows; ++b) {
            if (!view.isBlockShown(b)) {
                return false;
            }
        }
        return true;
    }

    // Every block in sight has its picture and no analysis is still on its way.
    static bool settled(WidgetTrackSonogram& view) {
        return allVisibleShown(view) && !view.hasRequestsInFlight();
    }

    void TearDown() override { group->views.clear(); }
};

// One track shown in one sonogram view of type View, for the edit suites; the error boxes shown
// go to errors.
template <class View = WidgetTrackSonogram> class SonogramEditFixture : public SonogramFixture {
protected:
    void TearDown() override {
        view.reset();
        SonogramFixture::TearDown();
    }

    std::vector<int16_t> samples;
    std::shared_ptr<TrackAudio> track;
    std::unique_ptr<View> view;
    std::vector<QString> errors;
    ErrorRecorder recorder{errors};
};

} // namespace viewstest
