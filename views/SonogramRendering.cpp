/*
 * Fills the rows of a 32-bit image, either from complex spectra or from pixels that are already
 * coloured. renderSpectra takes each bin's power and colours it through spectrumPixel, or hands
 * whole rows to a picture when a fitting one is given; copyPixelRows only copies. Both write every
 * pixel of the image, with black where the data ends, so nothing from its earlier contents
 * remains.
 */
#include "views/SonogramRendering.h"

#include "processor/SonogramPicture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t opaqueBlack = 0xFF000000u;

// A channel's brightness: powers up to 1 (silence, and what rounding leaves of it) are dark,
// above 1 the squared logarithm, clamped to 255.
float level(double power) {
    // The negated test also sends a NaN power to dark.
    if (!(power > 1.0)) {
        return 0.0f;
    }
    float value = static_cast<float>(std::log(power));
    // A power of 1000000 has the logarithm 13.82, which gives 63.6; the clamp is reached at a
    // logarithm of about 27.7.
    value = value * value / 3.0f;
    return std::min(value, 255.0f);
}

double powerOf(const std::complex<double>& bin) {
    return bin.real() * bin.real() + bin.imag() * bin.imag();
}

} // namespace

uint32_t spectrumPixel(double power0, double power1, bool stereo) {
    // Each channel is mapped on its own: a silent left channel leaves the right one its red.
    const float left = level(power0);
    const float right = stereo ? level(power1) : left;
    // Red needs no mask, since level never exceeds 255 and so cannot spill into the alpha byte.
    // Levels of 90 left and 30 right give red 30, green 90 and blue 60.
    const auto red = static_cast<uint32_t>(right);
    const auto green = static_cast<uint32_t>(left) & 0xFF;
    const auto blue = static_cast<uint32_t>(0.5f * right + 0.5f * left) & 0xFF;
    return opaqueBlack | (red << 16) | (green << 8) | blue;
}

uint64_t renderSpectra(const std::complex<double>* spectra, uint64_t count, uint32_t windowSize,
                       uint32_t channels, QImage& image, uint32_t firstChannel,
                       Processor::SonogramPicture* picture) {
    const uint64_t height = static_cast<uint64_t>(std::max(0, image.height()));
    // Null spectra count as no rows, which leaves the whole image black.
    const uint64_t rows = spectra ? std::min(count, height) : 0;
    const uint32_t bins = std::min<uint32_t>(windowSize / 2, static_cast<uint32_t>(image.width()));
    const uint32_t planes = std::max<uint32_t>(channels, 1);
    // A first channel past the end becomes the last one. Of three channels, firstChannel 1 shows
    // the second and third as a pair, while 2 or more shows the third in grey.
    const uint32_t first = std::min(firstChannel, planes - 1);
    const bool stereo = planes - first >= 2;
    // A picture of another width would not match the row buffers sized below, so it is set aside
    // and the rows use spectrumPixel.
    if (picture && picture->width() != windowSize / 2) {
        picture = nullptr;
    }
    // A picture maps whole rows of powers: every bin's, even those the image cannot show.
    std::vector<double> power0(picture ? windowSize / 2 : 0);
    std::vector<double> power1(picture && stereo ? windowSize / 2 : 0);
    std::vector<uint32_t> pixels(picture ? windowSize / 2 : 0);
    for (uint64_t i = 0; i < rows; ++i) {
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(static_cast<int>(i)));
        // Each channel's spectrum takes windowSize elements, though only the first half is drawn.
        // With 2048 and two channels, row 3 starts at element 12288 for the left and 14336 for the
        // right.
        const std::complex<double>* plane0 = spectra + (i * planes + first) * windowSize;
        const std::complex<double>* plane1 = stereo ? plane0 + windowSize : plane0;
        if (picture) {
            for (uint32_t j = 0; j < windowSize / 2; ++j) {
                power0[j] = powerOf(plane0[j]);
                if (stereo) {
                    power1[j] = powerOf(plane1[j]);
                }
            }
            picture->row(power0.data(), stereo ? power1.data() : nullptr, stereo, pixels.data());
            // The picture's row can be wider than the image, so only the bins that fit are copied.
            std::copy(pixels.begin(), pixels.begin() + bins, line);
        } else {
            for (uint32_t j = 0; j < bins; ++j) {
                line[j] =
                    spectrumPixel(powerOf(plane0[j]), stereo ? powerOf(plane1[j]) : 0.0, stereo);
            }
        }
        std::fill(line + bins, line + image.width(), opaqueBlack);
    }
    for (uint64_t i = rows; i < height; ++i) {
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(static_cast<int>(i)));
        std::fill(line, line + image.width(), opaqueBlack);
    }
    return rows;
}

uint64_t copyPixelRows(const uint32_t* pixels, uint64_t count, uint32_t rowWidth, QImage& image) {
    const uint64_t height = static_cast<uint64_t>(std::max(0, image.height()));
    const uint64_t rows = pixels ? std::min(count, height) : 0;
    const auto width = static_cast<uint32_t>(std::max(0, image.width()));
    const uint32_t shown = std::min(rowWidth, width);
    for (uint64_t i = 0; i < rows; ++i) {
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(static_cast<int>(i)));
        // The source advances by the full rowWidth even when the image shows less of it; stepping
        // by the shown width would shear the rows.
        std::memcpy(line, pixels + i * rowWidth, sizeof(uint32_t) * shown);
        std::fill(line + shown, line + width, opaqueBlack);
    }
    for (uint64_t i = rows; i < height; ++i) {
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(static_cast<int>(i)));
        std::fill(line, line + width, opaqueBlack);
    }
    return rows;
}
