#pragma once
// Writing a file so that a crash or a full disk never leaves half of it: the
// new content goes to a temporary file beside the old one, which it replaces
// by rename only once it is complete on disk.

#include <cstddef>
#include <filesystem>
#include <string>

namespace velarn {

// Writes all `size` bytes to `fd`, resuming after interrupted writes.
bool WriteAllFd(int fd, const char* data, std::size_t size);

// Replaces `path` with `data` (creating it and its directory when missing),
// keeping the old file's permissions. False, with `path` untouched, on any
// failure.
bool ReplaceFileContents(const std::filesystem::path& path, const std::string& data);

// An exclusive advisory lock on a directory, held for the life of the object,
// so that two processes' read-modify-write cycles of one file do not interleave.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::filesystem::path& directory);
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    bool Held() const { return fd_ >= 0; }
    // Makes a rename inside the directory durable.
    void SyncDirectory() const;

private:
    int fd_;
};

}  // namespace velarn
