#include "core/probe/probe_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/messages.h"
#include "core/common/vector_state.h"
#include "core/probe/calibration_block.h"
#include "core/probe/input_file.h"
#include "core/probe/line_reader.h"
#include "core/probe/reduction.h"
#include "core/results/result_files.h"
#include "core/settings/settings.h"

namespace velarn {

const char* const kTooLargeText =
    "This data file is larger than any survey (10,000,000 records or 2 GB);\n"
    "it was not read past that.";

namespace {

// Record lines are read through a 1024-character buffer: a longer line is
// read in pieces, each piece taken as a line.
constexpr std::size_t kRecordPieceChars = 1023;
// The shortest piece that parses as a record: nine one-digit numbers.
constexpr std::size_t kShortestRecordChars = 17;
// Header and calibration lines are read whole; texts beyond this are dropped
// so that a line of any length costs bounded memory. (A fixed 300-character
// buffer would break a long comment into pieces and make the file unreadable.)
constexpr std::size_t kHeaderLineChars = 64 * 1024;
constexpr std::size_t kHeaderTextStart = 15;
constexpr std::size_t kHeaderNumberStart = 14;
constexpr std::size_t kCalibrationLinesPerBlock = 9;  // where a short block shows
constexpr int kShortBlockHexChars = 64;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool Exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A scanf-like cursor: fields separated by white space, each number read
// from the start of what is left. Non-finite numbers do not parse.
class Scanner {
public:
    Scanner(const char* begin, const char* end) : p_(begin), end_(end) {}

    bool Double(double& value) {
        SkipSpace();
        const char* p = p_;
        if (p < end_ && *p == '+') {
            ++p;
            if (p < end_ && *p == '-') return false;
        }
        if (ShortDecimal(p, value)) return true;
        double v = 0;
        auto [next, ec] = std::from_chars(p, end_, v);
        if (ec != std::errc() || !std::isfinite(v)) return false;
        value = v;
        p_ = next;
        return true;
    }

    bool Unsigned(uint32_t& value) {
        SkipSpace();
        const char* p = p_;
        if (p < end_ && *p == '+') ++p;
        uint32_t v = 0;
        auto [next, ec] = std::from_chars(p, end_, v);
        if (ec != std::errc()) return false;
        value = v;
        p_ = next;
        return true;
    }

    bool Integer(int32_t& value) {
        SkipSpace();
        const char* p = p_;
        if (p < end_ && *p == '+') ++p;
        int32_t v = 0;
        auto [next, ec] = std::from_chars(p, end_, v);
        if (ec != std::errc()) return false;
        value = v;
        p_ = next;
        return true;
    }

    bool Word(const char* word) {
        SkipSpace();
        const std::size_t n = std::strlen(word);
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
        p_ += n;
        return true;
    }

private:
    // The numbers of a record line ("-0.1234", "12.500") without the general
    // conversion: at most 15 digits and 22 decimals make the digits and the
    // power of ten exact doubles, so that one division gives the correctly
    // rounded value, the very double from_chars gives. Anything else (an
    // exponent, more digits, no digit at all) is left to from_chars.
    bool ShortDecimal(const char* p, double& value) {
        static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        const bool negative = p < end_ && *p == '-';
        if (negative) ++p;
        // Unsigned, so that a long run of digits wraps harmlessly before it is
        // refused below.
        uint64_t digits = 0;
        const char* const first = p;
        for (; p < end_ && static_cast<unsigned char>(*p - '0') < 10; ++p) {
            digits = digits * 10 + static_cast<unsigned char>(*p - '0');
        }
        std::ptrdiff_t count = p - first;
        int decimals = 0;
        if (p < end_ && *p == '.') {
            const char* const point = ++p;
            for (; p < end_ && static_cast<unsigned char>(*p - '0') < 10; ++p) {
                digits = digits * 10 + static_cast<unsigned char>(*p - '0');
            }
            decimals = static_cast<int>(std::min<std::ptrdiff_t>(p - point, 22));
            count += p - point;
        }
        if (count == 0 || count > 15) return false;
        if (p < end_ && (*p == 'e' || *p == 'E' || *p == '.')) return false;
        const double magnitude = static_cast<double>(static_cast<int64_t>(digits)) / kPowers[decimals];
        value = negative ? -magnitude : magnitude;
        p_ = p;
        return true;
    }

    void SkipSpace() {
        // A local cursor: stores through p_ would be reloaded after every
        // character read (a char may alias it).
        const char* p = p_;
        while (p < end_ && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' ||
                            *p == '\r')) {
            ++p;
        }
        p_ = p;
    }

    const char* p_;
    const char* end_;
};

bool Matches(const std::string& line, std::size_t from, const char* text) {
    const std::size_t n = std::strlen(text);
    return line.size() >= from + n && line.compare(from, n, text) == 0;
}

std::string TextFrom(const std::string& line) {
    return line.size() > kHeaderTextStart ? line.substr(kHeaderTextStart) : std::string();
}

void NumberFrom(const std::string& line, double& member) {
    if (line.size() <= kHeaderNumberStart) return;
    Scanner s(line.data() + kHeaderNumberStart, line.data() + line.size());
    double v;
    if (s.Double(v)) member = v;
}

void ApplyHeaderLine(const std::string& line, SurveyHeader& h) {
    if (Matches(line, 2, "Hole")) h.holeId = TextFrom(line);
    if (Matches(line, 2, "Seri")) h.serialNo = TextFrom(line);
    if (Matches(line, 2, "Decl")) NumberFrom(line, h.declination);
    if (Matches(line, 9, "Eas")) NumberFrom(line, h.collarEast);
    if (Matches(line, 9, "Nor")) NumberFrom(line, h.collarNorth);
    if (Matches(line, 9, "Elv")) NumberFrom(line, h.collarElevation);
    if (Matches(line, 2, "Time") && line.size() > kHeaderNumberStart) {
        Scanner s(line.data() + kHeaderNumberStart, line.data() + line.size());
        uint32_t t;
        if (s.Unsigned(t)) h.time = t;
    }
    if (Matches(line, 2, "Clie")) h.client = TextFrom(line);
    if (Matches(line, 2, "Site")) h.site = TextFrom(line);
    if (Matches(line, 2, "Date")) h.date = TextFrom(line);
    if (Matches(line, 2, "Oper")) h.operator_ = TextFrom(line);
    if (Matches(line, 2, "Comm")) h.comment = TextFrom(line);
    if (Matches(line, 10, "Dip")) NumberFrom(line, h.plannedDip);
    if (Matches(line, 10, "Az.")) NumberFrom(line, h.plannedAzimuth);
}

// 0 on success; 1 when the file ends inside the header. `firstLine` receives
// the first line that is not a header line.
int ReadSurveyHeader(LineReader& in, SurveyHeader& header, std::string& firstLine) {
    header = SurveyHeader{};
    header.time = static_cast<uint32_t>(std::time(nullptr));
    std::string line;
    bool ended = false;
    while (in.NextWhole(line, kHeaderLineChars, ended)) {
        if (line.empty() || line[0] != '*') {
            firstLine = std::move(line);
            return 0;
        }
        ApplyHeaderLine(line, header);
    }
    return 1;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 0 on success; 1 on a bad hex pair or an early end of file.
int ReadCalibrationBlock(LineReader& in, const std::string& firstLine, CalibrationBytes& bytes) {
    bytes.fill(0xFF);
    std::size_t expected = kCalibrationBlockSize;
    std::size_t stored = 0;
    std::string line = firstLine;
    bool ended = true;
    for (std::size_t n = 1;; ++n) {
        // Hex digits follow the one marker character.
        const int k = static_cast<int>(line.size()) - 1;
        if (n == kCalibrationLinesPerBlock && k < kShortBlockHexChars) {
            expected = kShortCalibrationBlockSize;
        }
        for (int p = 1; p < k && stored < expected; p += 2) {
            const int hi = HexDigit(line[p]);
            const int lo = p + 1 < static_cast<int>(line.size()) ? HexDigit(line[p + 1]) : -1;
            if (hi < 0 || lo < 0) return 1;
            bytes[stored++] = static_cast<uint8_t>(hi * 16 + lo);
        }
        if (stored >= expected) return 0;
        if (!in.NextWhole(line, kHeaderLineChars, ended)) return 1;
    }
}

enum class LineForm { Record, Skipped, Bad };

// `shot` is a fresh record (all zero).
LineForm ParseRecordLine(std::string_view piece, int32_t keptSoFar, ShotRecord& shot) {
    const char* begin = piece.data();
    const char* end = begin + piece.size();
    if (!piece.empty() && piece[0] == '+') return LineForm::Skipped;
    if (!piece.empty() && piece[0] == '-') begin = piece.size() > 11 ? begin + 11 : end;

    Scanner full(begin, end);
    int taken = 0;
    double readings[7];
    int32_t edits = 0;
    if (full.Unsigned(shot.time)) {
        ++taken;
        if (full.Double(shot.depth)) {
            ++taken;
            while (taken < 9 && full.Double(readings[taken - 2])) ++taken;
            if (taken == 9 && full.Integer(edits)) {
                ++taken;
                if (full.Double(shot.azimuth)) ++taken;
            }
        }
    }
    if (taken == 11) {
        shot.azimuthEdits = static_cast<int16_t>(edits);
    } else if (taken == 9) {
        shot.azimuthEdits = 0;
        shot.azimuth = 0;
    } else if (taken == 1) {
        Scanner noDepth(begin, end);
        int values = 0;
        if (noDepth.Unsigned(shot.time) && noDepth.Word("DEPTH")) {
            values = 1;
            while (values < 8 && noDepth.Double(readings[values - 1])) ++values;
        }
        if (values != 8) return LineForm::Bad;
        shot.depth = keptSoFar + 1;
        shot.azimuthEdits = 0;
    } else {
        return LineForm::Bad;
    }
    shot.accelRaw = {readings[0], readings[1], readings[2]};
    shot.magRaw = {readings[3], readings[4], readings[5]};
    shot.tempRaw = readings[6];
    return LineForm::Record;
}

// A large shot array is touched once, front to back, while reading; huge
// pages spare most of the page faults that would otherwise dominate.
void AdviseHugePages(void* data, std::size_t bytes) {
    constexpr std::size_t kWorthIt = 8u << 20;
    if (bytes < kWorthIt) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Room for at least `count` records. The memory is asked of malloc first: the
// desktop program's operator new ends the program when it fails, and a file
// too big for this machine must only fail to open.
bool MakeRoom(std::vector<ShotRecord>& records, std::size_t count) {
    if (count <= records.capacity()) return true;
    if (count > records.max_size()) return false;
    void* probe = std::malloc(count * sizeof(ShotRecord));
    if (probe == nullptr) return false;
    std::free(probe);
    records.reserve(count);
    return true;
}

// The directory part of a path, with its separator; "" for a bare name.
std::string DirectoryOf(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string ResultCandidate(const std::string& directory, const std::string& name) {
    std::string path = directory;
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    return path + name + ".edt";
}

// Asks for a result name that does not overwrite an earlier .edt.
// nullopt when the user cancels.
std::optional<std::string> AskNewResultName(const std::string& proposal, const std::string& dataDirectory,
                                            Prompts& prompts) {
    for (;;) {
        auto answer = prompts.InputText(Message(kMsgEnterResultsName), Message(kMsgEnterNewName), proposal);
        if (!answer) return std::nullopt;
        if (answer->empty()) continue;
        const std::string name = BareFileName(*answer);
        if (name.empty()) continue;
        const std::string candidate = ResultCandidate(dataDirectory, name);
        if (!Exists(candidate)) return name;
        prompts.ShowWarning(Message(kMsgNameExists) + candidate);
    }
}

}  // namespace

std::string PathWithoutExtension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t sep = path.find_last_of("/\\");
    // Only a dot in the last path component, past its first character.
    const std::size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
    if (dot == std::string::npos || dot <= nameStart) return path;
    return path.substr(0, dot);
}

std::string LowerExtension(const std::string& path) {
    const std::string base = PathWithoutExtension(path);
    std::string ext = path.substr(base.size());
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

std::string BareFileName(const std::string& name) {
    const std::size_t sep = name.find_last_of("/\\");
    std::string file = sep == std::string::npos ? name : name.substr(sep + 1);
    file = PathWithoutExtension(file);
    if (file == "." || file == "..") return std::string();
    return file;
}

namespace {

// Steps 6 to 10 of ReadSurveyFile, on the opened file.
bool ReadSurveyContent(std::FILE* file, std::string resultName, Workspace& workspace,
                       Prompts& prompts, std::vector<ShotRecord>& shots) {
    ClearUpperVectorState();
    // 6-7. Header and calibration go into copies: a file that does not open
    // leaves the program's header and calibration as they were.
    // The lines that can be records bound their number; counted before
    // reading so that the shot array is sized once (see step 8).
    const long long bound = LineReader::CountPieces(file, kRecordPieceChars, kShortestRecordChars);
    LineReader in(file);
    SurveyHeader header;
    std::string line;
    if (ReadSurveyHeader(in, header, line) != 0) {
        prompts.ShowWarning(Message(kMsgDataFileEmpty));
        return false;
    }
    CalibrationBytes bytes;
    if (ReadCalibrationBlock(in, line, bytes) != 0) {
        prompts.ShowWarning(Message(kMsgErrorReadingCalibration));
        return false;
    }
    const ToolCalibration calibration = DecodeCalibration(bytes);

    // 8. Records, each reduced as it is read. The array is sized once from a
    // count of the lines that can be records, so it never grows by copying
    // and ends up (nearly) exact: the survey is held once, not twice, while
    // reading. When that much memory cannot be had, the array grows as the
    // records come instead, and fails only when they really do not fit.
    std::vector<ShotRecord> records;
    const auto planned = static_cast<std::size_t>(std::clamp<long long>(bound, 0, kMaxSurveyRecords));
    if (planned > 0 && MakeRoom(records, planned)) {
        AdviseHugePages(records.data(), records.capacity() * sizeof(ShotRecord));
    }
    // Each line is parsed and reduced in its place at the end of the array
    // (taken back when the line is no record), not in a copy moved there.
    bool ended = false;
    std::string_view piece;
    while (in.NextView(piece, kRecordPieceChars, ended)) {
        const int32_t kept = static_cast<int32_t>(records.size());
        if (records.size() < records.capacity() && kept < kMaxSurveyRecords) {
            ShotRecord& shot = records.emplace_back();
            const LineForm form = ParseRecordLine(piece, kept, shot);
            if (form != LineForm::Record) {
                records.pop_back();
                if (form == LineForm::Skipped) continue;
                prompts.ShowWarning(Message(kMsgErrorInDataFile));
                break;
            }
        } else {
            // No room counted for this line: parsed aside first, so that
            // only a record makes the array grow.
            ShotRecord shot;
            const LineForm form = ParseRecordLine(piece, kept, shot);
            if (form == LineForm::Skipped) continue;
            if (form == LineForm::Bad) {
                prompts.ShowWarning(Message(kMsgErrorInDataFile));
                break;
            }
            if (kept == kMaxSurveyRecords) {
                prompts.ShowWarning(kTooLargeText);
                break;
            }
            if (!MakeRoom(records, std::min<std::size_t>(records.size() * 2 + 1024, kMaxSurveyRecords))) {
                throw std::bad_alloc();
            }
            records.push_back(shot);
        }
        ShotRecord& shot = records.back();
        shot.shotId = kept;
        ReduceShot(shot, calibration, header.declination, workspace.settings);
    }

    // 9-10.
    if (records.empty()) {
        prompts.ShowWarning(Message(kMsgNoDataRecords));
        return false;
    }
    // Reading stopped early at a bad line: give the unused room back.
    if (records.size() < records.capacity() / 2) {
        std::vector<ShotRecord> exact;
        if (MakeRoom(exact, records.size())) {
            exact.assign(records.begin(), records.end());
            records.swap(exact);
        }
    }
    workspace.header = std::move(header);
    workspace.calibration = calibration;
    workspace.resultName = resultName;
    shots = std::move(records);
    return true;
}

}  // namespace

bool ReadSurveyFile(const std::string& path, Workspace& workspace, Prompts& prompts,
                    std::vector<ShotRecord>& shots, PairChoice choice) {
    shots.clear();

    // A save killed half way in the file's directory or the data directory is
    // set right first: the files chosen below are then whole.
    std::vector<std::string> directories{DirectoryOf(path).empty() ? "./" : DirectoryOf(path)};
    const std::string& data = workspace.settings.DataDirectory;
    if (!data.empty() && WithTrailingSeparator(data) != directories.front()) directories.push_back(data);
    for (const std::string& directory : directories) {
        const std::string recovered = RecoverInterruptedSaves(directory);
        if (!recovered.empty()) prompts.ShowInformation(Message(kMsgOutputFileInformation), recovered);
    }

    // 1-2. Which file of the hole, and whether the results need a new name.
    const std::string base = PathWithoutExtension(path);
    const bool pickedRaw = LowerExtension(path) == ".raw";
    const std::string rawPath = base + ".raw";
    const std::string edtPath = base + ".edt";
    const bool rawExists = Exists(rawPath);
    const bool edtExists = Exists(edtPath);
    std::string chosen = rawPath;
    bool newName = false;
    if (rawExists && edtExists) {
        bool readEdt = choice == PairChoice::Edt;
        if (choice == PairChoice::Ask) {
            // Help is not an answer: the prompts show help and ask again. One
            // that keeps answering Help gets the safe side, a new name.
            Answer answer = Answer::Help;
            for (int asked = 0; answer == Answer::Help && asked < 100; ++asked)
                answer = prompts.AskYesNoHelp(Message(pickedRaw ? kMsgRawOverEdt : kMsgEdtOverRaw));
            readEdt = answer != Answer::Yes;
        }
        if (readEdt) {
            chosen = edtPath;
            newName = true;
        }
    } else if (edtExists) {
        chosen = edtPath;
        newName = true;
    }

    // 3. Open the chosen file: a regular file only, as large as a survey.
    InputStatus status = InputStatus::Missing;
    File file(OpenInputStream(chosen, status));
    if (status == InputStatus::NotRegular) {
        prompts.ShowWarning(Message(kMsgErrorOpeningInput) + "\n" + chosen + ": " + kNotRegularFileText);
        return false;
    }
    if (!file) {
        prompts.ShowWarning(Message(kMsgErrorOpeningInput));
        return false;
    }
    struct stat st {};
    if (::fstat(::fileno(file.get()), &st) == 0 && st.st_size > kMaxSurveyFileBytes) {
        prompts.ShowWarning(kTooLargeText);
        return false;
    }

    // 4-5. The result name.
    const std::string pickedBase = BareFileName(path);
    std::string resultName = pickedBase;
    if (newName) {
        auto name = AskNewResultName(pickedBase, workspace.settings.DataDirectory, prompts);
        if (!name) return false;
        resultName = *name;
    }

    try {
        return ReadSurveyContent(file.get(), std::move(resultName), workspace, prompts, shots);
    } catch (const std::bad_alloc& e) {
        shots = std::vector<ShotRecord>();
        prompts.ShowWarning(MemoryErrorText(e.what()));
        return false;
    }
}

int CountHandEnteredAzimuths(const std::string& path) {
    InputStatus status = InputStatus::Missing;
    File file(OpenInputStream(path, status));
    if (!file) return 0;
    LineReader in(file.get());
    SurveyHeader header;
    std::string line;
    CalibrationBytes bytes;
    if (ReadSurveyHeader(in, header, line) != 0 || ReadCalibrationBlock(in, line, bytes) != 0)
        return 0;
    int count = 0;
    bool ended = false;
    std::string_view piece;
    for (int32_t kept = 0; in.NextView(piece, kRecordPieceChars, ended);) {
        ShotRecord shot;
        const LineForm form = ParseRecordLine(piece, kept, shot);
        if (form == LineForm::Bad) break;
        if (form == LineForm::Skipped) continue;
        ++kept;
        if (shot.azimuthEdits != 0) ++count;
    }
    return count;
}

bool OpenSurveyFile(const std::string& path, Workspace& workspace, Prompts& prompts,
                    const ShowSurveyFn& show, PairChoice choice) {
    std::vector<ShotRecord> shots;
    if (!ReadSurveyFile(path, workspace, prompts, shots, choice)) return false;
    if (show) show(std::move(shots));
    return true;
}

}  // namespace velarn
