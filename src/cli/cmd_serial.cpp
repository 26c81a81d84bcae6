// velarn-cli serial: standard input to the port and the port's packets to
// standard output, through the program's serial component, so a probe's link
// can be checked from a shell.

#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "serial/com_thread.h"

namespace velarn::cli {

namespace {

// The handler only sets this flag and the watch timer in RunSerial polls it, because Qt's quit may
// not be called from inside a signal handler.
std::atomic<bool> gInterrupted{false};

void OnInterrupt(int) {
    gInterrupted.store(true);
}

const char* const kSerialUsage =
    "usage: velarn-cli serial --port PATH [--baud N] [--data-bits 7|8] "
    "[--parity none|odd|even] [--stop-bits 1|1.5|2]\n";

// Nine digits at most, so the largest value is 999999999, which fits uint32_t and keeps stoul from
// throwing. Signs, spaces and points are refused, and value is unchanged on failure.
bool Number(const std::string& text, uint32_t& value) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = static_cast<uint32_t>(std::stoul(text));
    return true;
}

}  // namespace

int RunSerial(const std::vector<std::string>& args) {
    std::string port;
    uint32_t baud = 9600, dataBits = 8;
    TParity parity = TParity::none;
    TStopBits stopBits = TStopBits::s1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Arguments are taken in pairs, so one without a follower is an error whatever it is; the
        // leading "--" only decides which message fits.
        if (i + 1 >= args.size()) {
            std::cerr << "velarn-cli serial: " << a
                      << (a.rfind("--", 0) == 0 ? " needs a value\n" : ": unexpected\n")
                      << kSerialUsage;
            return kExitUsage;
        }
        const std::string& v = args[++i];
        bool ok = true;
        if (a == "--port") {
            port = v;
        } else if (a == "--baud") {
            ok = Number(v, baud) && baud > 0;
        } else if (a == "--data-bits") {
            ok = (v == "7" || v == "8") && Number(v, dataBits);
        } else if (a == "--parity") {
            ok = v == "none" || v == "odd" || v == "even";
            // An unknown word gives none here, but ok is already false then and the command ends
            // before parity is used.
            parity = v == "odd" ? TParity::odd : v == "even" ? TParity::even : TParity::none;
        } else if (a == "--stop-bits") {
            ok = v == "1" || v == "1.5" || v == "2";
            stopBits = v == "2" ? TStopBits::s2 : v == "1.5" ? TStopBits::s1_5 : TStopBits::s1;
        } else {
            std::cerr << "velarn-cli serial: unknown option " << a << "\n" << kSerialUsage;
            return kExitUsage;
        }
        if (!ok) {
            std::cerr << "velarn-cli serial: " << a << " does not take " << v << "\n"
                      << kSerialUsage;
            return kExitUsage;
        }
    }
    if (port.empty()) {
        std::cerr << kSerialUsage;
        return kExitUsage;
    }

    // The component delivers its packets through the event loop.
    int argc = 1;
    // QCoreApplication keeps references to argc and argv, so both must live as long as app does.
    char name[] = "velarn-cli";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    TComThread com;
    try {
        com.MapPort(1, port);
        com.SetPort(1);
        com.SetBaud(baud);
        // The data bits are set while one stop bit is in force, and the wanted stop bits follow.
        // Any EComError from these setters counts as a usage error, as the port is not opened
        // until ComInit.
        com.SetStopBits(TStopBits::s1);
        com.SetDataBits(dataBits);
        com.SetStopBits(stopBits);
        com.SetParity(parity);
    } catch (const EComError& e) {
        std::cerr << "velarn-cli serial: " << e.what() << "\n";
        return kExitUsage;
    }
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastHeard = Clock::now();
    // Each packet is flushed at once, so a reader on a pipe sees it without delay. The time noted
    // here is what the watch timer measures silence from.
    com.OnPacketReceived = [&lastHeard](QObject*, const std::string& packet) {
        std::fwrite(packet.data(), 1, packet.size(), stdout);
        std::fflush(stdout);
        lastHeard = Clock::now();
    };
    // A true result means failure here.
    if (com.ComInit()) {
        std::cerr << "velarn-cli: " << port << ": " << com.LastErrorText() << "\n";
        return kExitFailed;
    }

    int exitCode = kExitOk;
    bool inputEnded = false;
    const auto quiet = std::chrono::milliseconds(com.Timeout());
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        // At most 4096 bytes are taken per call; the notifier fires again while more is waiting.
        // At end of input the descriptor stays readable, which is why the notifier is switched off
        // below.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            try {
                // The exception is caught inside the slot because it must not travel through Qt's
                // event loop.
                com.Write(buffer, n);
            } catch (const EComError& e) {
                std::cerr << "velarn-cli: " << port << ": " << e.what() << "\n";
                exitCode = kExitFailed;
                app.quit();
            }
            return;
        }
        // End of input (or an unreadable one): wait for the answer to go quiet.
        input.setEnabled(false);
        inputEnded = true;
        // The wait starts afresh at the end of input. Otherwise a last packet from long ago would
        // end the program before the answer to the final bytes could come.
        lastHeard = Clock::now();
    });

    std::signal(SIGINT, OnInterrupt);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        // An interrupt ends the loop at the next tick, without the wait and with the exit code
        // unchanged. Without one, input must have ended and the port been silent for the
        // component's timeout.
        if (gInterrupted.load() || (inputEnded && Clock::now() - lastHeard >= quiet)) app.quit();
    });
    watch.start(10);
    app.exec();
    std::signal(SIGINT, SIG_DFL);
    com.ComClose();
    std::fflush(stdout);
    return exitCode;
}

}  // namespace velarn::cli
