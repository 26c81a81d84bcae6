#pragma once
// The program's numbered string table (65000 to 65400).

#include <string>

namespace velarn {

enum MessageId : int {
    kMsgError = 65000,
    kMsgInvalidNumber = 65003,
    kMsgConfirm = 65005,
    kMsgSelectFileToOpen = 65009,
    kMsgClipboardInvalid = 65021,
    kMsgErrorOpeningInput = 65022,
    kMsgRawOverEdt = 65023,
    kMsgEnterResultsName = 65024,
    kMsgEnterNewName = 65025,
    kMsgNameExists = 65026,
    kMsgErrorOpeningOutput = 65027,
    kMsgDataFileEmpty = 65028,
    kMsgErrorReadingCalibration = 65029,
    kMsgNoDataRecords = 65030,
    kMsgInternalError = 65031,
    kMsgDeleteRecord = 65032,
    kMsgResultsForHole = 65033,
    kMsgResultsForHoleEnd = 65034,
    kMsgCheckPlotForHole = 65035,
    kMsgCheckPlotForHoleEnd = 65036,
    kMsgEdtOverRaw = 65039,
    kMsgSaveResults = 65040,
    kMsgOverwrite = 65041,
    kMsgCouldNotWrite = 65044,
    kMsgErrorInDataFile = 65046,
    kMsgEnterDepthInterval = 65047,
    kMsgEnterPositiveValue = 65048,
    kMsgProductLine = 65049,
    kMsgDataSaved = 65050,
    kMsgSavedEdt = 65051,
    kMsgSavedPrn = 65052,
    kMsgSavedOut = 65053,
    kMsgFilesLocated = 65054,
    kMsgOutputFileInformation = 65055,
    kMsgSavedWks = 65056,
    kMsgOpenFilter = 65201,
    kMsgShowTerminal = 65202,
    kMsgHideTerminal = 65203,
    kMsgSaveFilter = 65204,
    kMsgShot = 65400,
};

// The text of message `id`; an empty string for a number the table lacks.
const std::string& Message(int id);

// The out-of-memory text: "Memory Allocation Error\nWhat: " + what +
// "\nFile:" + the source file's name + "\nLine:" + its line.
std::string MemoryErrorText(const std::string& what, const std::string& file,
                            const std::string& line);
// The same for the caller's own place in the source.
std::string MemoryErrorText(const std::string& what, const char* file = __builtin_FILE(),
                            int line = __builtin_LINE());

}  // namespace velarn
