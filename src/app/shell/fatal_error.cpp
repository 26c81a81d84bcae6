/*
 * Turns a failed allocation or an uncaught exception into a message and then the end of the
 * process. The handlers for operator new and std::terminate, and the application's notify, all end
 * in ReportFatalError, which does not return, so none of them resumes the failed work.
 */
#include "app/shell/fatal_error.h"

#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <typeinfo>

#include "core/common/messages.h"

std::string FatalErrorText(FatalKind kind, const std::string& what, const std::string& file,
                           const std::string& line) {
    if (kind == FatalKind::OutOfMemory)
        return velarn::MemoryErrorText(what, file, line);
    return "Internal error\nWhat: " + what + "\nFile: " + file + "\nLine: " + line;
}

void ReportFatalError(FatalKind kind, const std::string& what) {
    const std::string text = FatalErrorText(kind, what);
    std::fprintf(stderr, "%s\n", text.c_str());
    // Before the application object exists, or under a plain QCoreApplication, no box can be made
    // and stderr alone carries the text.
    if (qApp != nullptr && qobject_cast<QApplication*>(qApp) != nullptr) {
        QMessageBox box(QMessageBox::Warning,
                        QString::fromStdString(velarn::Message(velarn::kMsgError)),
                        QString::fromStdString(text), QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    // Skips static destructors and atexit handlers, which could otherwise run on broken state.
    std::_Exit(EXIT_FAILURE);
}

namespace {

// With the handler removed, an allocation failing in here throws std::bad_alloc instead of
// entering this function again.
void OnOutOfMemory() {
    // Give the box a chance: it needs memory too, and there may be none.
    std::set_new_handler(nullptr);
    ReportFatalError(FatalKind::OutOfMemory, "std::bad_alloc");
}

void OnTerminate() {
    std::string what = "unknown";
    if (auto e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::bad_alloc& ex) {
            // Caught ahead of std::exception, its base class, which would otherwise take it as an
            // internal error.
            ReportFatalError(FatalKind::OutOfMemory, ex.what());
        } catch (const std::exception& ex) {
            what = ex.what();
        } catch (...) {
        }
    }
    ReportFatalError(FatalKind::Internal, what);
}

}  // namespace

void InstallFatalHandlers() {
    std::set_new_handler(OnOutOfMemory);
    std::set_terminate(OnTerminate);
}

TVelarnApplication::TVelarnApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TVelarnApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc& e) {
        ReportFatalError(FatalKind::OutOfMemory, e.what());
    } catch (const std::exception& e) {
        ReportFatalError(FatalKind::Internal, e.what());
    } catch (...) {
        ReportFatalError(FatalKind::Internal, "unknown");
    }
}
