#pragma once
// What the fuzz targets share: a scratch directory that lives as long as the
// process, whole-file writes, and prompts that answer without showing.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/common/prompts.h"

namespace velarn::fuzz {

// A fresh directory under the system's temporary directory, removed at exit.
const std::string& ScratchDirectory();

void WriteFile(const std::string& path, const uint8_t* data, std::size_t size);
std::string ReadFile(const std::string& path);

// Answers every question with Yes and every name question with "r" and then
// "r1", "r2", ...; shows nothing.
class QuietPrompts : public Prompts {
public:
    void ShowWarning(const std::string&) override {}
    bool AskYesNo(const std::string&) override { return true; }
    Answer AskYesNoHelp(const std::string&) override { return Answer::Yes; }
    Answer AskYesNoCancel(const std::string&) override { return Answer::Yes; }
    std::optional<std::string> InputText(const std::string&, const std::string&,
                                         const std::string&) override {
        if (names_ > 100) return std::nullopt;
        return names_++ == 0 ? std::string("r") : "r" + std::to_string(names_);
    }
    void ShowInformation(const std::string&, const std::string&) override {}

private:
    int names_ = 0;
};

// Stops the process the way libFuzzer notices when a property fails.
[[noreturn]] void Fail(const char* what);

}  // namespace velarn::fuzz
