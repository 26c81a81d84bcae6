/*
 * Maps message numbers to the program's user-visible texts and builds the out-of-memory text.
 * Message looks a number up in a table that Table creates once and keeps for the rest of the run,
 * so lookups hand out references instead of copies. The MemoryErrorText overloads do not use the
 * table: the one taking a source position shortens the path and passes the pieces to the one that
 * joins them.
 */
#include "core/common/messages.h"

#include <map>

namespace velarn {

namespace {

// The function-local static is built on the first call, and C++ guarantees that this happens once
// even when threads race. It also spares other files' static initializers from finding the table
// unbuilt.
const std::map<int, std::string>& Table() {
    // Several entries are fragments meant to be joined with other text, so their trailing spaces
    // and newlines matter: kMsgResultsForHole ends in a space and its closing full stop is a
    // separate entry. In the filter entries, '|' separates each description from its pattern. If
    // an id were listed twice, the map would keep just one of the texts.
    static const std::map<int, std::string> table = {
        {kMsgError, "Error"},
        {kMsgInvalidNumber, "Invalid floating point number"},
        {kMsgConfirm, "Confirm..."},
        {kMsgSelectFileToOpen, "Select file to open"},
        {kMsgClipboardInvalid, "Clipboard contains invalid data type"},
        {kMsgErrorOpeningInput, "Error opening input file"},
        {kMsgRawOverEdt,
         "I do not want you to unintentionally erase previous work.\nAn EDT file (edited RAW "
         "file) for this hole already exists.\n\nAre you sure you want to open the original RAW "
         "(raw data) file?\n\nIf you answer 'No' you will be asked for a new name for the "
         "results files."},
        {kMsgEnterResultsName, "Enter results file name"},
        {kMsgEnterNewName, "So as not to overwrite, enter a new name for output"},
        {kMsgNameExists, "File name already exists:\n"},
        {kMsgErrorOpeningOutput, "Error opening output file"},
        {kMsgDataFileEmpty, "Data file is empty"},
        {kMsgErrorReadingCalibration, "Error reading calibration from file"},
        {kMsgNoDataRecords,
         "No data records were found\nin this data file. There may have been a\nproblem with "
         "low batteries or improperly\nseated batteries."},
        {kMsgInternalError, "Internal error"},
        {kMsgDeleteRecord, "Delete this record?"},
        {kMsgResultsForHole, "Results for hole "},
        {kMsgResultsForHoleEnd, "."},
        {kMsgCheckPlotForHole, "Check plot for hole "},
        {kMsgCheckPlotForHoleEnd, "."},
        {kMsgEdtOverRaw,
         "Although you selected an EDT file (an edited RAW file),\nthe RAW (raw data) file is "
         "available.\n\nDo you want to edit the original RAW data file?\n\nIf you answer 'No' "
         "you will be asked for a new name for the results files."},
        {kMsgSaveResults, "Save results?"},
        {kMsgOverwrite, "File name already exists. Overwrite?\n"},
        {kMsgCouldNotWrite,
         "Could not write results to disk. Check\nthat there is enough disk space "
         "available.\nYou may need to reprocess the hole"},
        {kMsgErrorInDataFile,
         "Error in data file. It may be that you\nhave manually-entered depth data, but\nsome "
         "of the depths are missing."},
        {kMsgEnterDepthInterval, "Enter depth axis scale interval"},
        {kMsgEnterPositiveValue, "Please enter a positive value:"},
        {kMsgProductLine, "RX7 Borehole Survey Tool - Halvik Tools Corp. - halvik-tools.example"},
        {kMsgDataSaved, "Data saved to the following files:\n\n"},
        {kMsgSavedEdt, ".edt (edited raw data file)\n"},
        {kMsgSavedPrn, ".prn (results file with header information)\n"},
        {kMsgSavedOut, ".out (results file without header)\n"},
        {kMsgFilesLocated, "\nThese files are located in directory\n"},
        {kMsgOutputFileInformation, "Output file information"},
        {kMsgSavedWks, ".wks (worksheet results file)\n"},
        {kMsgOpenFilter,
         "All data files (*.raw, *.edt)|*.raw;*.edt|Raw data files (*.raw)|*.raw|Edited data "
         "files (*.edt)|*.edt"},
        {kMsgShowTerminal, "Show &Terminal"},
        {kMsgHideTerminal, "Hide &Terminal"},
        {kMsgSaveFilter,
         "ASCII output files (*.prn, *.out)|*.prn;*.out|WKS output files (*.wks)|*.wks"},
        {kMsgShot, "Shot"},
    };
    return table;
}

}  // namespace

const std::string& Message(int id) {
    // Static because the function returns a reference; a local string would be gone by the time
    // the caller read it.
    static const std::string empty;
    const auto& table = Table();
    auto it = table.find(id);
    return it == table.end() ? empty : it->second;
}

std::string MemoryErrorText(const std::string& what, const std::string& file,
                            const std::string& line) {
    return "Memory Allocation Error\nWhat: " + what + "\nFile:" + file + "\nLine:" + line;
}

std::string MemoryErrorText(const std::string& what, const char* file, int line) {
    // `file` must not be null, since a std::string is built from it. When the caller omits it, the
    // default argument supplies the caller's own source path.
    std::string name = file;
    const std::size_t cut = name.find_last_of('/');
    // Drops everything up to the last '/': "src/core/a.cpp" has its last one at index 8, so 9
    // characters go and "a.cpp" remains. A name without '/' stays whole.
    if (cut != std::string::npos) name.erase(0, cut + 1);
    // Passing std::string values selects the three-string overload, so this does not call itself.
    return MemoryErrorText(what, name, std::to_string(line));
}

}  // namespace velarn
