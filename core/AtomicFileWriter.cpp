/*
 * Replaces a file by way of a temporary one, on top of a small set of file calls that exist once
 * for Windows and once for POSIX. An optional claim reserves the name, begin picks the real path
 * and opens a handle, write feeds that handle, and commit syncs, closes and renames. The flags
 * inPlace_, claimed_ and committed_ record how far this got, and discard reads them to decide what
 * may be deleted. The platform calls leave their error in the system's own error state, so
 * lastError has to be read before another call can overwrite it.
 */
#include "core/AtomicFileWriter.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// The few file calls the writer needs, one version per platform. Each returns false on failure
// and leaves the reason in lastError.
#ifdef _WIN32

const intptr_t noHandle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);

std::string lastError() {
    return std::system_category().message(static_cast<int>(GetLastError()));
}
bool alreadyExists() {
    return GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS;
}
intptr_t createExclusive(const fs::path& path) {
    return reinterpret_cast<intptr_t>(CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}
intptr_t openInPlace(const fs::path& path) {
    return reinterpret_cast<intptr_t>(CreateFileW(path.wstring().c_str(), GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}
bool writeSome(intptr_t handle, const char* data, size_t size, size_t& written) {
    DWORD put = 0;
    // WriteFile takes a 32-bit length, so one call is capped at 1 GiB; the loop in write sends the
    // rest.
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!WriteFile(reinterpret_cast<HANDLE>(handle), data, chunk, &put, nullptr)) {
        return false;
    }
    written = put;
    return true;
}
bool syncHandle(intptr_t handle, bool /*device*/) {
    return FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0;
}
bool closeFile(intptr_t handle) {
    return CloseHandle(reinterpret_cast<HANDLE>(handle)) != 0;
}
bool replaceFile(const fs::path& from, const fs::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move would fail whenever the target is already there.
    return MoveFileExW(from.wstring().c_str(), to.wstring().c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
bool syncDirectoryEntries(const fs::path&) {
    // MOVEFILE_WRITE_THROUGH already waits for the rename to reach the disk.
    return true;
}

#else

const intptr_t noHandle = -1;

std::string lastError() {
    return std::strerror(errno);
}
bool alreadyExists() {
    return errno == EEXIST;
}
intptr_t createExclusive(const fs::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
// Never blocks: a FIFO without a reader fails at once instead.
intptr_t openInPlace(const fs::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}
bool writeSome(intptr_t handle, const char* data, size_t size, size_t& written) {
    const ssize_t put = ::write(static_cast<int>(handle), data, size);
    if (put < 0) {
        // An interrupted call counts as success with 0 bytes, which makes the loop in write try
        // the same bytes again.
        if (errno == EINTR) {
            written = 0;
            return true;
        }
        return false;
    }
    // A write of 0 bytes sets no errno, so one is supplied for the message. Returning false also
    // keeps the loop in write from spinning without progress.
    if (put == 0) {
        errno = ENOSPC;
        return false;
    }
    written = static_cast<size_t>(put);
    return true;
}
bool syncHandle(intptr_t handle, bool device) {
    if (::fsync(static_cast<int>(handle)) == 0) {
        return true;
    }
    // Devices and some file systems have nothing to sync.
    return device && (errno == EINVAL || errno == ENOTSUP || errno == EROFS);
}
bool closeFile(intptr_t handle) {
    return ::close(static_cast<int>(handle)) == 0;
}
bool replaceFile(const fs::path& from, const fs::path& to) {
    // POSIX rename swaps the name in one step but only within one file system, which is why begin
    // puts the temporary file in the target's directory.
    return ::rename(from.c_str(), to.c_str()) == 0;
}
bool syncDirectoryEntries(const fs::path& directory) {
    // The parent path of a bare file name is empty and stands for the current directory.
    const int fd =
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // errno is looked at only when fsync failed; EINVAL and ENOTSUP mean that the file system
    // can't sync a directory, which is accepted.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
    ::close(fd);
    return synced;
}

#endif

[[noreturn]] void fail(const fs::path& path, const std::string& reason) {
    throw std::runtime_error("Can't write " + path.u8string() + ": " + reason);
}

// The file a symbolic link names, so that replacing it keeps the link.
fs::path resolved(const std::string& target) {
    const fs::path path = fs::u8path(target);
    std::error_code error;
    // If the link can't be examined or followed without an error, the path is used as given.
    if (fs::is_symlink(fs::symlink_status(path, error))) {
        const fs::path real = fs::weakly_canonical(path, error);
        if (!error) {
            return real;
        }
    }
    return path;
}

// Turns 64 random bits into 16 hex digits, lowest digit first: 0x2f gives "f2" followed by
// fourteen zeros. Each thread has its own generator, so no lock is needed.
std::string randomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char digits[] = "0123456789abcdef";
    uint64_t value = generator();
    std::string text(16, '0');
    for (char& c : text) {
        c = digits[value & 15];
        value >>= 4;
    }
    return text;
}

} // namespace

AtomicFileWriter::AtomicFileWriter(const std::string& target)
    : target_(target), handle_(noHandle) {}

AtomicFileWriter::~AtomicFileWriter() {
    discard();
}

// Leaves an empty file at the target as the reservation, which the rename in commit later
// replaces. target_ becomes the resolved path, so that discard removes the very file created here.
bool AtomicFileWriter::claim() {
    const fs::path path = resolved(target_);
    const intptr_t handle = createExclusive(path);
    if (handle == noHandle) {
        if (alreadyExists()) {
            return false;
        }
        fail(path, lastError());
    }
    closeFile(handle);
    target_ = path.u8string();
    claimed_ = true;
    return true;
}

const std::string& AtomicFileWriter::begin() {
    // Clears what an earlier begin left behind. The order matters: the file is closed before it is
    // removed, and removeTemporary must see the old inPlace_, because temporary_ then holds the
    // target itself, which must not be deleted.
    closeHandle();
    removeTemporary();
    committed_ = false;
    inPlace_ = false;
    const fs::path path = resolved(target_);
    target_ = path.u8string();
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        // A device or a FIFO is no saved state; replacing it would put a plain file in its place.
        inPlace_ = true;
        handle_ = openInPlace(path);
        if (handle_ == noHandle) {
            fail(path, lastError());
        }
        temporary_ = target_;
        return temporary_;
    }
    const fs::path directory = path.parent_path();
    const std::string stem = path.stem().u8string();
    const std::string extension = path.extension().u8string();
    // For "/a/song.wav" the candidate is "/a/.song.tmp-" plus 16 hex digits plus ".wav". Only a
    // name already taken leads to another attempt; any other error, such as a missing directory,
    // throws at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            directory / fs::u8path("." + stem + ".tmp-" + randomSuffix() + extension);
        handle_ = createExclusive(candidate);
        if (handle_ != noHandle) {
            temporary_ = candidate.u8string();
            return temporary_;
        }
        if (!alreadyExists()) {
            fail(path, lastError());
        }
    }
    fail(path, "no free temporary name");
}

void AtomicFileWriter::write(const void* data, size_t size) {
    if (handle_ == noHandle) {
        fail(fs::u8path(target_), "not open");
    }
    const char* bytes = static_cast<const char*>(data);
    // The system may take fewer bytes than offered: if 4 of 10 are written, the next round offers
    // the remaining 6. On failure the temporary file stays until discard or the next begin.
    while (size > 0) {
        size_t written = 0;
        if (!writeSome(handle_, bytes, size, written)) {
            fail(fs::u8path(target_), lastError());
        }
        bytes += written;
        size -= written;
    }
}

void AtomicFileWriter::commit() {
    const fs::path path = fs::u8path(target_);
    if (handle_ == noHandle) {
        fail(path, "not open");
    }
    // The data must be on disk before the rename; otherwise a crash could leave the new name on a
    // file with missing contents.
    if (!syncHandle(handle_, inPlace_)) {
        fail(path, lastError());
    }
    const intptr_t handle = handle_;
    // Cleared before the close, so that after a failed close the destructor doesn't close the same
    // handle again, when its number may already belong to another file.
    handle_ = noHandle;
    if (!closeFile(handle)) {
        fail(path, lastError());
    }
    if (inPlace_) {
        committed_ = true;
        return;
    }
    if (!replaceFile(fs::u8path(temporary_), path)) {
        fail(path, lastError());
    }
    // Set before the directory sync: if that sync throws, the new file is already in place and
    // discard must not delete it, even when the name was claimed.
    committed_ = true;
    temporary_.clear();
    if (!syncDirectoryEntries(path.parent_path())) {
        fail(path.parent_path(), lastError());
    }
}

void AtomicFileWriter::closeHandle() {
    if (handle_ != noHandle) {
        closeFile(handle_);
        handle_ = noHandle;
    }
}

void AtomicFileWriter::removeTemporary() {
    std::error_code error;
    // In place, temporary_ names the target itself, so nothing is removed. Errors are dropped
    // because the destructor comes through here.
    if (!inPlace_ && !temporary_.empty() && !committed_) {
        fs::remove(fs::u8path(temporary_), error);
    }
    temporary_.clear();
}

void AtomicFileWriter::discard() {
    closeHandle();
    removeTemporary();
    std::error_code error;
    if (claimed_ && !committed_) {
        fs::remove(fs::u8path(target_), error);
    }
    // Forgetting the claim keeps a second discard from deleting a file that someone else has since
    // created under that name.
    claimed_ = false;
    inPlace_ = false;
}

void AtomicFileWriter::writeFile(const std::string& target, const std::string& bytes) {
    // If a step throws, the writer's destructor removes the temporary file and the old target
    // stays.
    AtomicFileWriter writer(target);
    writer.begin();
    writer.write(bytes.data(), bytes.size());
    writer.commit();
}

void AtomicFileWriter::syncDirectory(const std::string& directory) {
    const fs::path path = fs::u8path(directory);
    if (!syncDirectoryEntries(path)) {
        fail(path, lastError());
    }
}
