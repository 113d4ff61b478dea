/*
 * Weights interleaved samples with a Hann window, spreads them into one plane of complex values
 * per channel, and transforms such a plane in place with a radix-2 FFT. The planes lie n values
 * apart, so each can go to fft() as it stands. bitReverse must run before butterflies, whose
 * stages take bit-reversed input and leave the result in natural order. Only fft() checks the
 * size; the two steps rely on a power of two.
 */
#include "processor/FFT.h"

#include <cmath>
#include <utility>

namespace Processor {

void hannWindow(std::vector<float>& weights, uint64_t n) {
    weights.resize(n);
    const double twoPi = 6.283185307179586;
    const float divisor = static_cast<float>(n - 1);
    for (uint64_t i = 0; i < n; ++i) {
        // A one-frame window would divide 0 by 0; it passes the frame through.
        float w = 1.0f;
        if (n > 1) {
            // Dividing by n - 1 makes the window end on a full turn: n = 5 gives the weights 0,
            // 0.5, 1, 0.5, 0.
            const double x =
                twoPi * static_cast<double>(static_cast<float>(i)) / static_cast<double>(divisor);
            w = static_cast<float>((1.0 - std::cos(x)) * 0.5);
        }
        weights[i] = w;
    }
}

void applyWindow(std::complex<double>* out, const int16_t* samples, const float* weights,
                 uint64_t n, uint32_t channels) {
    for (uint64_t i = 0; i < n; ++i) {
        const int16_t* frame = samples + i * channels;
        for (uint32_t k = 0; k < channels; ++k) {
            // The product is rounded to float before it is widened, as in the float overload, so
            // both give equal planes.
            const float product = static_cast<float>(frame[k]) * weights[i];
            out[k * n + i] = std::complex<double>(static_cast<double>(product), 0.0);
        }
    }
}

void applyWindow(std::complex<double>* out, const float* samples, const float* weights, uint64_t n,
                 uint32_t channels, uint32_t firstChannel, uint32_t count) {
    for (uint32_t k = firstChannel; k < firstChannel + count && k < channels; ++k) {
        std::complex<double>* plane = out + k * n;
        const float* sample = samples + k;
        for (uint64_t i = 0; i < n; ++i) {
            const float product = sample[i * channels] * weights[i];
            plane[i] = std::complex<double>(static_cast<double>(product), 0.0);
        }
    }
}

void applyHannWindow(std::complex<double>* out, const int16_t* samples, uint64_t n,
                     uint32_t channels) {
    if (n == 0) {
        return;
    }
    std::vector<float> weights;
    hannWindow(weights, n);
    applyWindow(out, samples, weights.data(), n, channels);
}

void bitReverse(std::complex<double>* data, uint32_t n) {
    uint32_t j = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // Swapping only when i < j handles each pair once; a second swap would undo the first.
        if (i < j) {
            std::swap(data[i], data[j]);
        }
        // Adds one to j from its top bit downwards: leading ones are cleared and the next zero is
        // set. For n = 8, j runs 0, 4, 2, 6, 1, 5, 3, 7.
        uint32_t m = n / 2;
        while ((j & m) != 0) {
            j &= ~m;
            m /= 2;
        }
        j |= m;
    }
}

void butterflies(std::complex<double>* data, uint32_t n, bool inverse) {
    const double pi = 3.141592653589793;
    const double sign = inverse ? pi : -pi;
    // std::complex<double> is laid out as two doubles (real, imaginary).
    double* d = reinterpret_cast<double*>(data);
    for (uint32_t m = 1; m < n; m *= 2) {
        const double theta = sign / static_cast<double>(m);
        const double s = std::sin(0.5 * theta);
        // This is cos(theta) - 1, written with the half-angle sine to keep its precision when
        // theta is small.
        const double wpr = (-2.0 * s) * s;
        const double wpi = std::sin(theta);
        double wr = 1.0;
        double wi = 0.0;
        const uint32_t span = 2 * m;
        for (uint32_t q = 0; q < m; ++q) {
            for (uint32_t p = q; p < n; p += span) {
                double* a = d + 2 * static_cast<size_t>(p);
                double* b = d + 2 * static_cast<size_t>(p + m);
                const double tr = b[0] * wr - b[1] * wi;
                const double ti = b[1] * wr + b[0] * wi;
                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] += tr;
                a[1] += ti;
            }
            // The old wr is still needed for wi, so the new one waits in nextWr.
            const double nextWr = wr * wpr - wi * wpi + wr;
            wi = wi * wpr + wr * wpi + wi;
            wr = nextWr;
        }
    }
}

bool fft(std::complex<double>* data, uint32_t n) {
    // Zero would pass the power-of-two test, so it is refused by itself.
    if (data == nullptr || n == 0 || (n & (n - 1)) != 0) {
        return false;
    }
    bitReverse(data, n);
    butterflies(data, n, false);
    return true;
}

} // namespace Processor
