// Writes the demo sound: eight seconds of 16-bit stereo at 44100 Hz with something different to
// see on each channel. Left: rising chirps with overtones and plucked notes. Right: a chord
// sequence with vibrato, short noise bursts on every beat and a falling sweep at the end.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int rate = 44100;
constexpr int seconds = 8;
constexpr double pi = 3.14159265358979323846;

// Deterministic white noise in -1 ... 1, so every build writes the same file.
double noise(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
}

double leftSample(double t, double& chirpPhase) {
    // Exponential sweep from 150 Hz to 12 kHz every four seconds (the first screen shows one
    // whole sweep), with the overtones that stay below 20 kHz.
    const double f = 150.0 * std::pow(80.0, std::fmod(t, 4.0) / 4.0);
    chirpPhase += 2.0 * pi * f / rate;
    double v = 0.30 * std::sin(chirpPhase);
    if (2.0 * f < 20000.0) {
        v += 0.12 * std::sin(2.0 * chirpPhase);
    }
    if (3.0 * f < 20000.0) {
        v += 0.06 * std::sin(3.0 * chirpPhase);
    }
    // A plucked note every half second, stepping up a pentatonic scale.
    static const double scale[] = {440.0, 495.0, 556.9, 660.0, 742.5, 880.0};
    const int note = static_cast<int>(t * 2.0);
    const double since = t - note * 0.5;
    const double pitch = scale[note % 6];
    v += 0.25 * std::exp(-since * 9.0) * std::sin(2.0 * pi * pitch * since);
    return v;
}

double rightSample(double t, uint32_t& noiseState, double& sweepPhase) {
    static const double chords[4][3] = {
        {261.6, 329.6, 392.0}, {349.2, 440.0, 523.3}, {392.0, 493.9, 587.3}, {261.6, 329.6, 392.0}};
    const int chord = static_cast<int>(t / 2.0) % 4;
    const double vibrato = 1.0 + 0.004 * std::sin(2.0 * pi * 5.0 * t);
    double v = 0.0;
    for (double f : chords[chord]) {
        v += 0.15 * std::sin(2.0 * pi * f * vibrato * t);
    }
    // 60 ms of noise on every beat.
    const double beat = t - std::floor(t);
    if (beat < 0.06) {
        v += 0.35 * (1.0 - beat / 0.06) * noise(noiseState);
    }
    // Falling sweep over the last second and a half.
    if (t > seconds - 1.5) {
        const double u = t - (seconds - 1.5);
        const double f = 9000.0 * std::pow(0.05, u / 1.5);
        sweepPhase += 2.0 * pi * f / rate;
        v += 0.2 * std::sin(sweepPhase);
    }
    return v;
}

int16_t toSample(double v) {
    const double clipped = std::fmax(-1.0, std::fmin(1.0, v));
    return static_cast<int16_t>(std::lrint(clipped * 32000.0));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <out.wav>\n", argv[0]);
        return 2;
    }
    const size_t frames = static_cast<size_t>(rate) * seconds;
    std::vector<int16_t> samples(frames * 2);
    uint32_t noiseState = 12345;
    double chirpPhase = 0.0;
    double sweepPhase = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        samples[2 * i] = toSample(leftSample(t, chirpPhase));
        samples[2 * i + 1] = toSample(rightSample(t, noiseState, sweepPhase));
    }

    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    const sf_count_t written =
        sf_writef_short(file, samples.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
    return written == static_cast<sf_count_t>(frames) ? 0 : 1;
}
