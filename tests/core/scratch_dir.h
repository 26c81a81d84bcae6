/*
 * Gives a test its own files, environment variable and user replies. The two scoped classes undo
 * their change in the destructor, so a variable that points into a ScratchDir should be declared
 * after it. The file functions treat contents as raw bytes. The prompt double draws its replies
 * from two separate scripts, while one log keeps the order across all kinds of prompt.
 */
#pragma once
// Test helpers: a scratch directory removed at the end of the test, whole-file
// reads and writes, and an environment variable set for one test.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/common/prompts.h"

namespace velarn::testing {

class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velarn-test-XXXXXX").string();
        // mkdtemp overwrites the X characters in tmpl, so path_ can be taken from it only after
        // the call. A failure ends the process, which means a constructed object has a directory.
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the same directory a second time, possibly while the other object is
    // still in use.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // The directory as the program stores it, with a trailing separator.
    std::string dir() const { return path_.string() + "/"; }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

inline std::string ReadAll(const std::string& path) {
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        // Copied at once, because the pointer from getenv may not survive the setenv below.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Answers questions from a script (Yes when the script runs out) and records
// everything it was shown or asked, in order.
class ScriptedPrompts : public Prompts {
public:
    std::vector<bool> yesNoAnswers;
    std::vector<std::optional<std::string>> inputAnswers;
    std::vector<std::string> log;  // "warning: ...", "ask: ...", "input: ...", "info: ..."

    void ShowWarning(const std::string& text) override { log.push_back("warning: " + text); }
    bool AskYesNo(const std::string& text) override {
        log.push_back("ask: " + text);
        // The help and cancel variants come through here too, so all three use up the same answers
        // and log as "ask: ".
        if (next_ < yesNoAnswers.size()) return yesNoAnswers[next_++];
        return true;
    }
    Answer AskYesNoHelp(const std::string& text) override {
        return AskYesNo(text) ? Answer::Yes : Answer::No;
    }
    Answer AskYesNoCancel(const std::string& text) override {
        return AskYesNo(text) ? Answer::Yes : Answer::No;
    }
    std::optional<std::string> InputText(const std::string& caption, const std::string&,
                                         const std::string& initial) override {
        log.push_back("input: " + caption);
        // A scripted nullopt is handed back as it is; initial serves once the script is used up.
        if (nextInput_ < inputAnswers.size()) return inputAnswers[nextInput_++];
        return initial;
    }
    void ShowInformation(const std::string& caption, const std::string& text) override {
        log.push_back("info: " + caption + ": " + text);
    }

    int Count(const std::string& prefix) const {
        int n = 0;
        // rfind with start 0 matches at the front only: "ask: " does not count a warning that
        // contains that text.
        for (const auto& entry : log) n += entry.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

private:
    std::size_t next_ = 0;
    std::size_t nextInput_ = 0;
};

}  // namespace velarn::testing
