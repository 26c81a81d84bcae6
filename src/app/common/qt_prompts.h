/*
 * Implements the core's prompt interface with Qt, so that core code can ask the user without
 * knowing about widgets. Each call blocks until the box is closed.
 */
#pragma once
// The core's questions and messages as the platform's message and input boxes.

#include <QString>

#include "core/common/prompts.h"

class QWidget;

class TQtPrompts : public velarn::Prompts {
public:
    explicit TQtPrompts(QWidget* parent = nullptr) : parent_(parent) {}

    void ShowWarning(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    velarn::Answer AskYesNoHelp(const std::string& text) override;
    velarn::Answer AskYesNoCancel(const std::string& text) override;
    std::optional<std::string> InputText(const std::string& caption, const std::string& prompt,
                                         const std::string& initial) override;
    void ShowInformation(const std::string& caption, const std::string& text) override;

private:
    // Not owned, and must stay valid while prompts are shown; null gives boxes without a parent.
    QWidget* parent_;
};
