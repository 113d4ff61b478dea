#pragma once

#include "core/AudioParams.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ITracksGroupClient;
class TrackAbstract;
class TrackAudio;
class TrackMarks;
class TrackTimeLine;

// The data of one project: its audio, marks and time-line tracks, its audio parameters and its
// directory. GUI thread, except getTracksAudio and getAudioParams, which workers call too: they
// and every change of the audio list or the parameters hold the group's mutex.
class TracksGroup {
public:
    TracksGroup() = default;
    TracksGroup(const TracksGroup&) = delete;
    TracksGroup& operator=(const TracksGroup&) = delete;

    // An empty audio track with the project's parameters. A format the project took from a track
    // or a project file is accepted as it is; otherwise "Bad audio param: ..." when unusable.
    std::shared_ptr<TrackAudio> newTrackAudio();
    // When the project has no audio track and no usable format, it takes the given one and
    // returns true; otherwise nothing changes.
    bool adoptFormatIfNone(const AudioParams& params);
    // A track over a sound file, named by its path.
    std::shared_ptr<TrackAudio> openTrackAudio(const std::string& path);
    std::shared_ptr<TrackMarks> newTrackMarks();
    std::shared_ptr<TrackTimeLine> newTrackTimeLine();
    // Searches the audio, then the marks tracks; time-line tracks stay.
    bool removeTrack(const TrackAbstract* track);

    // The first audio track whose selected flag is set; empty when none.
    std::shared_ptr<TrackAudio> activeTrackAudio();
    void setTracksSelected(bool selected);
    void setTracksCursor(uint64_t position);
    void setTracksSelection(uint64_t start, uint64_t length);
    // Replace the given list with a copy of the group's; return the count.
    size_t getTracksAudio(std::vector<std::shared_ptr<TrackAudio>>& out);
    size_t getTracksMarks(std::vector<std::shared_ptr<TrackMarks>>& out);
    const std::vector<std::shared_ptr<TrackTimeLine>>& tracksTimeLine() const { return timeLine_; }
    // A copy, so that a worker never reads a record the GUI thread is writing.
    AudioParams getAudioParams();

    // Told the steps done and the steps in all (one per stored audio track, one per marks track,
    // one for the project file) before each step and once at the end; returning false before a
    // step stops the save there, with every file written so far whole.
    using SaveProgress = std::function<bool(uint64_t done, uint64_t total)>;

    // The project directory ("tembrix_project.json", marks files, stored track directories).
    // An audio track is recorded by its path only when it is not anchored, its path names a sound
    // file, is valid UTF-8 and it has no history; every other audio track is stored in the
    // directory. Track directories and marks files go first, the project file last, each file
    // replaced in one step, so a save that fails or is interrupted leaves every track openable.
    // Failures are std::runtime_error with the project file's messages. saveProject returns
    // false when the progress callback cancelled it.
    void writeProjectFile();
    bool saveProject(const SaveProgress& progress = SaveProgress());
    bool saveProjectAs(const std::string& path, const SaveProgress& progress = SaveProgress());
    // progress, when given, is called before each track element and once at the end with the
    // elements read and their number; opening is never cut short, so its result is ignored.
    void openProject(const std::string& path,
                     const std::function<bool(uint64_t done, uint64_t total)>& progress = {});

    void setClient(ITracksGroupClient* client) { client_ = client; }
    ITracksGroupClient* client() const { return client_; }

    std::filesystem::path directory;

private:
    void appendAudio(const std::shared_ptr<TrackAudio>& track);
    std::shared_ptr<TrackAudio> newStoredTrackAudio(const AudioParams& params);
    uint32_t freeNumber(uint32_t number, const std::string& trackPath) const;
    uint32_t freeMarksNumber(uint32_t number, const std::string& trackPath) const;

    std::mutex mutex_;
    std::vector<std::shared_ptr<TrackAudio>> audio_;
    std::vector<std::shared_ptr<TrackMarks>> marks_;
    std::vector<std::shared_ptr<TrackTimeLine>> timeLine_;
    AudioParams audioParams_;
    // The parameters came from a track or a project file, so new tracks may take them as they are.
    bool paramsFromTracks_ = false;
    ITracksGroupClient* client_ = nullptr;
};
