#pragma once
// Prompts for benchmarks: every question answered Yes, input boxes take the
// proposal, warnings are kept for the benchmark to check.

#include <string>
#include <vector>

#include "core/common/prompts.h"

namespace velarn::bench {

class YesPrompts : public Prompts {
public:
    void ShowWarning(const std::string& text) override { warnings.push_back(text); }
    bool AskYesNo(const std::string&) override { return true; }
    Answer AskYesNoHelp(const std::string&) override { return Answer::Yes; }
    Answer AskYesNoCancel(const std::string&) override { return Answer::Yes; }
    std::optional<std::string> InputText(const std::string&, const std::string&,
                                         const std::string& proposal) override {
        return proposal;
    }
    void ShowInformation(const std::string&, const std::string&) override {}

    std::vector<std::string> warnings;
};

}  // namespace velarn::bench
