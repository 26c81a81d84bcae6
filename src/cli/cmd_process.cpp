// velarn-cli process: what Open followed at once by Save produces, for each
// file, without a window.

#include <sys/stat.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_prompts.h"
#include "cli/commands.h"
#include "core/messages.h"
#include "core/probe_file.h"
#include "core/save_survey.h"
#include "core/settings.h"

namespace velarn::cli {

namespace {

const char* const kProcessUsage =
    "usage: velarn-cli process FILE... [--settings INI] [--data-dir DIR] [--result-name NAME]\n"
    "                          [--format A|W] [--prefer raw|edt] [--yes]\n";

struct ProcessOptions {
    std::vector<std::string> files;
    std::string dataDirectory;
    std::string resultName;
    char format = 0;  // 0: the settings' FileFormat
    PairChoice prefer = PairChoice::Raw;
    bool yes = false;
};

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// False (after printing why) on a usage error.
bool ParseProcessArgs(const std::vector<std::string>& args, ProcessOptions& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                std::cerr << "velarn-cli process: " << a << " needs a value\n";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--data-dir") {
            if (!value(v) || v.empty()) return false;
            o.dataDirectory = WithTrailingSeparator(v);
        } else if (a == "--result-name") {
            if (!value(v)) return false;
            o.resultName = BareFileName(v);
            if (o.resultName.empty()) {
                std::cerr << "velarn-cli process: --result-name needs a file name\n";
                return false;
            }
        } else if (a == "--format") {
            if (!value(v)) return false;
            if (v == "A" || v == "a") {
                o.format = 'A';
            } else if (v == "W" || v == "w") {
                o.format = 'W';
            } else {
                std::cerr << "velarn-cli process: --format takes A or W\n";
                return false;
            }
        } else if (a == "--prefer") {
            if (!value(v)) return false;
            if (v == "raw") {
                o.prefer = PairChoice::Raw;
            } else if (v == "edt") {
                o.prefer = PairChoice::Edt;
            } else {
                std::cerr << "velarn-cli process: --prefer takes raw or edt\n";
                return false;
            }
        } else if (a == "--yes") {
            o.yes = true;
        } else if (a.size() > 1 && a[0] == '-') {
            std::cerr << "velarn-cli process: unknown option " << a << "\n";
            return false;
        } else {
            o.files.push_back(a);
        }
    }
    if (o.files.empty()) {
        std::cerr << "velarn-cli process: no FILE given\n";
        return false;
    }
    if (!o.resultName.empty() && o.files.size() > 1) {
        std::cerr << "velarn-cli process: --result-name names the results of one FILE only\n";
        return false;
    }
    return true;
}

bool ProcessFile(const std::string& file, const ProcessOptions& o, const Workspace& base) {
    Workspace ws = base;
    ws.settings.DataDirectory = !o.dataDirectory.empty()               ? o.dataDirectory
                                : !base.settings.DataDirectory.empty() ? base.settings.DataDirectory
                                                                       : DirectoryOf(file);
    if (o.format != 0) ws.settings.FileFormat = o.format;

    CliPrompts prompts;
    prompts.yes = o.yes;
    prompts.resultName = o.resultName;
    prompts.subject = file;
    std::vector<ShotRecord> shots;
    if (!ReadSurveyFile(file, ws, prompts, shots, o.prefer)) return false;
    if (!o.resultName.empty()) ws.resultName = o.resultName;

    // Nothing is written when any output is there already, unless --yes.
    const std::string base_ = ResultPathBase(ws.settings.DataDirectory, ws.resultName);
    std::vector<std::string> outputs = {base_ + ".edt"};
    if (ws.settings.FileFormat == 'A') {
        outputs.push_back(base_ + ".out");
        outputs.push_back(base_ + ".prn");
    } else if (ws.settings.FileFormat == 'W') {
        outputs.push_back(base_ + ".wks");
    }
    if (!o.yes) {
        bool taken = false;
        for (const std::string& path : outputs) {
            if (!base_.empty() && Exists(path)) {
                std::cerr << "velarn-cli: " << Message(kMsgOverwrite) << path << "\n";
                taken = true;
            }
        }
        if (taken) return false;
    }

    // Open sorts and places the shots, and Save does both again before it
    // writes: here once is enough, the save's pass gives the same places.
    const auto count = static_cast<int32_t>(shots.size());
    SaveOptions options;
    options.showSummary = false;
    std::vector<std::string> written;
    if (SaveSurvey(shots.data(), count, ws, prompts, options, &written) != SaveStatus::Saved) {
        return false;
    }
    for (const std::string& path : written) std::cout << path << "\n";
    return true;
}

}  // namespace

bool TakeSettingsOption(std::vector<std::string>& args, std::string& path) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--settings") continue;
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            std::cerr << "velarn-cli: --settings needs a file\n";
            return false;
        }
        path = args[i + 1];
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        --i;
    }
    return true;
}

void LoadCliSettings(const SettingsStore& store, Workspace& workspace) {
    LoadSettings(store, workspace.settings, workspace.header);
}

int RunProcess(const std::vector<std::string>& args, Workspace& workspace) {
    ProcessOptions options;
    if (!ParseProcessArgs(args, options)) {
        std::cerr << kProcessUsage;
        return kExitUsage;
    }
    bool allSaved = true;
    for (const std::string& file : options.files) {
        if (!ProcessFile(file, options, workspace)) allSaved = false;
    }
    std::cout.flush();
    return allSaved && std::cout.good() ? kExitOk : kExitFailed;
}

}  // namespace velarn::cli
