#pragma once

// What the playback measurements share: ALSA's default PCM sent through its file plugin into a
// FIFO, read by another process at the playing rate as a sound card would, and the CPU time of
// the measured process. Header only, so the benchmarks can use it without the test library.

#include <sys/resource.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

// CPU time of the whole process, every thread included. It only grows, so a difference of two
// readings is never negative.
inline double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Writes the ".asoundrc" that sends the default PCM, as raw bytes, into the file or FIFO at
// output.
inline void writeFileOutputConfig(const std::string& asoundrc, const std::string& output) {
    std::ofstream config(asoundrc);
    config << "pcm.!default {\n    type file\n    slave.pcm \"null\"\n    file \"" << output
           << "\"\n    format \"raw\"\n}\n";
}

// The reader's whole life: reads fifo at bytesPerSecond, again after every close of it, until
// the process is ended.
[[noreturn]] inline void readFifoAtRate(const std::string& fifo, double bytesPerSecond) {
    using Clock = std::chrono::steady_clock;
    std::vector<char> buffer(4096);
    for (;;) {
        const int fd = open(fifo.c_str(), O_RDONLY);
        if (fd < 0) {
            _exit(1);
        }
        bool started = false;
        Clock::time_point start;
        uint64_t taken = 0;
        for (;;) {
            size_t wanted = buffer.size();
            if (started) {
                const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
                const auto allowed = static_cast<uint64_t>(elapsed * bytesPerSecond);
                if (taken >= allowed) {
                    usleep(5000);
                    continue;
                }
                wanted = std::min<size_t>(wanted, allowed - taken);
            }
            const ssize_t got = read(fd, buffer.data(), wanted);
            if (got <= 0) {
                break;
            }
            if (!started) {
                started = true;
                start = Clock::now();
            }
            taken += static_cast<uint64_t>(got);
        }
        close(fd);
    }
}

} // namespace testsupport
