#pragma once
// The two fatal handlers: out of memory and an error nobody handled. Both
// show their message and end the program; nothing is saved.

#include <QApplication>
#include <string>

enum class FatalKind { OutOfMemory, Internal };

// "Memory Allocation Error\nWhat: ...\nFile:...\nLine:..." or
// "Internal error\nWhat: ...\nFile: ...\nLine: ...". The platform reports
// no source location for a C++ exception, so file and line may be empty.
std::string FatalErrorText(FatalKind kind, const std::string& what, const std::string& file = {},
                           const std::string& line = {});

// Shows the text in an error box (when a window can still be shown) and
// ends the process at once.
[[noreturn]] void ReportFatalError(FatalKind kind, const std::string& what);

// Routes allocation failures and escaped exceptions to ReportFatalError:
// operator new's handler and std::terminate's handler.
void InstallFatalHandlers();

// The application object of the desktop program: an exception that escapes
// an event handler ends the program through the fatal handlers instead of
// unwinding through Qt.
class TVelarnApplication : public QApplication {
public:
    TVelarnApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
