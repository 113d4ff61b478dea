#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Base of every track: its name, the view state kept for the views and the project (selections,
// cursor, selected flag, count of views, stored-in-project flag) and the change counter that
// views compare with what they last drew. Type codes: marks 1, audio 2, time line 3.
class TrackAbstract {
public:
    TrackAbstract() = default;
    TrackAbstract(const TrackAbstract&) = delete;
    TrackAbstract& operator=(const TrackAbstract&) = delete;

    virtual int type() { return 0; }
    virtual void setName(const std::string& text) { name_ = text; }
    virtual std::string name() { return name_; }
    virtual std::string hash() = 0;
    virtual void resetChangeCounter() { changeCounter_ = 0; }
    virtual void setChangeCounter(uint32_t value) { changeCounter_ = value; }
    virtual uint32_t changeCounter() { return changeCounter_; }

    // Taken by whoever reads or edits the track's content (workers and GUI alike).
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();

    // View and project state, GUI thread only. Selections and the cursor are in frames; the band
    // is in the sonogram view's pixel units (0 length: every frequency).
    uint64_t selectionStart = 0;
    uint64_t selectionLength = 0;
    uint64_t bandStart = 0;
    uint64_t bandLength = 0;
    // The transform size whose bins the band counts (0: not known, the default size is meant).
    uint32_t bandWindowSize = 0;
    // Atomic because the playback mix reads it on a worker while the GUI thread moves it.
    std::atomic<uint64_t> cursor{0};
    bool selected = false;
    uint32_t trackNumber = 0;
    uint64_t viewCount = 0;
    bool storedInProject = false;

protected:
    // Tracks are always destroyed through their concrete type (held by shared pointers made with
    // it).
    ~TrackAbstract() = default;

    std::string name_;
    uint32_t changeCounter_ = 0;
};
