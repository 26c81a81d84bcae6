#include "cli/cli_prompts.h"

#include <iostream>

namespace velarn::cli {

namespace {
constexpr int kMaxNameAttempts = 100;

void Tell(const std::string& subject, const std::string& text) {
    std::cerr << "velarn-cli: ";
    if (!subject.empty()) std::cerr << subject << ": ";
    std::cerr << text << "\n";
}
}  // namespace

void CliPrompts::ShowWarning(const std::string& text) {
    Tell(subject, text);
}

bool CliPrompts::AskYesNo(const std::string& text) {
    if (!yes) Tell(subject, text);
    return yes;
}

// Only the .raw/.edt question comes here; the caller decides it through the
// reader's PairChoice, so this keeps Open's default (the .raw).
Answer CliPrompts::AskYesNoHelp(const std::string&) {
    return Answer::Yes;
}

Answer CliPrompts::AskYesNoCancel(const std::string&) {
    return yes ? Answer::Yes : Answer::No;
}

std::optional<std::string> CliPrompts::InputText(const std::string&, const std::string&,
                                                 const std::string& initial) {
    const int attempt = nameAttempts_++;
    if (!resultName.empty()) {
        // A given name is final: asked again means it is taken.
        if (attempt > 0) return std::nullopt;
        return resultName;
    }
    if (attempt >= kMaxNameAttempts) return std::nullopt;
    return attempt == 0 ? initial : initial + "-" + std::to_string(attempt);
}

void CliPrompts::ShowInformation(const std::string&, const std::string& text) {
    Tell(subject, text);
}

}  // namespace velarn::cli
