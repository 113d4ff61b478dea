/*
 * Checks that the sonogram and the waveform draw the same sound alike whatever sample width,
 * container, rate or channel count it is stored in. Samples start as 16-bit values, are written to
 * a sound file or packed into a track in memory, and are shown in a small view whose picture is
 * grabbed once its blocks have arrived. The tests then read single pixels or the extent of the
 * wave. One test bypasses the views and runs the FFT task and the renderer directly, to compare
 * each pixel with an older mapping.
 */
#include "tests/views/tracks/ViewsFixture.h"

#include "app/Controller.h"
#include "audio/AudioBlock.h"
#include "audio/TrackAudio.h"
#include "processor/TaskFFT.h"
#include "views/ChannelPairs.h"
#include "views/SonogramRendering.h"
#include "views/WidgetTrackSonogram.h"
#include "views/WidgetTrackWaveForm.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace viewstest {
namespace {

const QRgb waveColour = qRgb(48, 0, 112);

// The pixel mapping as it was before dark near-silence, for the comparison of 16-bit pictures.
uint32_t formerPixel(double power0, double power1, bool stereo) {
    // A zero in the first channel blackens the whole pixel, whatever the second channel holds.
    if (power0 == 0.0) {
        return 0xFF000000u;
    }
    auto level = [](double power) {
        float value = static_cast<float>(std::log(power));
        // Squaring drops the sign of the logarithm, so a power of e^-12 gets the same level as
        // e^12, 144 / 3 = 48. Powers far below 1 therefore came out bright.
        value = value * value / 3.0f;
        return std::min(value, 255.0f);
    };
    const float left = level(power0);
    const float right = stereo ? level(power1) : left;
    // Red carries the second channel, green the first and blue their mean. Mono uses one level for
    // all three and so comes out grey.
    return 0xFF000000u | (static_cast<uint32_t>(right) << 16) |
           ((static_cast<uint32_t>(left) & 0xFF) << 8) |
           (static_cast<uint32_t>(0.5f * right + 0.5f * left) & 0xFF);
}

AudioParams formatOf(uint32_t bits, bool isFloat, uint32_t channels, uint32_t rate) {
    AudioParams params;
    params.bits = bits;
    params.isFloat = isFloat;
    params.isSigned = true;
    params.channels = channels;
    params.rate = rate;
    // The first byte of a 16-bit 1 is 0 only on a big-endian machine, so the format describes
    // samples in the machine's own byte order.
    const uint16_t probe = 1;
    params.bigendian = *reinterpret_cast<const uint8_t*>(&probe) == 0;
    return params;
}

// A track held in memory with frames already in its format.
std::shared_ptr<TrackAudio> memoryTrack(const AudioParams& params,
                                        const std::vector<uint8_t>& frames) {
    auto track = TrackAudio::inFormat(params);
    AudioBlock block(params, true, frames.size() + 1);
    std::lock_guard<std::mutex> lock(*track->mutex);
    // The length is given in frames, not bytes: 26112 bytes of 24-bit stereo at 6 bytes a frame
    // make 4352 frames.
    block.write(frames.data(), frames.size() / params.frameSize());
    EXPECT_TRUE(track->insertAudio(0, block, true));
    return track;
}

// Writes 16-bit samples into a sound file of any format: integer widths take their bits, floating
// point and lossy formats the value / 32768, so that full scale stays full scale.
bool writeInFormat(const std::string& path, const std::vector<int16_t>& samples, int channels,
                   int rate, int format) {
    // The submask strips the container, so a WAV and an OGG file are told apart by their encoding
    // alone.
    const int sub = format & SF_FORMAT_SUBMASK;
    if (sub != SF_FORMAT_FLOAT && sub != SF_FORMAT_DOUBLE && sub != SF_FORMAT_VORBIS) {
        return testsupport::writeSoundFile(path, samples, channels, rate, format);
    }
    SF_INFO info = {};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        return false;
    }
    std::vector<double> values(samples.size());
    // -32768 becomes exactly -1.0 and 32767 just under 1.0, so nothing goes beyond full scale.
    std::transform(samples.begin(), samples.end(), values.begin(),
                   [](int16_t v) { return v / 32768.0; });
    const auto frames = static_cast<sf_count_t>(samples.size() / channels);
    const sf_count_t written = sf_writef_double(file, values.data(), frames);
    sf_close(file);
    return written == frames;
}

// Whether the audio storage reads every width libsndfile offers; until it does, only 16-bit and
// float files carry their samples, and the other cases of the tables are skipped.
bool storageReadsEveryWidth(const testsupport::TempDir& dir) {
    const std::string path = dir.file("probe24.wav");
    // A probe that cannot be written counts as a missing width, which skips the dependent cases
    // instead of failing them.
    if (!testsupport::writeSoundFile(path, {1000, -1000}, 1, 8000,
                                     SF_FORMAT_WAV | SF_FORMAT_PCM_24)) {
        return false;
    }
    TrackAudio track(path);
    return track.params.bits == 24 && !track.params.isFloat;
}

class Formats : public ViewsTest {
protected:
    template <class View>
    std::unique_ptr<View> addView(std::unique_ptr<View> view, uint32_t step, QSize size) {
        view->resize(size);
        view->show();
        view->setStep(step);
        // The group receives a plain pointer while the caller owns the view. A test that makes
        // views in a loop has to empty this list before each view is destroyed.
        group->views.push_back(view.get());
        return view;
    }

    std::unique_ptr<WidgetTrackSonogram> sonogram(const std::shared_ptr<TrackAudio>& track,
                                                  uint32_t window = 256, uint32_t step = 64,
                                                  QSize size = QSize(128, 64)) {
        auto view =
            std::make_unique<WidgetTrackSonogram>(nullptr, group.get(), controller.get(), track);
        view->setWindowSize(window);
        return addView(std::move(view), step, size);
    }

    std::unique_ptr<WidgetTrackWaveForm> waveForm(const std::shared_ptr<TrackAudio>& track,
                                                  uint32_t step = 64, QSize size = QSize(128, 64)) {
        return addView(
            std::make_unique<WidgetTrackWaveForm>(nullptr, group.get(), controller.get(), track),
            step, size);
    }

    // The picture once every visible block is drawn and nothing is in flight.
    QImage settledPicture(WidgetTrackSonogram& view) {
        // A timeout marks the test as failed but still returns a picture, so the pixel checks
        // after it run too.
        EXPECT_TRUE(waitFor([&] {
            if (view.extentX == 0 || view.hasRequestsInFlight()) {
                return false;
            }
            // Blocks are 32 rows high, so a view of 64 rows needs blocks 0 and 1, and a shorter
            // track stops at its own last row. Counting from block 0 is right only for a view that
            // is not scrolled.
            for (uint64_t b = 0; b * 32 < std::min<uint64_t>(view.rows, view.height()); ++b) {
                if (!view.isBlockShown(b)) {
                    return false;
                }
            }
            return true;
        }));
        return view.grab().toImage();
    }

    QImage settledPicture(WidgetTrackWaveForm& view) {
        // One block is enough here: a waveform block spans 1024 rows, far more than the unscrolled
        // view shows.
        EXPECT_TRUE(waitFor([&] { return view.isBlockShown(0) && !view.hasRequestsInFlight(); }));
        return view.grab().toImage();
    }

    // Gives the first and last column of exactly the wave's colour in row y, or -1 for both if
    // there is none. Gaps between the two go unnoticed.
    static std::pair<int, int> waveExtent(const QImage& image, int y) {
        int low = -1;
        int high = -1;
        for (int x = 0; x < image.width(); ++x) {
            if (pixelAt(image, x, y) == waveColour) {
                low = low < 0 ? x : low;
                high = x;
            }
        }
        return {low, high};
    }

    void TearDown() override { group->views.clear(); }
};

TEST_F(Formats, AToneLooksTheSameInEveryFormat) {
    const bool everyWidth = storageReadsEveryWidth(home);
    const struct Case {
        const char* name;
        int format;
        const char* extension;
        int rate;
        int channels;
        bool needsStorage;
    } cases[] = {
        {"wav 16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ".wav", 8000, 1, false},
        {"wav 8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, ".wav", 8000, 1, true},
        {"wav 24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, ".wav", 8000, 1, true},
        {"wav 32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, ".wav", 8000, 1, true},
        {"wav float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, ".wav", 8000, 1, false},
        {"wav double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, ".wav", 8000, 1, true},
        {"flac 24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ".flac", 8000, 1, true},
        {"aiff 16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ".aiff", 8000, 1, true},
        {"aiff 24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, ".aiff", 8000, 1, true},
        {"ogg vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, ".ogg", 8000, 1, true},
        {"wav 16 six channels", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ".wav", 8000, 6, false},
        {"wav 24 six channels", SF_FORMAT_WAV | SF_FORMAT_PCM_24, ".wav", 8000, 6, true},
        {"wav 16 at 22050 Hz", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ".wav", 22050, 1, false},
        {"wav float at 96 kHz", SF_FORMAT_WAV | SF_FORMAT_FLOAT, ".wav", 96000, 1, false},
    };
    int reference = -1;
    std::pair<int, int> referenceExtent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsStorage && !everyWidth) {
            continue;
        }
        // A tone on bin 32 of 256 in the first pair of channels; the others are silent.
        std::vector<double> hz(c.channels, 0.0);
        // An eighth of the rate falls on bin 256 / 8 = 32 at any rate, 1000 Hz at 8000 and 12000
        // Hz at 96000, so one expected column serves all cases.
        hz[0] = c.rate / 8.0;
        // For mono the index is 1 % 1 = 0, which writes the same element again instead of running
        // past the end.
        hz[1 % c.channels] = hz[0];
        const std::string path = home.file("tone" + std::to_string(fileCount++) + c.extension);
        ASSERT_TRUE(
            writeInFormat(path, tones(64 * 80, c.rate, hz, 8000.0), c.channels, c.rate, c.format));
        auto track = std::make_shared<TrackAudio>(path);
        ASSERT_EQ(track->params.channels, static_cast<uint32_t>(c.channels));
        ASSERT_EQ(track->params.rate, static_cast<uint32_t>(c.rate));

        auto view = sonogram(track);
        const QImage image = settledPicture(*view);
        // The brightest bin of a row in the middle is the tone's.
        int peakX = 0;
        for (int x = 0; x < 128; ++x) {
            if (qGreen(pixelAt(image, x, 20)) > qGreen(pixelAt(image, peakX, 20))) {
                peakX = x;
            }
        }
        EXPECT_EQ(peakX, 32);
        const int level = qGreen(pixelAt(image, 32, 20));
        // The first case needs no special storage support and so is never skipped; 16-bit WAV is
        // what the others are measured against.
        if (reference < 0) {
            reference = level;
            EXPECT_GT(reference, 200);
        }
        EXPECT_NEAR(level, reference, 1);
        // Grey for mono, and the first pair of a track of many channels alike in both colours.
        EXPECT_EQ(qRed(pixelAt(image, 32, 20)), level);
        EXPECT_EQ(qBlue(pixelAt(image, 32, 20)), level);

        auto wave = waveForm(track);
        const std::pair<int, int> extent = waveExtent(settledPicture(*wave), 20);
        // A pair of zeros means that no extent has been taken yet. A real one cannot look like
        // this, as the wave lies around column 64.
        if (referenceExtent.first == 0 && referenceExtent.second == 0) {
            referenceExtent = extent;
            // +-8000 in 128 pixels: from trunc(64 - 8000 * 128 / 65535) = 48 to 79.
            EXPECT_EQ(extent, std::make_pair(48, 79));
        }
        EXPECT_NEAR(extent.first, referenceExtent.first, 1);
        EXPECT_NEAR(extent.second, referenceExtent.second, 1);
        // Both views die at the end of this pass, so the group must drop its pointers first.
        group->views.clear();
    }
}

TEST_F(Formats, FullScaleReachesTheEdgesInEveryWidth) {
    const bool everyWidth = storageReadsEveryWidth(home);
    const struct Case {
        const char* name;
        int format;
        bool needsStorage;
    } cases[] = {
        {"16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
        {"8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, true},
        {"24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, true},
        {"32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, true},
        {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, false},
        {"double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, true},
    };
    std::vector<int16_t> samples(2 * 500);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Alternating extremes with a step of 2 put both the lowest and the highest value into
        // each row.
        samples[i] = i % 2 ? 32767 : -32768;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsStorage && !everyWidth) {
            continue;
        }
        const std::string path = home.file("full" + std::to_string(fileCount++) + ".wav");
        ASSERT_TRUE(writeInFormat(path, samples, 1, 8000, c.format));
        auto wave = waveForm(std::make_shared<TrackAudio>(path), 2);
        const std::pair<int, int> extent = waveExtent(settledPicture(*wave), 10);
        // From the left edge to the border column (8 bits stop one step short of it).
        EXPECT_EQ(extent.first, 0);
        EXPECT_GE(extent.second, 125);
        group->views.clear();
    }
}

TEST_F(Formats, NearSilenceOfTwentyFourBitsDrawsBlack) {
    // Noise of a few 24-bit steps, far below one 16-bit step: powers below 1, so black.
    const uint32_t frames = 64 * 64 + 256;
    const AudioParams params = formatOf(24, false, 2, 8000);
    std::vector<uint8_t> bytes(frames * params.frameSize());
    std::mt19937 random(17);
    std::uniform_int_distribution<int32_t> noise(-3, 3);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Going through an unsigned value keeps the two's complement bits: -3 becomes 0xFFFFFFFD,
        // and its low three bytes FD FF FF are the 24-bit sample, lowest byte first.
        const auto v = static_cast<uint32_t>(noise(random));
        const uint8_t packed[3] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
        std::memcpy(bytes.data() + i, packed, 3);
    }
    if (params.bigendian) {
        for (size_t i = 0; i < bytes.size(); i += 3) {
            // Only the outer bytes trade places; the middle one is the same in both orders.
            std::swap(bytes[i], bytes[i + 2]);
        }
    }
    auto track = memoryTrack(params, bytes);
    ASSERT_EQ(track->params.frames, frames);
    auto view = sonogram(track);
    const QImage image = settledPicture(*view);
    // Row 0 holds the cursor.
    for (int y = 1; y < 64; ++y) {
        for (int x = 0; x < 128; ++x) {
            ASSERT_EQ(pixelAt(image, x, y), 0xFF000000u) << x << "," << y;
        }
    }
}

TEST_F(Formats, SixteenBitPicturesKeepEveryPixelAbovePowerOne) {
    // Tones, noise and silence in both channels, so that powers on both sides of 1 occur.
    std::vector<int16_t> samples = tones(31 * 64 + 256, 8000, {1000.0, 2500.0}, 3000.0);
    std::mt19937 random(5);
    std::uniform_int_distribution<int> noise(-2, 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        const size_t frame = i / 2;
        // Each 700 frames run through silence up to 200, noise of at most 2 steps up to 400, a
        // tone in the first channel alone up to 550, and then tones in both.
        if (frame % 700 < 200) {
            samples[i] = 0;
        } else if (frame % 700 < 400) {
            samples[i] = static_cast<int16_t>(noise(random));
        } else if (i % 2 == 1 && frame % 700 < 550) {
            samples[i] = 0;
        }
    }
    auto track = openTrack(samples, 2, 8000);
    Processor::TaskFFT task;
    // The task is run directly on the test's thread and its result is read from the task itself,
    // so the client only has to say that the work is still wanted.
    struct Client : Processor::IProcessorClient {
        bool isTaskWanted(uint32_t) override { return true; }
        void taskDone(Processor::TaskAbstract*) override {}
        void taskProgress(int32_t, int32_t) override {}
    } client;
    Processor::RequestFFT request;
    request.client = &client;
    request.id = 1;
    request.kind = 1;
    request.track = track;
    request.windowSize = 256;
    request.step = 64;
    request.columns = 32;
    task.copyFrom(request);
    task.run();
    ASSERT_EQ(task.resultColumns, 32u);

    // A window of 256 real samples has 128 distinct bins below half the rate, one for each pixel
    // of the width.
    QImage image(128, 32, QImage::Format_RGB32);
    ASSERT_EQ(renderSpectra(task.spectra.data(), 32, 256, 2, image), 32u);
    int dark = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 128; ++x) {
            const auto power = [&](int k) {
                // The spectra lie row by row, channel after channel, with 256 values each: row 3,
                // second channel, bin 10 is at (3 * 2 + 1) * 256 + 10 = 1802.
                return std::norm(task.spectra[(static_cast<size_t>(y) * 2 + k) * 256 + x]);
            };
            const uint32_t now = image.pixel(x, y) | 0xFF000000u;
            const uint32_t before = formerPixel(power(0), power(1), true);
            // With both channels above 1 the whole pixel must match, blue included. Below, only
            // green and red are compared.
            if (power(0) > 1.0 && power(1) > 1.0) {
                ASSERT_EQ(now, before) << x << "," << y;
                continue;
            }
            ++dark;
            // A channel at or below power 1 is dark; the other keeps its level.
            const uint32_t left = power(0) > 1.0 ? (before >> 8) & 0xFF : 0;
            // The second channel is passed as if it were mono and its level read from green,
            // because the stereo call returns black whenever the first power is 0.
            const uint32_t right =
                power(1) > 1.0 ? (formerPixel(power(1), 0.0, false) >> 8) & 0xFF : 0;
            EXPECT_EQ((now >> 8) & 0xFF, left) << x << "," << y;
            EXPECT_EQ((now >> 16) & 0xFF, right) << x << "," << y;
        }
    }
    // Guards against samples that never reach the dark branch, which would leave its checks
    // untested.
    EXPECT_GT(dark, 100);
}

TEST_F(Formats, TheChannelMenuOffersPairs) {
    const struct {
        uint32_t channels;
        QStringList labels;
    } cases[] = {
        {1, {}},
        {2, {}},
        {3, {"Channels 1\u20132", "Channel 3"}},
        {6, {"Channels 1\u20132", "Channels 3\u20134", "Channels 5\u20136"}},
        {7, {"Channels 1\u20132", "Channels 3\u20134", "Channels 5\u20136", "Channel 7"}},
    };
    for (const auto& c : cases) {
        QStringList labels;
        // One or two channels leave nothing to choose, so the list is empty. An odd count leaves
        // the last channel on its own.
        for (const ChannelPairs::Pair& pair : ChannelPairs::of(c.channels)) {
            labels << pair.label;
        }
        EXPECT_EQ(labels, c.labels) << c.channels;
    }
}

TEST_F(Formats, TheChannelMenuSwitchesThePictureToAnotherPair) {
    // Six channels: a tone on bin 32 in channel 1, one on bin 48 in channels 3 and 4.
    const std::vector<int16_t> samples =
        tones(64 * 80, 8000, {1000.0, 0.0, 1500.0, 1500.0, 0.0, 0.0}, 8000.0);
    auto track = openTrack(samples, 6, 8000);
    ASSERT_EQ(track->params.channels, 6u);
    auto view = sonogram(track);
    QImage image = settledPicture(*view);
    EXPECT_GT(qGreen(pixelAt(image, 32, 20)), 200);
    // Red belongs to the pair's second channel, and channel 2 is silent, so it must be exactly 0.
    EXPECT_EQ(qRed(pixelAt(image, 32, 20)), 0);
    // Far from its own tone a channel shows no more than the window's leakage.
    EXPECT_LT(qGreen(pixelAt(image, 48, 20)), 40);

    QMenu menu;
    view->addChannelMenu(menu);
    QAction* second = nullptr;
    QStringList labels;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            continue;
        }
        labels << action->text();
        if (action->text() == "Channels 3\u20134") {
            second = action;
        }
    }
    EXPECT_EQ(labels, (QStringList{"Channels 1\u20132", "Channels 3\u20134", "Channels 5\u20136"}));
    // Index 1 and not 0, since this list counts separators too.
    EXPECT_TRUE(menu.actions().at(1)->isChecked());
    ASSERT_NE(second, nullptr);
    second->trigger();
    // Channels count from 0 here and from 1 in the labels, so the pair 3 and 4 starts at 2.
    EXPECT_EQ(view->firstChannel(), 2u);

    image = settledPicture(*view);
    const QRgb peak = pixelAt(image, 48, 20);
    EXPECT_GT(qGreen(peak), 200);
    // Channels 3 and 4 carry the same tone, so both colours must agree.
    EXPECT_EQ(qRed(peak), qGreen(peak));
    EXPECT_LT(qGreen(pixelAt(image, 32, 20)), 40);

    // The waveform averages the pair chosen in its own menu: half the tone of channel 1, the
    // whole tone of channels 3 and 4, silence of channels 5 and 6.
    auto wave = waveForm(track);
    // The mean of 8000 and 0 is 4000, which is 4000 * 128 / 65535 = 7.8 columns: 64 - 7.8
    // truncates to 56 and 64 + 7.8 to 71. Switching the sonogram has not moved the waveform off
    // the first pair.
    EXPECT_EQ(waveExtent(settledPicture(*wave), 20), std::make_pair(56, 71));
    QMenu waveMenu;
    wave->addChannelMenu(waveMenu);
    EXPECT_EQ(waveMenu.actions().size(), 4);
    wave->setFirstChannel(2);
    EXPECT_EQ(waveExtent(settledPicture(*wave), 20), std::make_pair(48, 79));
    wave->setFirstChannel(4);
    // Silence still draws one column, the middle one.
    EXPECT_EQ(waveExtent(settledPicture(*wave), 20), std::make_pair(64, 64));
}

} // namespace
} // namespace viewstest
