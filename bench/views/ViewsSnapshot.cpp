// Renders a sonogram and a waveform view of a generated stereo sound to PNG files, so that the
// pictures can be looked at: views_snapshot <output directory>.
#include "ViewsBenchSupport.h"

#include "app/Controller.h"
#include "audio/TrackAudio.h"
#include "project/TracksGroup.h"
#include "views/WidgetTrackSonogram.h"
#include "views/WidgetTrackWaveForm.h"

#include <QScrollBar>

#include <QApplication>
#include <QImage>

#include <iostream>

using namespace viewsbench;

namespace {

// Checks the blocks of 32 rows that the viewport touches, stopping at the last row of the sound.
// With scroll 300 and height 400 those are blocks 9 to 21, since 699 / 32 is 21.
bool sonogramDone(WidgetTrackSonogram& view) {
    const uint64_t last = (view.scroll + view.height() - 1) / 32;
    for (uint64_t b = view.scroll / 32; b <= last && b * 32 < view.rows; ++b) {
        if (!view.isBlockShown(b)) {
            return false;
        }
    }
    return view.extentX != 0 && !view.hasRequestsInFlight();
}

// Same test with blocks of 1024 rows: at scroll 0 and height 800 only block 0 matters.
bool waveDone(WidgetTrackWaveForm& view) {
    const uint64_t last = (view.scroll + view.height() - 1) / 1024;
    for (uint64_t b = view.scroll / 1024; b <= last && b * 1024 < view.rows; ++b) {
        if (!view.isBlockShown(b)) {
            return false;
        }
    }
    return !view.hasRequestsInFlight();
}

bool save(QWidget& view, const std::string& path) {
    const bool ok = view.grab().toImage().save(QString::fromStdString(path));
    std::cout << (ok ? "wrote " : "could not write ") << path << "\n";
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so the default must be set
    // before that. A value given by the user wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const std::string out = argc > 1 ? argv[1] : ".";
    // Declared after the QApplication so that it is destroyed first; Qt widgets may not outlive
    // the application object.
    Session session;
    const std::string sound = (session.home / "demo.wav").string();
    writeDemoSound(sound, 9.0, 22050);
    auto track = session.data->openTrackAudio(sound);
    // The selection covers 5.0 to 5.5 seconds and the cursor stands at 2 seconds, all counted in
    // frames at 22050 Hz.
    track->selectionStart = 22050 * 5;
    track->selectionLength = 22050 / 2;
    track->bandStart = 100;
    track->bandLength = 200;
    track->cursor = 22050 * 2;

    bool ok = true;
    {
        WidgetTrackSonogram view(nullptr, session.group.get(), session.controller.get(), track);
        session.group->views = {&view};
        view.resize(512, 800);
        view.show();
        view.setWindowSize(1024);
        view.setStep(256);
        // The wait stands left of && so that it runs even after an earlier failure; a timeout
        // still lets the picture be saved but makes the exit code 1.
        ok = waitFor([&] { return sonogramDone(view); }, 20000) && ok;
        ok = save(view, out + "/sonogram.png") && ok;
        // Narrower than the bins: the scroll bar appears; scrolled right and down.
        view.resize(300, 400);
        view.horizontalBar()->setValue(150);
        view.setScroll(300);
        ok = waitFor([&] { return sonogramDone(view); }, 20000) && ok;
        ok = save(view, out + "/sonogram-scrolled.png") && ok;
        // The view is local to this block, so the group must drop its pointer before the view is
        // destroyed.
        session.group->views.clear();
    }
    {
        WidgetTrackWaveForm view(nullptr, session.group.get(), session.controller.get(), track);
        session.group->views = {&view};
        view.resize(300, 800);
        view.show();
        view.setStep(256);
        ok = waitFor([&] { return waveDone(view); }, 20000) && ok;
        ok = save(view, out + "/waveform.png") && ok;
        session.group->views.clear();
    }
    return ok ? 0 : 1;
}
