#include "core/probe/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velarn {

InputStatus OpenInputFile(const std::string& path, int& fd) {
    // Non-blocking, so that opening a FIFO without a writer returns at once;
    // the check is made on the opened descriptor, so nothing can be swapped
    // in between.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) ? InputStatus::NotRegular
                                                                       : InputStatus::Missing;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fd = -1;
        return InputStatus::NotRegular;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return InputStatus::Opened;
}

std::FILE* OpenInputStream(const std::string& path, InputStatus& status) {
    int fd = -1;
    status = OpenInputFile(path, fd);
    if (status != InputStatus::Opened) return nullptr;
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        status = InputStatus::Missing;
    }
    return file;
}

}  // namespace velarn
