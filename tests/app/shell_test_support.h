#pragma once
// Helpers for the main window and grid tests: a scripted Prompts, a scratch
// directory with its own settings file and machine store, and a timer that
// answers the next modal dialog.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/common/prompts.h"

namespace shelltest {

// Answers in the order given and records every question.
class ScriptedPrompts : public velarn::Prompts {
public:
    struct Asked {
        std::string kind;  // "warning", "yesno", "yesnohelp", "yesnocancel", "input", "info"
        std::string text;
    };

    std::deque<velarn::Answer> answers;             // for the Yes/No(/Help/Cancel) boxes
    std::deque<std::optional<std::string>> inputs;  // for the input box
    std::vector<Asked> asked;

    void ShowWarning(const std::string& text) override { asked.push_back({"warning", text}); }
    bool AskYesNo(const std::string& text) override {
        asked.push_back({"yesno", text});
        return Next() == velarn::Answer::Yes;
    }
    velarn::Answer AskYesNoHelp(const std::string& text) override {
        asked.push_back({"yesnohelp", text});
        return Next();
    }
    velarn::Answer AskYesNoCancel(const std::string& text) override {
        asked.push_back({"yesnocancel", text});
        return Next();
    }
    std::optional<std::string> InputText(const std::string&, const std::string& prompt,
                                         const std::string& initial) override {
        asked.push_back({"input", prompt + "|" + initial});
        if (inputs.empty()) return std::nullopt;  // a script that ran out cancels
        auto value = inputs.front();
        inputs.pop_front();
        return value;
    }
    void ShowInformation(const std::string& caption, const std::string& text) override {
        asked.push_back({"info", caption + "|" + text});
    }

    int Count(const std::string& kind) const {
        int n = 0;
        for (const auto& a : asked) n += a.kind == kind;
        return n;
    }

private:
    velarn::Answer Next() {
        if (answers.empty()) return velarn::Answer::Cancel;
        velarn::Answer a = answers.front();
        answers.pop_front();
        return a;
    }
};

// A scratch directory whose machine store is its own (set for the process
// while the object lives).
// Copies a bundled sample to `path` keeping only its first `records` record
// lines (header and comment lines all stay).
inline bool CopyRecords(const char* sample, const QString& path, int records) {
    QFile in(QStringLiteral(VELARN_SAMPLES "/") + sample);
    QFile out(path);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return false;
    int kept = 0;
    while (!in.atEnd()) {
        const QByteArray line = in.readLine();
        const bool record = !line.startsWith('*') && !line.startsWith('#');
        if (record && kept++ >= records) break;
        out.write(line);
    }
    return true;
}

class Scratch {
public:
    Scratch() {
        previousStore_ = qgetenv("VELARN_MACHINE_STORE");
        qputenv("VELARN_MACHINE_STORE", Path("machine.ini").toLocal8Bit());
    }
    ~Scratch() {
        if (previousStore_.isEmpty())
            qunsetenv("VELARN_MACHINE_STORE");
        else
            qputenv("VELARN_MACHINE_STORE", previousStore_);
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }
    std::string Str(const QString& name) const { return Path(name).toStdString(); }
    // Directory with the trailing separator, as DataDirectory holds it.
    std::string DirWithSlash() const { return dir_.path().toStdString() + "/"; }
    std::string SettingsPath() const { return Str("velarn.ini"); }

    // Copies a bundled sample in under `name`.
    void CopySample(const char* sample, const QString& name) const {
        QFile::copy(QStringLiteral(VELARN_SAMPLES "/") + sample, Path(name));
    }
    // Copies a sample keeping only its first `records` record lines.
    void CopySampleRecords(const char* sample, const QString& name, int records) const {
        CopyRecords(sample, Path(name), records);
    }
    void WriteFile(const QString& name, const QByteArray& text) const {
        QFile f(Path(name));
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }
    QByteArray ReadFile(const QString& name) const {
        QFile f(Path(name));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private:
    QTemporaryDir dir_;
    QByteArray previousStore_;
};

// Answers the modal dialogs that come up, one function per dialog in order.
// A dialog still open five seconds after the last answer is rejected, so a
// broken test fails instead of waiting for a person.
class ModalAnswerer : public QObject {
public:
    explicit ModalAnswerer(std::vector<std::function<void(QWidget*)>> answers)
        : answers_(answers.begin(), answers.end()) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        clock_.start();
        timer_.start();
    }
    explicit ModalAnswerer(std::function<void(QWidget*)> answer)
        : ModalAnswerer(std::vector<std::function<void(QWidget*)>>{std::move(answer)}) {}
    int answered() const { return answered_; }
    bool done() const { return answers_.empty(); }

private:
    void Poll() {
        if (last_ && !last_->isVisible()) last_ = nullptr;
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal != last_ && modal->isVisible() && !answers_.empty()) {
            last_ = modal;
            auto answer = std::move(answers_.front());
            answers_.pop_front();
            ++answered_;
            clock_.restart();
            answer(modal);
            return;
        }
        if (modal != nullptr && clock_.elapsed() > 5000) {
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
            clock_.restart();
        }
    }
    std::deque<std::function<void(QWidget*)>> answers_;
    QTimer timer_;
    QElapsedTimer clock_;
    QPointer<QWidget> last_;
    int answered_ = 0;
};

}  // namespace shelltest
