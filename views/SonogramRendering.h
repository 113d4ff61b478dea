#pragma once

#include <QImage>

#include <complex>
#include <cstdint>

namespace Processor {
class SonogramPicture;
}

// The sonogram colour of one bin from its powers (re² + im²) in the left and right channel. Each
// channel's level is 0 for a power up to 1, otherwise ln(P)² / 3 clamped to 255; mono shows the
// left level in grey, stereo the left level in green, the right in red and their mean in blue.
uint32_t spectrumPixel(double power0, double power1, bool stereo);

// Renders count spectra, laid out as the FFT task leaves them (spectrum c of channel k at element
// (c * channels + k) * windowSize), into the rows of an RGB32 image, one bin per pixel; rows the
// spectra do not reach are black. The channels from firstChannel on are shown as a stereo pair,
// or in grey when only one is left. With a picture (of windowSize) the rows are its rows of the
// powers, otherwise the original mapping above. Any thread; touches nothing but its arguments
// (and the picture, which serves one thread at a time). Returns the rows drawn.
uint64_t renderSpectra(const std::complex<double>* spectra, uint64_t count, uint32_t windowSize,
                       uint32_t channels, QImage& image, uint32_t firstChannel = 0,
                       Processor::SonogramPicture* picture = nullptr);

// Copies count pixel rows of rowWidth pixels each (0xFFRRGGBB, one after the other, as the FFT
// task leaves them) into the rows of an RGB32 image; rows or columns they do not reach are black.
// Any thread; touches nothing but its arguments. Returns the rows drawn.
uint64_t copyPixelRows(const uint32_t* pixels, uint64_t count, uint32_t rowWidth, QImage& image);
