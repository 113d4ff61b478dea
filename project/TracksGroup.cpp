#include "project/TracksGroup.h"

#include "audio/TrackAudio.h"
#include "core/AtomicFileWriter.h"
#include "core/JsonDocument.h"
#include "core/SampleFormat.h"
#include "core/TextConvert.h"
#include "project/TrackMarks.h"
#include "project/TrackTimeLine.h"

#include <json/json.h>

#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char* const projectFileName = "tembrix_project.json";

// Whether a track is written into the project directory rather than recorded by its path. Only
// an unedited track over a sound file can be found again from its path alone; anything else
// would lose audio (a new track has no path, an edited one has changes in memory or spill files,
// a track directory may be overwritten by the next save of another project).
bool storesInProject(TrackAudio& track) {
    if (track.storedInProject) {
        return true;
    }
    std::error_code error;
    const std::string path = track.path();
    // A path JSON cannot hold exactly would name another file when read back.
    if (path.empty() || !isValidUtf8(path) || !fs::is_regular_file(path, error)) {
        return true;
    }
    return !track.history.records.empty();
}

} // namespace

// A track is saved into the numbered directory that is already its own, or into one where nothing
// exists yet. Writing into another existing directory would overwrite content files that the
// blocks of this or another track may still be reading (numbers shift when an earlier track
// becomes stored or is removed).
uint32_t TracksGroup::freeNumber(uint32_t number, const std::string& trackPath) const {
    for (;; ++number) {
        const fs::path candidate = directory / std::to_string(number);
        std::error_code error;
        if (!fs::exists(fs::symlink_status(candidate, error))) {
            return number;
        }
        if (!trackPath.empty() && fs::equivalent(candidate, trackPath, error)) {
            return number;
        }
    }
}

// A marks track is written to its own file or to a number no file holds yet, so a save that stops
// part-way never leaves another track's marks where the previous project file expects them.
uint32_t TracksGroup::freeMarksNumber(uint32_t number, const std::string& trackPath) const {
    for (;; ++number) {
        const fs::path candidate = directory / (std::to_string(number) + ".json");
        std::error_code error;
        if (!fs::exists(fs::symlink_status(candidate, error))) {
            return number;
        }
        if (!trackPath.empty() && fs::equivalent(candidate, trackPath, error)) {
            return number;
        }
    }
}

namespace {

// A format that a track of the project came with, or its project file names, is accepted as it
// is when tracks can hold it: every width, any channel count and rate.
bool usableTrackFormat(const AudioParams& params) {
    return SampleFormat::isSupported(params) && params.channels > 0 && params.rate > 0;
}

} // namespace

std::shared_ptr<TrackAudio> TracksGroup::newTrackAudio() {
    AudioParams params;
    bool fromTracks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        params = audioParams_;
        fromTracks = paramsFromTracks_;
    }
    params.frames = 0;
    // Anything but a format that came with the project must be one a new track may have.
    if (!fromTracks || !usableTrackFormat(params)) {
        validateAudioParams(params);
    }
    auto track = TrackAudio::inFormat(params);
    appendAudio(track);
    return track;
}

// A track about to be opened from a track directory: its index gives the format, whatever the
// checks of a new track would say.
std::shared_ptr<TrackAudio> TracksGroup::newStoredTrackAudio(const AudioParams& params) {
    auto track = TrackAudio::inFormat(params);
    appendAudio(track);
    return track;
}

bool TracksGroup::adoptFormatIfNone(const AudioParams& params) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!audio_.empty() || (paramsFromTracks_ && usableTrackFormat(audioParams_))) {
        return false;
    }
    try {
        validateAudioParams(audioParams_);
        return false;
    } catch (const std::runtime_error&) {
        audioParams_ = params;
        audioParams_.frames = 0;
        return true;
    }
}

std::shared_ptr<TrackAudio> TracksGroup::openTrackAudio(const std::string& path) {
    auto track = std::make_shared<TrackAudio>(path);
    appendAudio(track);
    return track;
}

std::shared_ptr<TrackMarks> TracksGroup::newTrackMarks() {
    auto track = std::make_shared<TrackMarks>();
    marks_.push_back(track);
    return track;
}

std::shared_ptr<TrackTimeLine> TracksGroup::newTrackTimeLine() {
    auto track = std::make_shared<TrackTimeLine>();
    timeLine_.push_back(track);
    return track;
}

void TracksGroup::appendAudio(const std::shared_ptr<TrackAudio>& track) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (audio_.empty()) {
        audioParams_ = track->params;
        paramsFromTracks_ = true;
    }
    audio_.push_back(track);
}

bool TracksGroup::removeTrack(const TrackAbstract* track) {
    if (track == nullptr) {
        return false;
    }
    std::shared_ptr<TrackAudio> removed; // released after the lock, outside the critical section
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = audio_.begin(); it != audio_.end(); ++it) {
            if (static_cast<const TrackAbstract*>(it->get()) == track) {
                removed = *it;
                audio_.erase(it);
                break;
            }
        }
    }
    if (removed) {
        return true;
    }
    for (auto it = marks_.begin(); it != marks_.end(); ++it) {
        if (static_cast<const TrackAbstract*>(it->get()) == track) {
            marks_.erase(it);
            return true;
        }
    }
    return false;
}

std::shared_ptr<TrackAudio> TracksGroup::activeTrackAudio() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& track : audio_) {
        if (track->selected) {
            return track;
        }
    }
    return nullptr;
}

void TracksGroup::setTracksSelected(bool selected) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& track : audio_) {
            track->selected = selected;
        }
    }
    for (const auto& track : marks_) {
        track->selected = selected;
    }
}

void TracksGroup::setTracksCursor(uint64_t position) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& track : audio_) {
        track->cursor = position;
    }
}

void TracksGroup::setTracksSelection(uint64_t start, uint64_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& track : audio_) {
        track->selectionStart = start;
        track->selectionLength = length;
    }
}

size_t TracksGroup::getTracksAudio(std::vector<std::shared_ptr<TrackAudio>>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    out = audio_;
    return out.size();
}

size_t TracksGroup::getTracksMarks(std::vector<std::shared_ptr<TrackMarks>>& out) {
    out = marks_;
    return out.size();
}

AudioParams TracksGroup::getAudioParams() {
    std::lock_guard<std::mutex> lock(mutex_);
    return audioParams_;
}

void TracksGroup::writeProjectFile() {
    std::vector<std::shared_ptr<TrackAudio>> audio;
    getTracksAudio(audio);

    Json::Value root(Json::objectValue);
    for (const auto& track : audio) {
        Json::Value record(Json::objectValue);
        record["type"] = "audio";
        record["name"] = toValidUtf8(track->name());
        if (storesInProject(*track)) {
            record["id"] = Json::UInt(track->trackNumber);
        } else {
            record["external"] = track->path();
        }
        root["tracks"].append(record);
    }
    for (const auto& track : marks_) {
        Json::Value record(Json::objectValue);
        record["type"] = "marks";
        record["name"] = toValidUtf8(track->name());
        record["id"] = Json::UInt(track->trackNumber);
        root["tracks"].append(record);
    }
    audioParamsToJson(root["audio_params"], getAudioParams());
    writeJsonDocument((directory / projectFileName).string(), root);
}

bool TracksGroup::saveProject(const SaveProgress& progress) {
    if (directory.string().size() < 2) {
        throw std::runtime_error("path is too short");
    }
    std::error_code error;
    if (!fs::exists(fs::symlink_status(directory, error))) {
        if (!fs::create_directory(directory, error)) {
            throw std::runtime_error("Cannot create directory");
        }
        const fs::path parent = directory.lexically_normal().parent_path();
        AtomicFileWriter::syncDirectory(parent.empty() ? "." : parent.u8string());
    }
    if (!fs::is_directory(directory, error)) {
        throw std::runtime_error("Cannot create directory: file with the same name exists.");
    }

    std::vector<std::shared_ptr<TrackAudio>> audio;
    getTracksAudio(audio);
    std::vector<std::shared_ptr<TrackAudio>> stored;
    for (const auto& track : audio) {
        if (storesInProject(*track)) {
            stored.push_back(track);
        }
    }
    const std::vector<std::shared_ptr<TrackMarks>> marks = marks_;
    const uint64_t total = stored.size() + marks.size() + 1;
    uint64_t done = 0;
    const auto goOn = [&]() { return !progress || progress(done++, total); };

    uint32_t number = 0;
    for (const auto& track : stored) {
        if (!goOn()) {
            return false;
        }
        number = freeNumber(number, track->path());
        track->trackNumber = number;
        {
            std::lock_guard<std::mutex> lock(*track->mutex);
            track->save((directory / std::to_string(number)).string());
        }
        ++number;
    }
    for (const auto& track : marks) {
        if (!goOn()) {
            return false;
        }
        number = freeMarksNumber(number, track->path());
        track->trackNumber = number;
        track->save((directory / (std::to_string(number) + ".json")).string());
        ++number;
    }
    // Last: the project file names only tracks whose files are complete on disk.
    if (!goOn()) {
        return false;
    }
    writeProjectFile();
    if (progress) {
        progress(total, total);
    }
    return true;
}

bool TracksGroup::saveProjectAs(const std::string& path, const SaveProgress& progress) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(path, error))) {
        throw std::runtime_error("already exists");
    }
    directory = path;
    return saveProject(progress);
}

void TracksGroup::openProject(const std::string& path,
                              const std::function<bool(uint64_t done, uint64_t total)>& progress) {
    directory = path;
    if (directory.string().size() < 2) {
        throw std::runtime_error("path is too short");
    }
    std::error_code error;
    if (!fs::is_directory(directory, error)) {
        throw std::runtime_error("Cannot open directory.");
    }

    const std::string file = (directory / projectFileName).string();
    Json::Value root;
    readJsonDocument(file, root);
    // The library's conversion errors would name neither the file nor what is wrong in it.
    if (!root.isObject()) {
        throw std::runtime_error("Incorrect project file: " + file);
    }
    const Json::Value& paramsObject = root["audio_params"];
    AudioParams params;
    try {
        if (!paramsObject.isNull() && !paramsObject.isObject()) {
            throw std::runtime_error("not an object");
        }
        params = audioParamsFromJson(paramsObject);
    } catch (const std::exception&) {
        throw std::runtime_error("Incorrect audio_params in project file: " + file);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        audioParams_ = params;
        paramsFromTracks_ = true;
    }

    const Json::Value& tracks = root["tracks"];
    if (!tracks.isArray()) {
        return;
    }
    const uint64_t total = tracks.size();
    uint64_t done = 0;
    for (const Json::Value& element : tracks) {
        if (progress) {
            progress(done, total);
        }
        ++done;
        if (!element.isObject()) {
            continue;
        }
        const Json::Value& id = element["id"];
        const Json::Value& externalValue = element["external"];
        const Json::Value& typeValue = element["type"];
        const Json::Value& nameValue = element["name"];
        if ((element.isMember("id") && !id.isUInt()) ||
            (!externalValue.isNull() && !externalValue.isString()) ||
            (!typeValue.isNull() && !typeValue.isString()) ||
            (!nameValue.isNull() && !nameValue.isString())) {
            throw std::runtime_error("Incorrect track record in project file: " + file);
        }
        const std::string number =
            element.isMember("id") ? std::to_string(id.asUInt()) : std::string();
        const std::string external = externalValue.asString();
        const std::string type = typeValue.asString();
        const std::string name = nameValue.asString();

        if (type == "audio") {
            std::shared_ptr<TrackAudio> track;
            std::string trackDirectory;
            if (external.empty()) {
                track = newStoredTrackAudio(params);
                trackDirectory = (directory / number).string();
            } else if (fs::is_directory(external, error)) {
                track = newStoredTrackAudio(params);
                trackDirectory = external;
            } else {
                track = openTrackAudio(external);
            }
            track->setName(name);
            if (!trackDirectory.empty()) {
                std::lock_guard<std::mutex> lock(*track->mutex);
                track->open(trackDirectory);
            }
        } else if (type == "marks") {
            auto track = newTrackMarks();
            track->setName(name);
            track->load((directory / (number + ".json")).string());
        }
    }
    if (progress) {
        progress(total, total);
    }
}
