#include "processor/TaskFFT.h"

#include "audio/TrackAudio.h"
#include "core/SampleFormat.h"
#include "processor/AutoTaskFinisher.h"
#include "processor/FFT.h"
#include "processor/IProcessorClient.h"
#include "processor/RealFFT.h"
#include "processor/SonogramPicture.h"
#include "processor/SonogramPixels.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace Processor {

namespace {

template <class T> void growTo(std::vector<T>& buffer, uint64_t size) {
    if (buffer.size() < size) {
        buffer.resize(size);
    }
}

bool isPowerOfTwo(uint64_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

} // namespace

TaskFFT::~TaskFFT() = default;

void TaskFFT::copyFrom(const RequestFFT& request) {
    client = request.client;
    id = request.id;
    track = request.track;
    windowSize = request.windowSize;
    step = request.step;
    firstColumn = request.firstColumn;
    columns = request.columns;
    firstChannel = request.firstChannel;
    output = request.output;
    picture = request.picture;
}

void TaskFFT::run() {
    if (!isArmed()) {
        return;
    }
    AutoTaskFinisher finisher(this, client);
    // The track is let go when the work ends, before taskDone: an idle task keeps nothing alive.
    struct Release {
        std::shared_ptr<TrackAudio>& track;
        ~Release() { track.reset(); }
    } release{track};
    resultColumns = 0;
    if (!client->isTaskWanted(static_cast<uint32_t>(id))) {
        return;
    }
    if (!track || columns == 0 || step == 0 || !isPowerOfTwo(windowSize)) {
        columnsRead = 0;
        return;
    }

    const uint64_t n = windowSize;
    AudioParams params;
    {
        std::lock_guard<std::mutex> lock(*track->mutex);
        params = track->params;
        sampleRate = params.rate;
        columnsRead = 0;
        stride = std::min<uint64_t>(n, step);
        // Formats without a conversion are not analysed at all, so nothing stale is reported.
        if (!SampleFormat::isSupported(params) || params.channels == 0 ||
            firstChannel >= params.channels) {
            return;
        }
        const uint64_t frameSize = params.frameSize();
        growTo(samples, ((columns - 1) * stride + n) * frameSize);
        if (output == FFTOutput::Spectra) {
            growTo(spectra, params.channels * n * columns);
        } else {
            growTo(pixels, n / 2 * columns);
        }

        const uint64_t start = firstColumn * step;
        uint64_t total = 0;
        if (step <= n) {
            const uint64_t wanted = (columns - 1) * step + n;
            total = track->readAt(samples.data(), wanted, static_cast<int32_t>(start));
        } else {
            for (uint64_t i = 0; i < columns; ++i) {
                const uint64_t got = track->readAt(samples.data() + i * n * frameSize, n,
                                                   static_cast<int32_t>(start + i * step));
                total += got;
                if (got < n) {
                    break;
                }
            }
        }
        columnsRead = total >= n ? (total - n) / stride + 1 : 0;
    }
    resultColumns = columnsRead;
    if (resultColumns == 0) {
        return;
    }

    if (window_.size() != n) {
        hannWindow(window_, n);
    }
    // Every format is seen at 16-bit scale, so full scale looks the same whatever the width;
    // 16-bit samples come out exact and give the very spectra of the 16-bit arithmetic.
    const uint32_t channels = params.channels;
    const uint64_t values = ((resultColumns - 1) * stride + n) * channels;
    growTo(floats_, values);
    SampleFormat::toFloat(samples.data(), params, values, 32768.0f, floats_.data());
    const uint32_t pair = std::min<uint32_t>(2, channels - firstChannel);
    if (output == FFTOutput::Spectra) {
        transformColumns(channels, pair);
        return;
    }
    // Float tracks may hold infinities and NaNs; only then are the powers checked one by one.
    const bool finite = !params.isFloat || std::all_of(floats_.begin(), floats_.begin() + values,
                                                       [](float v) { return std::isfinite(v); });
    pixelColumns(channels, pair, finite);
}

void TaskFFT::transformColumns(uint32_t channels, uint32_t pair) {
    const uint64_t n = windowSize;
    for (uint64_t c = 0; c < resultColumns; ++c) {
        std::complex<double>* planes = spectra.data() + c * channels * n;
        applyWindow(planes, floats_.data() + c * stride * channels, window_.data(), n, channels,
                    firstChannel, pair);
        for (uint32_t k = firstChannel; k < firstChannel + pair; ++k) {
            fft(planes + k * n, windowSize);
        }
    }
}

void TaskFFT::pixelColumns(uint32_t channels, uint32_t pair, bool finite) {
    const uint32_t bins = windowSize / 2;
    // Infinities and NaNs would spread from one channel into the other in the paired transform,
    // so such input takes the plain one, as do sizes the fast one does not serve.
    const bool fast =
        finite && windowSize >= RealFFT::minimumSize && windowSize <= RealFFT::maximumSize;
    if (fast && (!plan_ || plan_->size() != windowSize)) {
        plan_ = std::make_unique<RealFFT>(windowSize);
    }
    if (!fast) {
        growTo(spectra, uint64_t{channels} * windowSize);
    }
    growTo(power0_, bins);
    growTo(power1_, bins);
    SonogramPicture* mapping =
        SonogramPicture::reuse(picture_, picture, sampleRate, windowSize, pair == 2);
    for (uint64_t c = 0; c < resultColumns; ++c) {
        pixelRow(floats_.data() + c * stride * channels, channels, pair, fast, finite, mapping,
                 pixels.data() + c * bins);
    }
}

void TaskFFT::pixelRow(const float* frame, uint32_t channels, uint32_t pair, bool fast, bool finite,
                       SonogramPicture* picture, uint32_t* row) {
    const uint32_t n = windowSize;
    const uint32_t bins = n / 2;
    const bool stereo = pair == 2;
    if (fast && !picture) {
        plan_->pixelRow(frame + firstChannel, pair, channels, window_.data(), row, stereo);
        return;
    }
    if (fast) {
        plan_->powerSpectra(frame + firstChannel, pair, channels, window_.data(), power0_.data(),
                            stereo ? power1_.data() : nullptr);
        picture->row(power0_.data(), power1_.data(), stereo, row);
        return;
    }
    applyWindow(spectra.data(), frame, window_.data(), n, channels, firstChannel, pair);
    for (uint32_t k = 0; k < pair; ++k) {
        std::complex<double>* plane = spectra.data() + uint64_t{firstChannel + k} * n;
        fft(plane, n);
        double* power = k == 0 ? power0_.data() : power1_.data();
        for (uint32_t j = 0; j < bins; ++j) {
            power[j] = plane[j].real() * plane[j].real() + plane[j].imag() * plane[j].imag();
        }
    }
    if (picture) {
        // The mapping takes NaN powers as dark and infinite ones as full itself.
        picture->row(power0_.data(), power1_.data(), stereo, row);
        return;
    }
    if (finite) {
        spectrumPixels(power0_.data(), power1_.data(), bins, stereo, row);
        return;
    }
    // A NaN power is no level at all and stays dark; an infinite one is full brightness.
    for (uint32_t j = 0; j < bins; ++j) {
        const double p0 = std::isnan(power0_[j]) ? 0.0 : power0_[j];
        const double p1 = !stereo || std::isnan(power1_[j]) ? 0.0 : power1_[j];
        row[j] = spectrumPixelReference(p0, p1, stereo);
    }
}

} // namespace Processor
