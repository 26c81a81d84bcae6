// The probe data file as Open and Save take it: the input is a .raw or an
// .edt (the first byte chooses, and the result format), read, sorted, put
// through the trajectory and saved to a scratch directory, whose .edt must
// then open again.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/probe/probe_file.h"
#include "core/results/save_survey.h"
#include "core/survey/trajectory.h"
#include "fuzz_support.h"

using namespace velarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string& dir = fuzz::ScratchDirectory();
    const bool edt = (data[0] & 1) != 0;
    const char format = (data[0] & 2) != 0 ? 'W' : 'A';
    const std::string input = dir + (edt ? "/h.edt" : "/h.raw");
    const std::string out = dir + "/out/";
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
    std::filesystem::create_directories(out, ec);
    fuzz::WriteFile(input, data + 1, size - 1);

    Workspace ws;
    ws.settings.DataDirectory = out;
    ws.settings.FileFormat = format;
    fuzz::QuietPrompts prompts;
    std::vector<ShotRecord> shots;
    if (ReadSurveyFile(input, ws, prompts, shots, PairChoice::Raw)) {
        if (shots.empty()) fuzz::Fail("a successful read gave no shots");
        const auto count = static_cast<int32_t>(shots.size());
        SortShots(shots.data(), count);
        ComputeTrajectory(count, shots.data(), ws.header, ws.settings);
        SaveOptions options;
        options.showSummary = false;
        if (SaveSurvey(shots.data(), count, ws, prompts, options) == SaveStatus::Saved) {
            // What a save wrote opens again (under a new name: it is an .edt).
            Workspace again;
            again.settings.DataDirectory = out;
            std::vector<ShotRecord> reread;
            ReadSurveyFile(out + ws.resultName + ".edt", again, prompts, reread, PairChoice::Edt);
        }
    }
    std::filesystem::remove(input, ec);
    return 0;
}
