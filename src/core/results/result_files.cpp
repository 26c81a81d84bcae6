#include "core/results/result_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/common/messages.h"
#include "core/probe/edited_data_file.h"
#include "core/results/file_replace.h"
#include "core/results/result_fields.h"
#include "core/results/worksheet.h"
#include "core/settings/settings.h"

namespace velarn {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferSize = 1 << 18;
constexpr std::size_t kWritebackStep = 1 << 23;

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A name beside `target` that nothing uses yet, from a pattern mkstemp fills.
std::string SiblingPattern(const std::string& target, const char* tag) {
    fs::path p(target);
    fs::path dir = p.parent_path();
    std::string name = ".";
    name += p.filename().string();
    name += tag;
    name += "XXXXXX";
    return dir.empty() ? name : (dir / name).string();
}

// Read without changing it (umask() would, for a moment, for every thread).
mode_t ProcessUmask() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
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

void SyncDirectoryOf(const std::string& path) {
    fs::path dir = fs::path(path).parent_path();
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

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
    fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        temporary_.clear();
        return false;
    }
    // Held until the file is committed or discarded: recovery removes only
    // the temporary files that no living save holds.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    // The finished file gets the mode an ordinary new file would have, or the
    // mode of the file it replaces.
    mode_t mode = 0666;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode &= ~ProcessUmask();
    }
    ::fchmod(fd_, mode);
    buffer_.reserve(kBufferSize);
    return true;
}

bool OutputFile::Flush() {
    if (failed_ || fd_ < 0) return false;
    if (!buffer_.empty()) {
        if (!WriteAllFd(fd_, buffer_.data(), buffer_.size())) failed_ = true;
        written_ += buffer_.size();
        buffer_.clear();
        // Start writing back what is complete, so that the sync before the
        // rename has little left to wait for.
        if (written_ - syncStarted_ >= kWritebackStep) {
            ::sync_file_range(fd_, static_cast<off_t>(syncStarted_),
                              static_cast<off_t>(written_ - syncStarted_), SYNC_FILE_RANGE_WRITE);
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
    if (finished_) return !failed_;
    if (fd_ < 0) return false;
    const bool ok = Flush() && !Faulted(FaultPoint::Finish) && ::fdatasync(fd_) == 0;
    if (!ok) failed_ = true;
    finished_ = ok;
    return ok;
}

void OutputFile::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void OutputFile::Discard() {
    // Removed while still held, so that no recovery can take it for a
    // leftover in between.
    if (!temporary_.empty() && !committed_) ::unlink(temporary_.c_str());
    Close();
    temporary_.clear();
    finished_ = false;
    buffer_.clear();
}

namespace {

// The hidden names a save uses beside a target "name": ".name.new-XXXXXX"
// (an output being written), ".name.old-XXXXXX" (the earlier file during a
// commit), ".name.commit-XXXXXX" (the commit record) and
// ".name.record-XXXXXX" (a commit record being written).
constexpr const char* kNewTag = ".new-";
constexpr const char* kOldTag = ".old-";
constexpr const char* kCommitTag = ".commit-";
constexpr const char* kRecordTag = ".record-";
constexpr std::size_t kUniqueChars = 6;

// The target's name when `file` is a hidden name of kind `tag`, else "".
std::string TargetOfHidden(const std::string& file, const char* tag) {
    const std::size_t tagLength = std::char_traits<char>::length(tag);
    if (file.size() < 2 + tagLength + kUniqueChars || file[0] != '.') return {};
    const std::size_t at = file.size() - kUniqueChars - tagLength;
    if (file.compare(at, tagLength, tag) != 0) return {};
    for (std::size_t i = file.size() - kUniqueChars; i < file.size(); ++i) {
        if (std::isalnum(static_cast<unsigned char>(file[i])) == 0) return {};
    }
    return file.substr(1, at - 1);
}

std::string Join(const std::string& directory, const std::string& name) {
    return directory.empty() ? name : (fs::path(directory) / name).string();
}

// The commit record: for every output its temporary name, its target name and
// the earlier file's second name ("" when there was none), all in one
// directory, then the direction ("forward" while the temporary files are
// renamed over their targets, "back" while a failed commit is undone).
struct CommitEntry {
    std::string temporary, target, backup;
};

std::string RecordText(const std::vector<CommitEntry>& entries, const char* direction) {
    std::string text;
    for (const CommitEntry& e : entries) {
        for (const std::string* field : {&e.temporary, &e.target, &e.backup}) {
            text += *field;
            text += '\0';
        }
    }
    text += direction;
    return text;
}

// Names in a record must stay in the directory.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool ParseRecord(const std::string& text, std::vector<CommitEntry>& entries, bool& forward) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    for (std::size_t nul; (nul = text.find('\0', pos)) != std::string::npos; pos = nul + 1) {
        fields.push_back(text.substr(pos, nul - pos));
    }
    const std::string direction = text.substr(pos);
    if ((direction != "forward" && direction != "back") || fields.size() % 3 != 0) return false;
    forward = direction == "forward";
    for (std::size_t i = 0; i < fields.size(); i += 3) {
        CommitEntry e{fields[i], fields[i + 1], fields[i + 2]};
        if (!PlainName(e.temporary) || !PlainName(e.target) || (!e.backup.empty() && !PlainName(e.backup))) {
            return false;
        }
        entries.push_back(std::move(e));
    }
    return true;
}

// Puts the record in place whole: written beside it and renamed over it.
bool WriteRecord(const std::string& path, const std::string& text) {
    const fs::path p(path);
    std::string temporary = SiblingPattern(Join(p.parent_path().string(), TargetOfHidden(p.filename().string(), kCommitTag)), kRecordTag);
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = WriteAllFd(fd, text.data(), text.size()) && ::fdatasync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

void Note(std::vector<std::string>* done, const std::string& what) {
    if (done != nullptr) done->push_back(what);
}

// Carries out a commit record left by a save that was killed: forward renames
// the temporary files that are still there over their targets, back puts the
// earlier files back (and removes targets that did not exist before). Either
// way the set ends whole, and the second names and the record are removed.
void FinishRecord(const std::string& directory, const std::string& record,
                  std::vector<std::string>* done) {
    std::string text;
    if (std::FILE* f = std::fopen(Join(directory, record).c_str(), "rb")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < (1u << 20)) {
            text.append(buffer, got);
        }
        std::fclose(f);
    }
    std::vector<CommitEntry> entries;
    bool forward = true;
    if (ParseRecord(text, entries, forward)) {
        for (const CommitEntry& e : entries) {
            const std::string temporary = Join(directory, e.temporary);
            const std::string target = Join(directory, e.target);
            if (forward) {
                if (::rename(temporary.c_str(), target.c_str()) == 0) Note(done, "completed " + e.target);
            } else {
                ::unlink(temporary.c_str());
                if (!e.backup.empty()) {
                    if (::rename(Join(directory, e.backup).c_str(), target.c_str()) == 0) {
                        Note(done, "put back " + e.target);
                    }
                } else if (::unlink(target.c_str()) == 0) {
                    Note(done, "removed " + e.target);
                }
            }
        }
        SyncDirectoryOf(Join(directory, record));
        for (const CommitEntry& e : entries) {
            if (!e.backup.empty()) ::unlink(Join(directory, e.backup).c_str());
        }
    }
    ::unlink(Join(directory, record).c_str());
}

// True when no living process holds the temporary file `path`.
bool Abandoned(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Recovery in a directory whose lock is held.
void RecoverLocked(const std::string& directory, std::vector<std::string>* done) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(directory.empty() ? "." : directory, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') names.push_back(name);
    }
    // Commit records first: they say what the other hidden files are.
    for (const std::string& name : names) {
        if (!TargetOfHidden(name, kCommitTag).empty()) FinishRecord(directory, name, done);
    }
    std::size_t removed = 0;
    for (const std::string& name : names) {
        const std::string path = Join(directory, name);
        std::string target;
        if (!(target = TargetOfHidden(name, kOldTag)).empty()) {
            // Taken before any target was replaced: the target is the same
            // file, or missing when the earlier file was moved aside.
            struct stat st {};
            if (::lstat(Join(directory, target).c_str(), &st) != 0 && errno == ENOENT) {
                if (::rename(path.c_str(), Join(directory, target).c_str()) == 0) {
                    Note(done, "put back " + target);
                }
            } else if (::unlink(path.c_str()) == 0) {
                ++removed;
            }
        } else if (!TargetOfHidden(name, kRecordTag).empty() ||
                   (!TargetOfHidden(name, kNewTag).empty() && Abandoned(path))) {
            if (::unlink(path.c_str()) == 0) ++removed;
        }
    }
    if (removed > 0) Note(done, "removed " + std::to_string(removed) + " unfinished file(s)");
    if (done != nullptr && !done->empty()) SyncDirectoryOf(Join(directory, "."));
}

std::string RecoveryText(const std::string& directory, const std::vector<std::string>& done) {
    if (done.empty()) return {};
    std::string text = "An interrupted save was found in " + WithTrailingSeparator(directory) +
                       " and set right:";
    for (const std::string& line : done) text += "\n" + line;
    return text;
}

}  // namespace

std::string RecoverInterruptedSaves(const std::string& directory) {
    const DirectoryLock lock(directory);
    if (!lock.Held()) return {};
    std::vector<std::string> done;
    RecoverLocked(directory, &done);
    return RecoveryText(directory, done);
}

bool CommitOutputs(const std::vector<OutputFile*>& files, std::string* recovered) {
    for (OutputFile* f : files) {
        if (!f->finished_ || f->failed_) {
            for (OutputFile* g : files) g->Discard();
            return false;
        }
    }
    if (files.empty()) return true;

    // One commit at a time in a directory (the settings store takes the same
    // lock), after whatever a killed save left there is set right.
    const std::string directory = fs::path(files.front()->target_).parent_path().string();
    const DirectoryLock lock(directory);
    std::vector<std::string> done;
    RecoverLocked(directory, &done);
    if (recovered != nullptr) *recovered = RecoveryText(directory, done);
    auto step = [&]() { files.front()->Faulted(FaultPoint::CommitStep); };
    step();

    struct Step {
        OutputFile* file;
        std::string backup;
        bool moved = false;
        bool replaced = false;
    };
    std::vector<Step> steps;
    for (OutputFile* f : files) steps.push_back({f, {}, false, false});
    std::string record;

    auto rollBack = [&]() {
        // Undone as the record says, so that a kill half way through is
        // undone by recovery the same way.
        std::vector<CommitEntry> entries;
        for (const Step& s : steps) {
            entries.push_back({fs::path(s.file->temporary_).filename().string(),
                               fs::path(s.file->target_).filename().string(),
                               fs::path(s.backup).filename().string()});
        }
        if (!record.empty()) WriteRecord(record, RecordText(entries, "back"));
        for (Step& s : steps) {
            const std::string& target = s.file->target_;
            if (!s.backup.empty() && (s.replaced || s.moved)) {
                ::rename(s.backup.c_str(), target.c_str());
            } else if (s.replaced) {
                ::unlink(target.c_str());
            } else if (!s.backup.empty()) {
                ::unlink(s.backup.c_str());
            }
            s.file->Discard();
        }
        SyncDirectoryOf(files.front()->target_);
        if (!record.empty()) ::unlink(record.c_str());
        return false;
    };

    // Keep a second name for every file about to be replaced, so that a
    // rename failing half way can put the earlier ones back.
    for (Step& s : steps) {
        const std::string& target = s.file->target_;
        if (!Exists(target)) continue;
        std::string pattern = SiblingPattern(target, kOldTag);
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return rollBack();
        ::close(fd);
        ::unlink(pattern.c_str());
        if (::link(target.c_str(), pattern.c_str()) == 0) {
            s.backup = pattern;
        } else if (::rename(target.c_str(), pattern.c_str()) == 0) {
            // A file system without hard links.
            s.backup = pattern;
            s.moved = true;
        } else {
            return rollBack();
        }
        step();
    }

    // The record goes in before the first rename and out after the last: a
    // kill in between leaves it for recovery to finish the set.
    std::vector<CommitEntry> entries;
    for (const Step& s : steps) {
        entries.push_back({fs::path(s.file->temporary_).filename().string(),
                           fs::path(s.file->target_).filename().string(),
                           fs::path(s.backup).filename().string()});
    }
    record = SiblingPattern(files.front()->target_, kCommitTag);
    {
        const int fd = ::mkostemp(record.data(), O_CLOEXEC);
        if (fd < 0) {
            record.clear();
            return rollBack();
        }
        ::close(fd);
    }
    if (!WriteRecord(record, RecordText(entries, "forward"))) return rollBack();
    SyncDirectoryOf(record);
    step();

    for (Step& s : steps) {
        OutputFile* f = s.file;
        if (f->Faulted(FaultPoint::Replace) ||
            ::rename(f->temporary_.c_str(), f->target_.c_str()) != 0) {
            return rollBack();
        }
        s.replaced = true;
        step();
    }
    SyncDirectoryOf(record);
    ::unlink(record.c_str());
    step();
    for (Step& s : steps) {
        if (!s.backup.empty()) ::unlink(s.backup.c_str());
        s.file->committed_ = true;
        s.file->temporary_.clear();
        s.file->Close();
        step();
    }
    SyncDirectoryOf(files.front()->target_);
    return true;
}

std::vector<OutputFile*> ResultFiles::Open() {
    std::vector<OutputFile*> open;
    for (OutputFile* f : {&edt, &prn, &out, &wks}) {
        if (f->IsOpen()) open.push_back(f);
    }
    return open;
}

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
    if (parseOnly || file == nullptr) return true;
    return file->Write(line);
}

bool WriteResultHeaders(ResultFiles& files, const SurveyHeader& header,
                        const ToolCalibration& calibration, const SurveySettings& settings,
                        OutputFieldList& fieldList) {
    // No .edt for a survey without readings (see SaveSurvey).
    bool ok = !files.edt.IsOpen() || files.edt.Write(FormatCalibrationBlock(calibration));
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

bool WriteResultRecord(ResultFiles& files, const ShotRecord& station, const ShotRecord* previous,
                       const ShotRecord* collar, const SurveyHeader& header,
                       const SurveySettings& settings, OutputFieldList& fieldList) {
    std::string& line = files.line;
    line.clear();
    if (files.edt.IsOpen()) {
        AppendRecordLine(line, station);
        if (!files.edt.Write(line)) return false;
        line.clear();
    }
    if (files.fileFormat == 'A') {
        AppendResultLine(line, settings.DataFormat, &station, previous, collar, false, header,
                         settings, fieldList);
        return files.prn.Write(line) && files.out.Write(line);
    }
    if (files.fileFormat == 'W') {
        if (!AppendWorksheetRow(line, files.worksheetRow, station, settings)) return false;
        ++files.worksheetRow;
        return files.wks.Write(line);
    }
    return true;
}

bool WriteResultEnd(ResultFiles& files) {
    if (files.fileFormat != 'W') return true;
    std::string bytes;
    AppendWorksheetEnd(bytes);
    return files.wks.Write(bytes);
}

}  // namespace velarn
