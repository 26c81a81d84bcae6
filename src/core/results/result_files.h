#pragma once
// The output files of a save: the edited data file (.edt), the text results
// (.prn with the header block and a titles line, .out with result lines
// only) or the worksheet (.wks), and what goes into them per station.
//
// Every output is written to a temporary file in its target's directory and
// only put in place, all together, by CommitOutputs once everything was
// written: an abandoned or failed save leaves every earlier file as it was.
// The functions here report failure by their result and show nothing; the
// save sequence (save_survey.h) decides what the user is told.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/prompts.h"
#include "core/survey/survey_model.h"

namespace velarn {

enum class OutputKind { Edt, Prn, Out, Wks };
enum class FaultPoint { Create, Write, Finish, Replace, CommitStep };

// Test seam: called before each operation on an output; true makes that
// operation fail as a full or broken disk would. CommitStep is called (with
// the first output's kind, its answer unused) after each step of a commit, so
// that a test can stop the process there. Empty in the program.
using FaultInjector = std::function<bool(OutputKind kind, FaultPoint point)>;

// One output: a temporary file beside `target`, buffered. A failed write
// sticks: later writes do nothing and Finish fails. The destructor removes a
// temporary file that was not committed.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file. False when it cannot be created.
    bool Create(const std::string& target, OutputKind kind, const FaultInjector* faults);
    bool IsOpen() const { return fd_ >= 0 || finished_; }
    bool Write(std::string_view data);
    bool Failed() const { return failed_; }
    // Flushes and syncs the temporary file; it stays open (and locked) until
    // it is committed or discarded.
    bool Finish();
    // Closes and removes the temporary file.
    void Discard();

    const std::string& Target() const { return target_; }
    const std::string& TemporaryPath() const { return temporary_; }
    OutputKind Kind() const { return kind_; }

private:
    friend bool CommitOutputs(const std::vector<OutputFile*>& files, std::string* recovered);
    bool Flush();
    void Close();
    bool Faulted(FaultPoint point) const;

    std::string target_;
    std::string temporary_;
    OutputKind kind_ = OutputKind::Edt;
    const FaultInjector* faults_ = nullptr;
    int fd_ = -1;
    bool failed_ = false;
    bool finished_ = false;
    bool committed_ = false;
    std::size_t written_ = 0;      // bytes handed to the file so far
    std::size_t syncStarted_ = 0;  // bytes whose write-back was started
    std::string buffer_;
};

// Puts every finished file (all in one directory) in place of its target, as
// one: either all targets are replaced, or (when a rename fails) every target
// is as it was before and false is returned. The temporary files are gone
// afterwards either way. The commit holds the directory's lock (the one the
// settings store takes), so two saves never mix their files, and a commit
// record lists the renames from before the first to after the last, so that a
// process killed at any point leaves a set that recovery makes whole. What a
// killed save had left in the directory is first set right; `recovered` (when
// given) receives RecoverInterruptedSaves' text for it.
bool CommitOutputs(const std::vector<OutputFile*>& files, std::string* recovered = nullptr);

// Sets right what saves killed half way left in `directory`: an interrupted
// commit is finished (or undone, when it was being undone) from its record, an
// earlier file whose target is missing is put back, and every other leftover
// hidden file of a save that no living process holds is removed. Returns a
// text saying what was done, to show once; "" when there was nothing.
std::string RecoverInterruptedSaves(const std::string& directory);

// The files of one save and the state of writing them.
struct ResultFiles {
    OutputFile edt;
    OutputFile prn;
    OutputFile out;
    OutputFile wks;
    char fileFormat = 'A';     // the FileFormat the files were opened for
    int32_t worksheetRow = 2;  // next worksheet row
    const FaultInjector* faults = nullptr;
    std::string line;  // scratch buffer for one station's lines

    // The open outputs, .edt first.
    std::vector<OutputFile*> Open();
};

// Opens the result files of `fileFormat` for `pathBase` (directory + result
// name, no extension): 'A' the .out, then the .prn; 'W' the .wks; anything
// else none. An existing file is first put to the user as 65041 "File name
// already exists. Overwrite?\n" + path; No abandons. Returns 0 when all
// opened; 1 when the user said No (nothing shown); 2 when a file could not be
// created (nothing shown here either).
int OpenResultFiles(ResultFiles& files, const std::string& pathBase, char fileFormat,
                    Prompts& prompts);

// The calibration block to the .edt, then for 'A' the header block and the
// titles line to the .prn, for 'W' the worksheet start. Refreshes `fieldList`.
// False when a write failed.
bool WriteResultHeaders(ResultFiles& files, const SurveyHeader& header,
                        const ToolCalibration& calibration, const SurveySettings& settings,
                        OutputFieldList& fieldList);

// One station: its record line to the .edt, then for 'A' its result line to
// the .prn and the .out, for 'W' its worksheet row. False when a write failed
// or the worksheet has no row number left for it.
bool WriteResultRecord(ResultFiles& files, const ShotRecord& station, const ShotRecord* previous,
                       const ShotRecord* collar, const SurveyHeader& header,
                       const SurveySettings& settings, OutputFieldList& fieldList);

// One result line (titles when `titles`) to `file`, unless `parseOnly`;
// always rebuilds `fieldList`. False when the write failed.
bool WriteResultLine(OutputFile* file, const ShotRecord* station, const ShotRecord* previous,
                     const ShotRecord* collar, bool titles, bool parseOnly,
                     const SurveyHeader& header, const SurveySettings& settings,
                     OutputFieldList& fieldList);

// The worksheet's end record when the files are a worksheet. False when the
// write failed.
bool WriteResultEnd(ResultFiles& files);

}  // namespace velarn
