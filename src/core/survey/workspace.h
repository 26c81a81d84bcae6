#pragma once
// The program-wide objects that live from start to exit. main() owns one and
// hands it by reference to whatever needs it; core functions take the parts
// they use as parameters.

#include <string>

#include "core/survey/survey_model.h"
#include "core/survey/undo_stack.h"

namespace velarn {

struct Workspace {
    SurveySettings settings;
    SurveyHeader header;
    ToolCalibration calibration;
    OutputFieldList fieldList;
    UndoStack undo;          // point edits and deletions of the open survey
    std::string resultName;  // base name of the result files, no directory or extension
};

}  // namespace velarn
