// File merge: whatever the inputs hold, the merged file is every input byte
// for byte, in order, each ended with a line end (its own style) when its
// last line had none. The input is split into up to four files at 0xFF bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/results/file_merge.h"
#include "core/settings/settings.h"
#include "fuzz_support.h"

using namespace velarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string& dir = fuzz::ScratchDirectory();
    ::setenv("VELARN_MACHINE_STORE", (dir + "/machine.ini").c_str(), 1);
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && parts.size() < 4) {
            parts.emplace_back();
        } else {
            parts.back().push_back(static_cast<char>(data[i]));
        }
    }
    std::vector<std::string> inputs;
    std::string expected;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string path = dir + "/in" + std::to_string(i) + ".out";
        fuzz::WriteFile(path, reinterpret_cast<const uint8_t*>(parts[i].data()), parts[i].size());
        inputs.push_back(path);
        expected += parts[i];
        if (!parts[i].empty() && parts[i].back() != '\n') {
            const std::size_t lf = parts[i].find('\n');
            expected += lf != std::string::npos && lf > 0 && parts[i][lf - 1] == '\r' ? "\r\n" : "\n";
        }
    }
    SurveySettings settings;
    SettingsStore store(dir + "/velarn.ini");
    fuzz::QuietPrompts prompts;
    const std::string output = dir + "/merged.out";
    if (MergeFiles(output, inputs, settings, store, prompts) != MergeStatus::Merged) {
        fuzz::Fail("a merge of scratch files failed");
    }
    if (fuzz::ReadFile(output) != expected) fuzz::Fail("merged file is every input byte for byte");
    return 0;
}
