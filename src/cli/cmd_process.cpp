// velarn-cli process: what Open followed at once by Save produces, for each
// file, without a window.

#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_prompts.h"
#include "cli/commands.h"
#include "core/common/messages.h"
#include "core/exchange/survey_table.h"
#include "core/probe/probe_file.h"
#include "core/results/save_survey.h"
#include "core/settings/settings.h"

namespace velarn::cli {

namespace {

const char* const kProcessUsage =
    "usage: velarn-cli process FILE... [--settings INI] [--data-dir DIR] [--result-name NAME]\n"
    "                          [--format A|W] [--prefer raw|edt] [--yes]\n"
    "                          [--import-format SPEC] [--collar E,N,ELEV] [--length-unit m|ft]\n";

// ParseProcessArgs fills this once and ProcessFile then reads it for each file. The per-file table
// formats in reading are looked up by the file's index in files, so the two must grow together.
struct ProcessOptions {
    std::vector<std::string> files;
    std::string dataDirectory;
    std::string resultName;
    char format = 0;  // 0: the settings' FileFormat
    PairChoice prefer = PairChoice::Raw;
    bool yes = false;
    TableReading reading;  // for tables (.csv, .txt)
    bool tableOptions = false;
};

// A directory or other special file of that name counts too, as only the success of stat is looked
// at.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The slash stays on, so the result can be put straight before a file name: "logs/a.csv" gives
// "logs/", and a bare "a.csv" gives an empty string.
std::string DirectoryOf(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// False (after printing why) on a usage error.
bool ParseProcessArgs(const std::vector<std::string>& args, ProcessOptions& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Steps i onto the value, so the loop's own ++i goes on to the next argument. The
        // reference a was bound before that and still names the option in messages.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                std::cerr << "velarn-cli process: " << a << " needs a value\n";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        // Asked first, because the table options would otherwise end in the unknown option branch.
        // A positive answer means i already stands on the option's value.
        const int taken = TakeTableOption("process", args, i, o.reading);
        if (taken < 0) return false;
        if (taken > 0) {
            o.tableOptions = true;
        } else if (a == "--data-dir") {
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
            // A lone "-" also lands here, since the option test wants more than one character.
            // NoteFile must follow each push_back: it ties a waiting --import-format to this file
            // and keeps the indexes in step.
            o.files.push_back(a);
            o.reading.NoteFile();
        }
    }
    // Only after the last argument is it known that an --import-format has no file behind it;
    // Finish then makes it the format for files without one of their own.
    o.reading.Finish();
    if (o.files.empty()) {
        std::cerr << "velarn-cli process: no FILE given\n";
        return false;
    }
    // One table among the files is enough: with "a.csv" and a probe file the options are accepted,
    // and ProcessFile uses them for the table alone.
    if (o.tableOptions && std::none_of(o.files.begin(), o.files.end(), [](const std::string& f) {
            return IsTableFileName(f);
        })) {
        std::cerr << "velarn-cli process: --import-format, --collar and --length-unit are for "
                     "tables (.csv, .txt)\n";
        return false;
    }
    // With two files both would be saved under the same name, the second meeting the results of
    // the first.
    if (!o.resultName.empty() && o.files.size() > 1) {
        std::cerr << "velarn-cli process: --result-name names the results of one FILE only\n";
        return false;
    }
    return true;
}

bool ProcessFile(std::size_t index, const ProcessOptions& o, const Workspace& base) {
    const std::string& file = o.files[index];
    // Each file works on its own copy, so the header, calibration and result name of one survey
    // cannot carry over to the next.
    Workspace ws = base;
    // The option wins over the settings' directory, and the input's own directory is the last
    // resort. With neither set, "logs/a.csv" has its results put under "logs/".
    ws.settings.DataDirectory = !o.dataDirectory.empty()               ? o.dataDirectory
                                : !base.settings.DataDirectory.empty() ? base.settings.DataDirectory
                                                                       : DirectoryOf(file);
    if (o.format != 0) ws.settings.FileFormat = o.format;

    CliPrompts prompts;
    prompts.yes = o.yes;
    prompts.resultName = o.resultName;
    prompts.subject = file;
    std::vector<ShotRecord> shots;
    const bool table = IsTableFileName(file);
    if (table) {
        // File > Import then Save: a survey of its own, without readings.
        std::string error;
        // The collar and display unit come from base, while the new header goes to the copy.
        // ImportTableFile clears the header before it reads base's collar, so the two must be
        // different objects.
        if (!ImportTableFile(file, o.reading.FormatOf(index), o.reading.collar, base, shots,
                             ws.header, error)) {
            std::cerr << "velarn-cli: " << file << ": " << error << "\n";
            return false;
        }
        ws.calibration = ToolCalibration{};
        const std::string name = BareFileName(file);
        // Only the last extension is cut: "hole.7.csv" gives "hole.7".
        ws.resultName = name.substr(0, name.find_last_of('.'));
    } else if (!ReadSurveyFile(file, ws, prompts, shots, o.prefer)) {
        return false;
    }
    // Set after both branches, so that the option has the last word over the name either of them
    // leaves.
    if (!o.resultName.empty()) ws.resultName = o.resultName;

    // Nothing is written when any output is there already, unless --yes.
    const std::string base_ = ResultPathBase(ws.settings.DataDirectory, ws.resultName);
    // This list has to name the files that SaveSurvey writes, or an existing one goes unnoticed
    // here. For a probe file with format A it is .edt, .out and .prn; a table has no .edt, and a
    // format other than A or W adds nothing.
    std::vector<std::string> outputs;
    if (!table) outputs.push_back(base_ + ".edt");
    if (ws.settings.FileFormat == 'A') {
        outputs.push_back(base_ + ".out");
        outputs.push_back(base_ + ".prn");
    } else if (ws.settings.FileFormat == 'W') {
        outputs.push_back(base_ + ".wks");
    }
    if (!o.yes) {
        // The loop runs on after the first hit, so the user sees every file in the way at once.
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
    // Standard output carries nothing but the paths of written files, so a script can read them;
    // notes and errors go to standard error.
    for (const std::string& path : written) std::cout << path << "\n";
    if (table) std::cerr << "velarn-cli: " << file << ": " << kNoEditedDataText << "\n";
    return true;
}

}  // namespace

// Cuts the option and its value out of args, so the command's own parser does not meet them. It
// may stand anywhere and the last one wins; path is left alone when the option is absent.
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
        // After the erase, the next argument sits at i, and the loop's ++i must come back to it.
        // At i = 0 the unsigned index wraps round and the ++i brings it to 0 again.
        --i;
    }
    return true;
}

void LoadCliSettings(const SettingsStore& store, Workspace& workspace) {
    LoadSettings(store, workspace.settings, workspace.header);
}

// A file that fails does not stop the ones after it, but a single failure makes the exit code
// kExitFailed.
int RunProcess(const std::vector<std::string>& args, Workspace& workspace) {
    ProcessOptions options;
    if (!ParseProcessArgs(args, options)) {
        std::cerr << kProcessUsage;
        return kExitUsage;
    }
    bool allSaved = true;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        if (!ProcessFile(i, options, workspace)) allSaved = false;
    }
    // Flushed before good() is asked, so that a write error on the buffered paths, as on a full
    // disk, shows in the exit code.
    std::cout.flush();
    return allSaved && std::cout.good() ? kExitOk : kExitFailed;
}

}  // namespace velarn::cli
