/*
 * Opens and reads files while refusing anything that is not a regular file, with one
 * implementation for Windows and one for POSIX systems. In both, readRegularFile gets its
 * descriptor from openRegularFile and reads blocks until the end of the file, closing the
 * descriptor on every path after a successful open. A caller that uses openRegularFile directly
 * owns the descriptor and must close it.
 */
#include "core/RegularFile.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::string systemReason(int error) {
    return std::generic_category().message(error);
}

} // namespace

#ifdef _WIN32

// Windows has no FIFOs in the file system; the type is checked before the open.
int openRegularFile(const std::string& path, std::string& reason) {
    std::error_code error;
    const auto status = std::filesystem::status(std::filesystem::u8path(path), error);
    if (error) {
        reason = systemReason(error.value());
        return -1;
    }
    if (!std::filesystem::is_regular_file(status)) {
        reason = "not a regular file";
        return -1;
    }
    const std::wstring wide = std::filesystem::u8path(path).wstring();
    // Binary mode stops the runtime from translating line ends or treating Ctrl-Z as the end of
    // the file.
    const int fd = _wopen(wide.c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        reason = systemReason(errno);
    }
    return fd;
}

bool readRegularFile(const std::string& path, std::string& text, std::string& reason) {
    const int fd = openRegularFile(path, reason);
    if (fd < 0) {
        return false;
    }
    // Cleared only after the open succeeds, so a failed open leaves the caller's text alone.
    text.clear();
    char buffer[65536];
    for (;;) {
        const int got = _read(fd, buffer, sizeof buffer);
        if (got < 0) {
            reason = systemReason(errno);
            _close(fd);
            return false;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    _close(fd);
    return true;
}

#else

int openRegularFile(const std::string& path, std::string& reason) {
    if (path.empty()) {
        reason = systemReason(ENOENT);
        return -1;
    }
    int fd;
    do {
        // O_NONBLOCK makes opening a FIFO return at once even with no writer; O_CLOEXEC keeps the
        // descriptor out of programs started later.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        reason = systemReason(errno);
        return -1;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        // The reason is taken before the close, which may overwrite errno.
        reason = systemReason(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = "not a regular file";
        ::close(fd);
        return -1;
    }
    // Non-blocking mode was needed only for the open, so callers get ordinary blocking reads.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

bool readRegularFile(const std::string& path, std::string& text, std::string& reason) {
    const int fd = openRegularFile(path, reason);
    if (fd < 0) {
        return false;
    }
    text.clear();
    char buffer[65536];
    for (;;) {
        // A short read is not the end; only 0 is. After an error, text may hold the blocks read so
        // far.
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            reason = systemReason(errno);
            ::close(fd);
            return false;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
}

#endif
