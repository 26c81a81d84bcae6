/*
 * Joins several data files, in the order given, into one output through an OutputFile, so an
 * existing output stays as it was unless every input was copied and the result committed. The
 * first input's directory also becomes the stored data directory. Each input is copied in blocks,
 * and a missing final line end is supplied so that records of neighbouring files do not run
 * together.
 */
#include "core/results/file_merge.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/common/messages.h"
#include "core/probe/input_file.h"
#include "core/results/result_files.h"
#include "core/settings/machine_store.h"

namespace velarn {

namespace {

constexpr const char* kMergedSaved = "Merged data file saved";

std::string DirectoryOf(const std::string& path) {
    // Keeps the slash: "/data/a.edt" gives "/data/", and a bare name gives an empty string.
    const std::size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Copies one input into `out`. False when the input cannot be opened or read;
// `notRegular` tells that it was refused as an endless input.
bool CopyInput(const std::string& path, OutputFile& out, bool& writeFailed, bool& notRegular) {
    int fd = -1;
    const InputStatus status = OpenInputFile(path, fd);
    notRegular = status == InputStatus::NotRegular;
    if (status != InputStatus::Opened) return false;
    char buffer[1 << 16];
    // Starting as a line end means an empty input adds nothing to the output.
    char last = '\n';
    bool sawLineEnd = false, crlf = false;
    char previous = '\0';
    bool ok = true;
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!sawLineEnd) {
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == '\n') {
                    // The pair may be split between two reads; previous then holds the '\r' that
                    // ended the earlier block.
                    crlf = (i > 0 ? buffer[i - 1] : previous) == '\r';
                    sawLineEnd = true;
                    break;
                }
            }
            previous = buffer[n - 1];
        }
        last = buffer[n - 1];
        if (!out.Write(std::string_view(buffer, static_cast<std::size_t>(n)))) writeFailed = true;
    }
    ::close(fd);
    // The added line end follows the input's first one; an input without any gets a plain "\n".
    if (ok && last != '\n' && !out.Write(crlf ? "\r\n" : "\n")) writeFailed = true;
    return ok;
}

}  // namespace

MergeStatus MergeFiles(const std::string& outputPath, const std::vector<std::string>& inputs,
                       SurveySettings& settings, SettingsStore& store, Prompts& prompts) {
    if (inputs.empty()) return MergeStatus::NothingToDo;

    const std::string directory = DirectoryOf(inputs.front());
    // This happens before any copying, so the new directory stays even if the merge fails.
    if (directory != settings.DataDirectory) {
        settings.DataDirectory = directory;
        store.WriteSetting("data", "DataDirectory", directory);
        (void)WriteMachineValue(kDatapathValue, directory);
    }

    OutputFile merged;
    if (!merged.Create(outputPath, OutputKind::Out, nullptr)) {
        prompts.ShowWarning(Message(kMsgErrorOpeningOutput));
        return MergeStatus::OutputError;
    }
    bool writeFailed = false;
    for (const std::string& input : inputs) {
        bool notRegular = false;
        if (!CopyInput(input, merged, writeFailed, notRegular)) {
            // Discarded before the warning, so the temporary is gone while the message is shown.
            merged.Discard();
            prompts.ShowWarning(notRegular ? Message(kMsgErrorOpeningInput) + "\n" + input + ": " +
                                                 kNotRegularFileText
                                           : Message(kMsgErrorOpeningInput));
            return MergeStatus::InputError;
        }
        if (writeFailed) break;
    }
    std::vector<OutputFile*> outputs{&merged};
    // Inputs have all been read by now, so the output may replace one of them.
    if (writeFailed || !merged.Finish() || !CommitOutputs(outputs)) {
        prompts.ShowWarning(Message(kMsgCouldNotWrite));
        return MergeStatus::OutputError;
    }
    prompts.ShowInformation(Message(kMsgOutputFileInformation), kMergedSaved);
    return MergeStatus::Merged;
}

}  // namespace velarn
