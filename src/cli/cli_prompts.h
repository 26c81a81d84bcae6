#pragma once
// Prompts for the command line: questions are answered from the command's
// flags, messages go to stderr.

#include <optional>
#include <string>

#include "core/common/prompts.h"

namespace velarn::cli {

class CliPrompts : public Prompts {
public:
    // Answer to yes/no questions (the overwrite question): --yes.
    bool yes = false;
    // Result name to give when the reader asks for one; when empty, the
    // proposed name, then the proposal with "-1", "-2", ... while it is taken.
    std::string resultName;
    // The file the messages are about, named before each one ("" for none).
    std::string subject;

    void ShowWarning(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    Answer AskYesNoHelp(const std::string& text) override;
    Answer AskYesNoCancel(const std::string& text) override;
    std::optional<std::string> InputText(const std::string& caption, const std::string& prompt,
                                         const std::string& initial) override;
    void ShowInformation(const std::string& caption, const std::string& text) override;

private:
    int nameAttempts_ = 0;
};

}  // namespace velarn::cli
