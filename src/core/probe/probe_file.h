#pragma once
// The probe data file (.raw as delivered, .edt as written back): choosing
// which file of a hole to read, the header lines, the hex calibration block
// and the record lines, reducing every shot as it is read.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/common/prompts.h"
#include "core/survey/survey_model.h"
#include "core/survey/workspace.h"

namespace velarn {

// Limits no real survey reaches (a continuous logging run gives about a
// million shots): past them reading stops with kTooLargeText instead of
// taking all the machine's memory.
inline constexpr int32_t kMaxSurveyRecords = 10'000'000;
inline constexpr long long kMaxSurveyFileBytes = 2LL << 30;
extern const char* const kTooLargeText;

// How the caller wants a .raw/.edt pair resolved when both exist; Ask puts
// the question to Prompts.
enum class PairChoice { Ask, Raw, Edt };

// Reads `path` (or its .raw/.edt sibling) into `shots`. Updates the
// workspace's header, calibration and result name. Shows every message
// through `prompts`. Returns true on success; on failure `shots` is empty and
// the workspace as it was. Anything but a regular file is refused (65022 with
// the path and "not a regular file"); a file larger than kMaxSurveyFileBytes
// is refused and reading stops after kMaxSurveyRecords records (kTooLargeText);
// memory running out while reading gives MemoryErrorText and a failure.
// First of all, what a killed save left in the file's directory and in the
// data directory is set right (RecoverInterruptedSaves), said once (title
// 65055) when there was any.
bool ReadSurveyFile(const std::string& path, Workspace& workspace, Prompts& prompts,
                    std::vector<ShotRecord>& shots, PairChoice choice = PairChoice::Ask);

// Takes the shots of a successful read (exact size) and shows them.
using ShowSurveyFn = std::function<void(std::vector<ShotRecord>&& shots)>;

// The Open command's whole operation: ReadSurveyFile, then `show`.
bool OpenSurveyFile(const std::string& path, Workspace& workspace, Prompts& prompts,
                    const ShowSurveyFn& show, PairChoice choice = PairChoice::Ask);

// How many record lines of the edited data file at `path` carry a
// hand-entered azimuth; 0 when there is no such file or it cannot be read.
int CountHandEnteredAzimuths(const std::string& path);

// A result name typed by the user, reduced to a bare file name without
// directory or extension (so it can never leave the data directory).
std::string BareFileName(const std::string& name);

// Path helpers: everything before the last "." past the first character, and
// the extension (with its dot) in lower case.
std::string PathWithoutExtension(const std::string& path);
std::string LowerExtension(const std::string& path);

}  // namespace velarn
