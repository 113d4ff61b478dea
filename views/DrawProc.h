#pragma once

#include <QImage>

#include <cstdint>
#include <memory>

// One FFT request of the sonogram in flight and the image its answer is rendered into. The image
// is written on a worker thread and read on the GUI thread, always under the view's draw mutex.
struct DrawProc {
    bool active = false;
    std::unique_ptr<QImage> image;
    uint64_t rowsDrawn = 0;
    uint64_t block = 0;
    // The track's channel count when the request was made, so the worker never reads the track.
    uint32_t channels = 1;
    // The first channel of the pair asked for.
    uint32_t firstChannel = 0;
};
