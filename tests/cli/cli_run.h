#pragma once
// velarn-cli run as a program by the tests: its own settings file and machine
// store in the scratch directory, its output and exit code kept.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.h"

extern char** environ;

namespace velarn::testing {

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs velarn-cli with `args`, standard input from `stdinFd` (-1: the test's
// own) and at most `addressSpace` bytes of memory. A program that ends by a
// signal gives 128 + the signal, as a shell reports it.
inline Result RunCli(const ScratchDir& dir, std::vector<std::string> args, int stdinFd = -1,
                     rlim_t addressSpace = RLIM_INFINITY) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("VELARN_", 0) != 0) env.push_back(entry);
    }
    env.push_back("VELARN_SETTINGS=" + dir.file("velarn.ini"));
    env.push_back("VELARN_MACHINE_STORE=" + dir.file("machine.ini"));
    args.insert(args.begin(), VELARN_CLI);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string outPath = dir.file("stdout.txt"), errPath = dir.file("stderr.txt");
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Result r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (stdinFd >= 0) ::dup2(stdinFd, 0);
        if (addressSpace != RLIM_INFINITY) {
            const rlimit limit{addressSpace, addressSpace};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::alarm(120);  // a program that reads forever fails instead of hanging the suite
        ::execve(VELARN_CLI, argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::close(out);
    ::close(err);
    r.out = ReadAll(outPath);
    r.err = ReadAll(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return r;
}

}  // namespace velarn::testing
