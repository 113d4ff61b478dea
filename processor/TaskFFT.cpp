#include "processor/TaskFFT.h"

#include "audio/TrackAudio.h"
#include "core/SampleFormat.h"
#include "processor/AutoTaskFinisher.h"
#include "processor/FFT.h"
#include "processor/IProcessorClient.h"

#include <algorithm>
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
        columnsRead = 0;
        stride = std::min<uint64_t>(n, step);
        // Formats without a conversion are not analysed at all, so nothing stale is reported.
        if (!SampleFormat::isSupported(params) || params.channels == 0 ||
            firstChannel >= params.channels) {
            return;
        }
        const uint64_t frameSize = params.frameSize();
        growTo(samples, ((columns - 1) * stride + n) * frameSize);
        growTo(spectra, params.channels * n * columns);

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
    for (uint64_t c = 0; c < resultColumns; ++c) {
        std::complex<double>* planes = spectra.data() + c * channels * n;
        applyWindow(planes, floats_.data() + c * stride * channels, window_.data(), n, channels,
                    firstChannel, pair);
        for (uint32_t k = firstChannel; k < firstChannel + pair; ++k) {
            fft(planes + k * n, windowSize);
        }
    }
}

} // namespace Processor
