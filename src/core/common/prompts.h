#pragma once
// How the core asks and tells the user. The desktop program answers with
// message boxes, the command line from its flags, tests from a script.

#include <optional>
#include <string>

namespace velarn {

enum class Answer { Yes, No, Cancel, Help };

class Prompts {
public:
    virtual ~Prompts() = default;
    // Error box: caption "Error", warning icon, OK.
    virtual void ShowWarning(const std::string& text) = 0;
    // Caption "Confirm...", warning icon, Yes and No; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // Caption "Confirm...", Yes, No and Help.
    virtual Answer AskYesNoHelp(const std::string& text) = 0;
    // Caption "Confirm...", Yes, No, Cancel and Help.
    virtual Answer AskYesNoCancel(const std::string& text) = 0;
    // Input box; nullopt when cancelled.
    virtual std::optional<std::string> InputText(const std::string& caption,
                                                 const std::string& prompt,
                                                 const std::string& initial) = 0;
    virtual void ShowInformation(const std::string& caption, const std::string& text) = 0;
};

}  // namespace velarn
