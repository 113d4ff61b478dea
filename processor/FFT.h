#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace Processor {

// Hann-weighted copy of n interleaved 16-bit frames into channels planes of n complex values:
// sample k of frame i goes to out[k * n + i] (imaginary part 0). The window is symmetric,
// zero at the first and the last frame.
void applyHannWindow(std::complex<double>* out, const int16_t* samples, uint64_t n,
                     uint32_t channels);

// The two steps of applyHannWindow, so that a caller windowing many frames of one size computes
// the n weights once: hannWindow fills them, applyWindow uses them.
void hannWindow(std::vector<float>& weights, uint64_t n);
void applyWindow(std::complex<double>* out, const int16_t* samples, const float* weights,
                 uint64_t n, uint32_t channels);
// The same over samples already converted to float, for count channels from firstChannel only:
// channel k goes to out[k * n + i] as above, the planes of other channels are left alone. With
// 16-bit values held exactly in the floats it gives the very same planes as the 16-bit form.
void applyWindow(std::complex<double>* out, const float* samples, const float* weights, uint64_t n,
                 uint32_t channels, uint32_t firstChannel, uint32_t count);

// In-place unnormalised forward DFT of n complex values. False, with the data untouched, for a
// null pointer or an n that is 0 or not a power of two.
bool fft(std::complex<double>* data, uint32_t n);

// The two steps of fft: bit-reversal reordering, then the radix-2 butterflies with the
// trigonometric recurrence (inverse gives the unnormalised inverse transform).
void bitReverse(std::complex<double>* data, uint32_t n);
void butterflies(std::complex<double>* data, uint32_t n, bool inverse);

} // namespace Processor
