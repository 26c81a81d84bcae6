/*
 * Writes output files so that a target changes only once everything meant for it has been written.
 * OutputFile gathers data in a buffer and sends it to a temporary beside the target; CommitOutputs
 * then renames a group of finished temporaries into place and undoes the renames if one fails. The
 * order is Create, Write, Finish, CommitOutputs, and a failed write sticks, so such a file cannot
 * be committed. The functions on ResultFiles sit on top, choosing by fileFormat which files
 * receive the headers, station records and worksheet end.
 */
#include "core/result_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/edited_data_file.h"
#include "core/file_replace.h"
#include "core/messages.h"
#include "core/result_fields.h"
#include "core/worksheet.h"

namespace velarn {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferSize = 1 << 18;
constexpr std::size_t kWritebackStep = 1 << 23;

bool Exists(const std::string& path) {
    // lstat does not follow links, so a symbolic link counts as existing even when it points
    // nowhere.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A name beside `target` that nothing uses yet, from a pattern mkstemp fills.
std::string SiblingPattern(const std::string& target, const char* tag) {
    fs::path p(target);
    fs::path dir = p.parent_path();
    // For "/data/hole.prn" and ".new-" the pattern is "/data/.hole.prn.new-XXXXXX". Staying in the
    // target's directory keeps both names on one file system, which rename needs.
    std::string name = ".";
    name += p.filename().string();
    name += tag;
    name += "XXXXXX";
    return dir.empty() ? name : (dir / name).string();
}

// Read without changing it (umask() would, for a moment, for every thread).
mode_t ProcessUmask() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    // Used when the status file cannot be opened or has no Umask line.
    mode_t mask = 022;
    if (status == nullptr) return mask;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value);
            break;
        }
    }
    std::fclose(status);
    return mask;
}

// A rename lives in the directory, not in the file, so the directory needs its own sync to survive
// a power loss. This is best effort: a failure here is not reported.
void SyncDirectoryOf(const std::string& path) {
    fs::path dir = fs::path(path).parent_path();
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// A file that was not committed takes its temporary with it, so callers may return early.
OutputFile::~OutputFile() {
    Discard();
}

bool OutputFile::Faulted(FaultPoint point) const {
    return faults_ != nullptr && *faults_ && (*faults_)(kind_, point);
}

bool OutputFile::Create(const std::string& target, OutputKind kind, const FaultInjector* faults) {
    Discard();
    target_ = target;
    kind_ = kind;
    faults_ = faults;
    failed_ = finished_ = committed_ = false;
    written_ = syncStarted_ = 0;
    buffer_.clear();
    if (Faulted(FaultPoint::Create)) return false;
    temporary_ = SiblingPattern(target, ".new-");
    // mkostemp writes the chosen name into temporary_ and creates the file for its owner only,
    // hence the mode change below.
    fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        // Nothing was created, so Discard must find no name to unlink.
        temporary_.clear();
        return false;
    }
    // The finished file gets the mode an ordinary new file would have, or the
    // mode of the file it replaces.
    mode_t mode = 0666;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // With a umask of 022, 0666 becomes 0644.
        mode &= ~ProcessUmask();
    }
    ::fchmod(fd_, mode);
    buffer_.reserve(kBufferSize);
    return true;
}

bool OutputFile::Flush() {
    if (failed_ || fd_ < 0) return false;
    if (!buffer_.empty()) {
        // After a failure the buffer is still emptied and the counters still advance; that does no
        // harm because failed_ makes later calls to Write and Flush return false.
        if (!WriteAllFd(fd_, buffer_.data(), buffer_.size())) failed_ = true;
        written_ += buffer_.size();
        buffer_.clear();
        // Start writing back what is complete, so that the sync before the
        // rename has little left to wait for.
        if (written_ - syncStarted_ >= kWritebackStep) {
            ::sync_file_range(fd_, static_cast<off_t>(syncStarted_),
                              static_cast<off_t>(written_ - syncStarted_), SYNC_FILE_RANGE_WRITE);
            // Writeback is only started here, not waited for; the data is durable only after the
            // fdatasync in Finish.
            syncStarted_ = written_;
        }
    }
    return !failed_;
}

bool OutputFile::Write(std::string_view data) {
    if (failed_ || fd_ < 0) return false;
    if (Faulted(FaultPoint::Write)) {
        failed_ = true;
        return false;
    }
    // The buffer is flushed before it would overflow: 262,000 bytes held plus a 200-byte line
    // exceeds 262,144, so the old bytes go out and the line starts a fresh buffer. Data larger
    // than the whole buffer is written directly, after the flush so that the order is kept.
    if (buffer_.size() + data.size() > kBufferSize) {
        if (!Flush()) return false;
        if (data.size() > kBufferSize) {
            if (!WriteAllFd(fd_, data.data(), data.size())) failed_ = true;
            written_ += data.size();
            return !failed_;
        }
    }
    buffer_.append(data);
    return true;
}

bool OutputFile::Finish() {
    // A repeated call reports the earlier outcome, and a file that was never created gives false.
    if (fd_ < 0) return finished_ && !failed_;
    bool ok = Flush() && !Faulted(FaultPoint::Finish) && ::fdatasync(fd_) == 0;
    // close stands before ok so that the descriptor is released even when an earlier step failed.
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (!ok) failed_ = true;
    finished_ = ok;
    return ok;
}

void OutputFile::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Only the temporary is removed, never the target. Clearing finished_ below also makes
    // CommitOutputs refuse a discarded file.
    if (!temporary_.empty() && !committed_) ::unlink(temporary_.c_str());
    temporary_.clear();
    finished_ = false;
    buffer_.clear();
}

// All or nothing for the group: check every file, back up the existing targets, rename the
// temporaries over them, then drop the backups. Any failure discards every file and returns false.
bool CommitOutputs(const std::vector<OutputFile*>& files) {
    enum class Backup { None, Linked, Moved };
    struct Step {
        OutputFile* file;
        std::string backup;
        Backup kind = Backup::None;
        bool replaced = false;
    };
    std::vector<Step> steps;
    for (OutputFile* f : files) {
        if (!f->finished_ || f->failed_) {
            for (OutputFile* g : files) g->Discard();
            return false;
        }
        steps.push_back({f, {}, Backup::None, false});
    }

    auto rollBack = [&]() {
        for (Step& s : steps) {
            const std::string& target = s.file->target_;
            // A replaced target gets its backup renamed over it, or is removed if nothing was
            // there before. An unreplaced target that was moved away is moved back; one that was
            // only linked still holds its old content, so just the extra name goes.
            if (s.replaced) {
                if (s.kind != Backup::None) {
                    ::rename(s.backup.c_str(), target.c_str());
                } else {
                    ::unlink(target.c_str());
                }
            } else if (s.kind == Backup::Moved) {
                ::rename(s.backup.c_str(), target.c_str());
            } else if (s.kind == Backup::Linked) {
                ::unlink(s.backup.c_str());
            }
            s.file->Discard();
        }
        return false;
    };

    // Keep a second name for every file about to be replaced, so that a
    // rename failing half way can put the earlier ones back.
    for (Step& s : steps) {
        const std::string& target = s.file->target_;
        if (!Exists(target)) continue;
        std::string pattern = SiblingPattern(target, ".old-");
        // mkostemp serves only to find an unused name. Its empty file is removed again because
        // link fails when the new name exists.
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return rollBack();
        ::close(fd);
        ::unlink(pattern.c_str());
        s.backup = pattern;
        if (::link(target.c_str(), s.backup.c_str()) == 0) {
            s.kind = Backup::Linked;
        } else if (::rename(target.c_str(), s.backup.c_str()) == 0) {
            // A file system without hard links.
            s.kind = Backup::Moved;
        } else {
            return rollBack();
        }
    }

    for (Step& s : steps) {
        OutputFile* f = s.file;
        if (f->Faulted(FaultPoint::Replace) ||
            ::rename(f->temporary_.c_str(), f->target_.c_str()) != 0) {
            return rollBack();
        }
        s.replaced = true;
    }
    // Backups go only after every rename has succeeded; until then each one may be needed by
    // rollBack.
    for (Step& s : steps) {
        if (s.kind != Backup::None) ::unlink(s.backup.c_str());
        s.file->committed_ = true;
        s.file->temporary_.clear();
    }
    // Only the first target's directory is synced, so the files of one group should share a
    // directory.
    if (!steps.empty()) SyncDirectoryOf(steps.front().file->target_);
    return true;
}

std::vector<OutputFile*> ResultFiles::Open() {
    // The pointers refer to members of this ResultFiles and are valid only as long as it lives.
    std::vector<OutputFile*> open;
    for (OutputFile* f : {&edt, &prn, &out, &wks}) {
        if (f->IsOpen()) open.push_back(f);
    }
    return open;
}

// Returns 0 on success, 1 when the user declines to overwrite and 2 when a file cannot be created.
// The .edt file is not opened here, yet the header and record functions write to it, so the caller
// must have created it.
int OpenResultFiles(ResultFiles& files, const std::string& pathBase, char fileFormat,
                    Prompts& prompts) {
    files.fileFormat = fileFormat;
    files.worksheetRow = kWorksheetFirstStationRow;
    auto open = [&](OutputFile& file, const char* extension, OutputKind kind) {
        const std::string path = pathBase + extension;
        if (Exists(path) && !prompts.AskYesNo(Message(kMsgOverwrite) + path)) return 1;
        return file.Create(path, kind, files.faults) ? 0 : 2;
    };
    if (fileFormat == 'A') {
        // If .prn is then declined, .out stays open as a temporary; its target is untouched and
        // discarding it cleans up.
        if (int r = open(files.out, ".out", OutputKind::Out)) return r;
        return open(files.prn, ".prn", OutputKind::Prn);
    }
    if (fileFormat == 'W') return open(files.wks, ".wks", OutputKind::Wks);
    return 0;
}

bool WriteResultLine(OutputFile* file, const ShotRecord* station, const ShotRecord* previous,
                     const ShotRecord* collar, bool titles, bool parseOnly,
                     const SurveyHeader& header, const SurveySettings& settings,
                     OutputFieldList& fieldList) {
    std::string line;
    AppendResultLine(line, settings.DataFormat, parseOnly ? nullptr : station, previous, collar,
                     parseOnly ? false : titles, header, settings, fieldList);
    // With parseOnly the formatter runs without station or titles and its text is dropped, leaving
    // only its effect on fieldList. A null file also counts as success.
    if (parseOnly || file == nullptr) return true;
    return file->Write(line);
}

bool WriteResultHeaders(ResultFiles& files, const SurveyHeader& header,
                        const ToolCalibration& calibration, const SurveySettings& settings,
                        OutputFieldList& fieldList) {
    // The ok chain stops at the first failed write. In format 'A' the survey header and titles go
    // to .prn alone; .out receives only station lines.
    bool ok = files.edt.Write(FormatCalibrationBlock(calibration));
    if (files.fileFormat == 'A') {
        ok = ok && files.prn.Write(FormatSurveyHeader(header, settings));
        ok = ok && WriteResultLine(&files.prn, nullptr, nullptr, nullptr, true, false, header,
                                   settings, fieldList);
    } else if (files.fileFormat == 'W') {
        std::string bytes;
        AppendWorksheetHeader(bytes, header);
        ok = ok && files.wks.Write(bytes);
        files.worksheetRow = kWorksheetFirstStationRow;
    }
    return ok;
}

void AppendRecordLine(std::string& out, const ShotRecord& s) {
    // "%10.10lu %10.3lf" then seven " %+7.4lf"; a hand-entered azimuth adds
    // " %d %5.1f".
    char time[16];
    auto [end, ec] = std::to_chars(time, time + sizeof time, s.time);
    (void)ec;
    const auto digits = static_cast<std::size_t>(end - time);
    // Pads the time to ten digits: 1234 has four, so six zeros give "0000001234".
    if (digits < 10) out.append(10 - digits, '0');
    out.append(time, end);
    out += ' ';
    AppendFixed(out, s.depth, 10, 3, false);
    for (double v : {s.accelRaw[0], s.accelRaw[1], s.accelRaw[2], s.magRaw[0], s.magRaw[1],
                     s.magRaw[2], s.tempRaw}) {
        out += ' ';
        AppendFixed(out, v, 7, 4, true);
    }
    // The two extra columns exist only for a hand-entered azimuth: one edit at 123.4 degrees
    // appends " 1 123.4".
    if (s.azimuthEdits != 0) {
        out += ' ';
        out += std::to_string(s.azimuthEdits);
        out += ' ';
        AppendFixed(out, s.azimuth, 5, 1, false);
    }
    out += '\n';
}

bool WriteResultRecord(ResultFiles& files, const ShotRecord& station, const ShotRecord* previous,
                       const ShotRecord* collar, const SurveyHeader& header,
                       const SurveySettings& settings, OutputFieldList& fieldList) {
    // The buffer in files is reused so that its capacity carries over from station to station.
    std::string& line = files.line;
    line.clear();
    AppendRecordLine(line, station);
    if (!files.edt.Write(line)) return false;
    line.clear();
    if (files.fileFormat == 'A') {
        AppendResultLine(line, settings.DataFormat, &station, previous, collar, false, header,
                         settings, fieldList);
        return files.prn.Write(line) && files.out.Write(line);
    }
    if (files.fileFormat == 'W') {
        // A row that cannot be formed fails the whole call, although the .edt line has already
        // been accepted by then.
        if (!AppendWorksheetRow(line, files.worksheetRow, station, settings)) return false;
        ++files.worksheetRow;
        return files.wks.Write(line);
    }
    return true;
}

// Call after the last record and before Finish; only the worksheet format needs a closing part.
bool WriteResultEnd(ResultFiles& files) {
    if (files.fileFormat != 'W') return true;
    std::string bytes;
    AppendWorksheetEnd(bytes);
    return files.wks.Write(bytes);
}

}  // namespace velarn
