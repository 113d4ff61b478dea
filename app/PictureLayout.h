#pragma once

#include "processor/FrequencyAxis.h"

#include <cstdint>

// Where times and frequencies fall in a rendered sonogram picture, before it is turned for
// --across (shownFrequencyPixel gives the turned place): along the time axis pixel t covers track
// rows, along the frequency axis the pixels follow the frequency scale, both scaled to the
// picture's size.
struct PictureLayout {
    double rate = 44100.0;
    uint64_t step = 256;
    uint64_t firstRow = 0;
    uint64_t rowCount = 1;
    uint32_t timePixels = 1;
    uint32_t frequencyPixels = 1;
    Processor::FrequencyAxis axis{Processor::FrequencyScale::Linear, 44100.0, 2048};
    bool across = false;

    // Pixel position along the time axis of a frame (rows start at their top edge).
    double pixelOfFrame(double frame) const {
        return (frame / double(step) - double(firstRow)) * timePixels / double(rowCount);
    }
    double frameOfPixel(double pixel) const {
        return (pixel * double(rowCount) / timePixels + double(firstRow)) * double(step);
    }
    // Pixel position along the frequency axis of a frequency (a bin's centre at its pixel's).
    double pixelOfFrequency(double hz) const {
        return axis.xOfFrequency(hz) * frequencyPixels / double(axis.width());
    }
    // Where a frequency position lands in the finished picture: across, low frequencies are at
    // the bottom, as time-across sonograms are read.
    double shownFrequencyPixel(double pixel) const {
        return across ? frequencyPixels - pixel : pixel;
    }
};
