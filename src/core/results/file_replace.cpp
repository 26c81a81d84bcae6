/*
 * Replaces a file's contents by writing a temporary sibling, syncing it and renaming it over the
 * target. Writers that read, change and replace one file hold a DirectoryLock across the whole
 * cycle, and call SyncDirectory after the rename.
 */
#include "core/results/file_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velarn {

namespace fs = std::filesystem;

bool WriteAllFd(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A short write is not an error: with 10 bytes asked and 4 taken, the loop goes on with
        // the last 6.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReplaceFileContents(const fs::path& path, const std::string& data) {
    const fs::path dir = path.parent_path();
    if (!dir.empty()) {
        std::error_code ec;
        fs::create_directories(dir, ec);
    }
    // mkstemp creates the file with mode 0600, so the mode is set explicitly; 0644 applies when no
    // old file exists.
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    std::string temp = ((dir.empty() ? fs::path(".") : dir) / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = WriteAllFd(fd, data.data(), data.size()) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // Close comes first so the descriptor is released even after a failed write.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

DirectoryLock::DirectoryLock(const fs::path& directory)
    : fd_(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

DirectoryLock::~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

void DirectoryLock::SyncDirectory() const {
    if (fd_ >= 0) ::fsync(fd_);
}

}  // namespace velarn
