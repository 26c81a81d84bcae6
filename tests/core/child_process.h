#pragma once
// Test helper: a piece of a test run in a child process, so that it may be
// killed, run out of memory or hang without taking the test program along.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <functional>

namespace velarn::testing {

// Starts `body` in a child process, with at most `headroom` bytes of address
// space beyond what the process has now (when given); its result is the
// child's exit code. A child that hangs is ended by an alarm instead of
// hanging the suite.
inline pid_t StartChild(const std::function<int()>& body, std::size_t headroom = 0) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(120);
        if (headroom > 0) {
            std::size_t used = 0;
            std::FILE* status = std::fopen("/proc/self/status", "r");
            char line[256];
            while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
                unsigned long kb = 0;
                if (std::sscanf(line, "VmSize: %lu kB", &kb) == 1) used = kb * 1024;
            }
            if (status != nullptr) std::fclose(status);
            const rlimit limit{used + headroom, used + headroom};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::_exit(body());
    }
    return pid;
}

// The child's exit status as a shell reports it (128 + signal when killed).
inline int WaitChild(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `body` in a child process (see StartChild) and waits for it.
inline int InChild(const std::function<int()>& body, std::size_t headroom = 0) {
    return WaitChild(StartChild(body, headroom));
}

}  // namespace velarn::testing
