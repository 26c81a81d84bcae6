#include "core/results/save_survey.h"

#include <algorithm>
#include <filesystem>

#include "core/common/messages.h"
#include "core/common/vector_state.h"
#include "core/probe/edited_data_file.h"
#include "core/probe/probe_file.h"
#include "core/settings/settings.h"
#include "core/survey/trajectory.h"

namespace velarn {

namespace {

// Directory part of a chosen path, with its separator; "" for a bare name.
std::string DirectoryOf(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

std::string ResultPathBase(const std::string& dataDirectory, const std::string& resultName) {
    const std::size_t cut = resultName.find_last_of("/\\");
    std::string name = cut == std::string::npos ? resultName : resultName.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") return "";
    // A directory typed by hand may lack its separator; without one the files
    // would land beside the directory instead of in it.
    return WithTrailingSeparator(dataDirectory) + name;
}

std::string SaveSummaryText(const std::string& resultName, const std::string& dataDirectory,
                            const std::vector<std::string>& written) {
    std::string text = Message(kMsgDataSaved);
    const std::pair<const char*, int> lines[] = {
        {".edt", kMsgSavedEdt}, {".prn", kMsgSavedPrn}, {".out", kMsgSavedOut}, {".wks", kMsgSavedWks}};
    for (const auto& line : lines) {
        // Not a structured binding: clang before 16 cannot capture one.
        const char* extension = line.first;
        const bool wasWritten = std::any_of(written.begin(), written.end(), [&](const std::string& p) {
            return LowerExtension(p) == extension;
        });
        if (wasWritten) text += resultName + Message(line.second);
    }
    return text + Message(kMsgFilesLocated) + dataDirectory;
}

SaveStatus SaveSurvey(ShotRecord* shots, int32_t count, Workspace& ws, Prompts& prompts,
                      const SaveOptions& options, std::vector<std::string>* written) {
    ClearUpperVectorState();
    const SurveySettings& settings = ws.settings;
    auto fail = [&](int message) {
        prompts.ShowWarning(Message(message));
        return SaveStatus::Failed;
    };

    const std::string base = ResultPathBase(settings.DataDirectory, ws.resultName);
    if (base.empty()) return fail(kMsgErrorOpeningOutput);

    ResultFiles files;
    files.faults = &options.faults;
    // An edited data file holds the probe's readings and is reduced again
    // when read: shots from a table have none, and zeros written in their
    // place would read back as readings. Such a survey gets no .edt.
    const bool editedData =
        std::none_of(shots, shots + count, [](const ShotRecord& s) { return s.noReadings; });
    if (editedData) {
        // An edited data file holds the user's corrections: replacing one
        // that has hand-entered azimuths asks first, as the results do.
        const std::string edt = base + ".edt";
        if (const int hand = CountHandEnteredAzimuths(edt); hand > 0) {
            const std::string note = "\nIt holds " + std::to_string(hand) + " hand-entered azimuth" +
                                     (hand == 1 ? "." : "s.");
            if (!prompts.AskYesNo(Message(kMsgOverwrite) + edt + note)) return SaveStatus::Abandoned;
        }
        if (!files.edt.Create(edt, OutputKind::Edt, files.faults)) {
            return fail(kMsgErrorOpeningOutput);
        }
        if (!files.edt.Write(FormatSurveyHeader(ws.header, settings)))
            return fail(kMsgCouldNotWrite);
    }

    switch (OpenResultFiles(files, base, settings.FileFormat, prompts)) {
        case 0:
            break;
        case 1:
            return SaveStatus::Abandoned;
        default:
            return fail(kMsgErrorOpeningOutput);
    }
    if (!WriteResultHeaders(files, ws.header, ws.calibration, settings, ws.fieldList)) {
        return fail(kMsgCouldNotWrite);
    }

    SortShots(shots, count);  // nothing to do, after one pass, when they are in order
    bool recordsWritten = true;
    const StationWriter writer = [&](const ShotRecord& station, const ShotRecord* previous,
                                     const ShotRecord* collar) {
        recordsWritten =
            WriteResultRecord(files, station, previous, collar, ws.header, settings, ws.fieldList);
        return recordsWritten;
    };
    ComputeTrajectory(count, shots, ws.header, settings, &writer);
    if (!recordsWritten || !WriteResultEnd(files)) return fail(kMsgCouldNotWrite);

    std::vector<OutputFile*> outputs = files.Open();
    for (OutputFile* f : outputs) {
        if (!f->Finish()) return fail(kMsgCouldNotWrite);
    }
    std::string recovered;
    const bool committed = CommitOutputs(outputs, &recovered);
    if (!recovered.empty()) prompts.ShowInformation(Message(kMsgOutputFileInformation), recovered);
    if (!committed) return fail(kMsgCouldNotWrite);

    std::vector<std::string> targets;
    for (OutputFile* f : outputs) targets.push_back(f->Target());
    if (options.showSummary) {
        std::string summary = SaveSummaryText(ws.resultName, settings.DataDirectory, targets);
        if (!editedData) summary += std::string("\n\n") + kNoEditedDataText;
        prompts.ShowInformation(Message(kMsgOutputFileInformation), summary);
    }
    if (written != nullptr) *written = std::move(targets);
    return SaveStatus::Saved;
}

SaveStatus SaveSurveyAs(ShotRecord* shots, int32_t count, Workspace& ws, SettingsStore& store,
                        Prompts& prompts, const std::string& chosenPath, const SaveOptions& options,
                        std::vector<std::string>* written) {
    const std::string directory = DirectoryOf(chosenPath);
    if (directory != ws.settings.DataDirectory) {
        ws.settings.DataDirectory = directory;
        store.WriteSetting("data", "DataDirectory", directory);
    }
    ws.settings.FileFormat = LowerExtension(chosenPath) == ".wks" ? 'W' : 'A';
    store.WriteSetting("data", "FileFormat", std::string(1, ws.settings.FileFormat));
    ws.resultName = BareFileName(chosenPath);
    return SaveSurvey(shots, count, ws, prompts, options, written);
}

}  // namespace velarn
