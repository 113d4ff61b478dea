#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes one file so that a failure or a crash at any instant leaves either the old file or the
// new one, each whole: the bytes go to a temporary file beside the target, which is flushed,
// synced and renamed over the target, and then the directory is synced. Until commit the target
// is untouched; an object destroyed without commit removes its temporary file.
//
// A target that exists but is not a regular file (a device such as /dev/full) is never replaced:
// it is written in place. A symbolic link is followed, so the file it names is replaced.
// Failures throw std::runtime_error naming the file and the reason.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const std::string& target);
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();

    // For a file that must not exist yet: takes the target's name with an exclusive create, so
    // two writers never take the same name. False, with nothing changed, when something is
    // already there.
    bool claim();
    // Creates the temporary file and returns its path. The path ends like the target's (same
    // extension), so a library that picks the format by name can write it itself.
    const std::string& begin();
    // Appends to the temporary file (or the device written in place).
    void write(const void* data, size_t size);
    // Syncs the written file, renames it over the target and syncs the directory.
    void commit();
    // Removes the temporary file and a claimed name; what the destructor does without commit.
    void discard();

    // The whole file in one go: begin, write, commit.
    static void writeFile(const std::string& target, const std::string& bytes);
    // Makes a directory entry made or renamed inside the directory durable.
    static void syncDirectory(const std::string& directory);

private:
    void closeHandle();
    void removeTemporary();

    std::string target_;
    std::string temporary_;
    intptr_t handle_ = -1;
    bool inPlace_ = false;
    bool claimed_ = false;
    bool committed_ = false;
};
