#include "core/settings/machine_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/results/file_replace.h"

namespace velarn {
namespace {

namespace fs = std::filesystem;

std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    }
    return true;
}

bool ValidName(std::string_view name) {
    if (name.empty() || IsBlank(name.front()) || IsBlank(name.back())) return false;
    if (name.front() == '[' || name.front() == ';' || name.front() == '#') return false;
    return name.find_first_of(std::string_view("=\r\n\0", 4)) == std::string_view::npos;
}

bool ValidValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// A readable regular file at `file`, created empty (with its parent directories) when
// missing. O_NONBLOCK keeps a FIFO planted at the path from hanging us.
bool OpenOrCreate(const fs::path& file) {
    if (file.empty()) return false;
    const fs::path dir = file.parent_path();
    if (!dir.empty()) {
        std::error_code ec;
        fs::create_directories(dir, ec);
    }
    const int fd =
        ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

// The system store is only taken when its directory is writable: a write replaces the file
// by renaming into that directory, and a store this process could read but never update
// would hide the per-user one that the same user's writes go to.
bool SystemStoreUsable(const fs::path& file) {
    if (file.empty()) return false;
    const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return false;
    return OpenOrCreate(file);
}

std::optional<std::string> ReadWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

// Lines without their LF; a CR before the LF stays on the line so that a rewrite keeps it.
struct Lines {
    std::vector<std::string> lines;
    bool endsWithNewline = false;
};

Lines SplitLines(const std::string& text) {
    Lines out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            out.lines.push_back(text.substr(start));
            return out;
        }
        out.lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    out.endsWithNewline = !text.empty();
    return out;
}

// The section name of a header line "[name]", or nullopt for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    const size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return Trim(line.substr(1, close - 1));
}

bool IsComment(std::string_view line) {
    line = Trim(line);
    return !line.empty() && (line.front() == ';' || line.front() == '#');
}

// Where the key's section starts and ends, and the line holding the value if any.
struct ValueLocation {
    std::optional<size_t> header;  // index of the first "[Software\Halvik\Velarn]" line
    size_t sectionEnd = 0;         // one past the section's last line
    std::optional<size_t> line;    // index of the value's line inside that section
    size_t equals = 0;             // position of '=' on that line
};

ValueLocation FindValue(const std::vector<std::string>& lines, std::string_view name) {
    ValueLocation at;
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto section = SectionName(lines[i]);
        if (at.header) {
            if (section) break;
            at.sectionEnd = i + 1;
            if (at.line || IsComment(lines[i])) continue;
            const size_t eq = lines[i].find('=');
            if (eq != std::string::npos &&
                SameName(Trim(std::string_view(lines[i]).substr(0, eq)), name)) {
                at.line = i;
                at.equals = eq;
            }
        } else if (section && SameName(*section, kMachineKeyName)) {
            at.header = i;
            at.sectionEnd = i + 1;
        }
    }
    return at;
}

std::string ValueOfLine(const std::string& line, size_t equals) {
    std::string value = line.substr(equals + 1);
    if (!value.empty() && value.back() == '\r') value.pop_back();
    return value;
}

// The file's text with `name` set to `value`.
std::string WithValue(const std::string& text, std::string_view name, std::string_view value) {
    Lines split = SplitLines(text);
    auto& lines = split.lines;
    const bool crlf = !lines.empty() && !lines.front().empty() && lines.front().back() == '\r';
    const std::string cr = crlf ? "\r" : "";
    const ValueLocation at = FindValue(lines, name);

    if (at.line) {
        std::string& line = lines[*at.line];
        const bool hadCr = !line.empty() && line.back() == '\r';
        line = line.substr(0, at.equals + 1) + std::string(value) + (hadCr ? "\r" : "");
    } else {
        std::string newLine = std::string(name) + "=" + std::string(value) + cr;
        if (at.header) {
            // After the section's last non-blank line, so blank separators stay between sections.
            size_t insertAt = at.sectionEnd;
            while (insertAt > *at.header + 1 && Trim(lines[insertAt - 1]).empty()) --insertAt;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(newLine));
        } else {
            lines.push_back("[" + std::string(kMachineKeyName) + "]" + cr);
            lines.push_back(std::move(newLine));
        }
        split.endsWithNewline = true;
    }

    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        if (i + 1 < lines.size() || split.endsWithNewline) out += '\n';
    }
    return out;
}

}  // namespace

MachineStoreLocations MachineStoreLocations::FromEnvironment() {
    MachineStoreLocations where;
    where.overridePath = EnvText("VELARN_MACHINE_STORE");
    where.dataHome = EnvText("XDG_DATA_HOME");
    where.home = EnvText("HOME");
    return where;
}

std::optional<MachineStore> MachineStore::Open() {
    return Open(MachineStoreLocations::FromEnvironment());
}

std::optional<MachineStore> MachineStore::Open(const MachineStoreLocations& where) {
    if (!where.overridePath.empty()) return OpenFile(where.overridePath);
    if (SystemStoreUsable(where.systemFile)) return MachineStore(where.systemFile);

    fs::path dataHome = where.dataHome;
    if (dataHome.empty() || dataHome.is_relative()) {
        // A relative XDG_DATA_HOME is invalid and must be ignored.
        if (where.home.empty()) return std::nullopt;
        dataHome = fs::path(where.home) / ".local" / "share";
    }
    return OpenFile(dataHome / "velarn" / "machine.ini");
}

std::optional<MachineStore> MachineStore::OpenFile(const fs::path& file) {
    if (!OpenOrCreate(file)) return std::nullopt;
    return MachineStore(file);
}

std::optional<std::string> MachineStore::ReadValue(std::string_view name) const {
    if (!ValidName(name)) return std::nullopt;
    const auto text = ReadWholeFile(path_);
    if (!text) return std::nullopt;
    const Lines split = SplitLines(*text);
    const ValueLocation at = FindValue(split.lines, name);
    if (!at.line) return std::nullopt;
    return ValueOfLine(split.lines[*at.line], at.equals);
}

MachineStoreStatus MachineStore::WriteValue(std::string_view name, std::string_view value) const {
    if (!ValidName(name) || !ValidValue(value)) return MachineStoreStatus::InvalidArgument;

    // Write through a symbolic link to its target, so the link itself stays.
    std::error_code ec;
    fs::path target = path_;
    if (fs::is_symlink(path_, ec)) {
        target = fs::canonical(path_, ec);
        if (ec) return MachineStoreStatus::WriteFailed;
    }
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();

    // Read-modify-write under the lock, or two writers could each drop the other's value.
    DirectoryLock lock(dir);
    if (!lock.Held()) return MachineStoreStatus::WriteFailed;

    std::string current;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return MachineStoreStatus::WriteFailed;
        auto text = ReadWholeFile(target);
        if (!text) return MachineStoreStatus::WriteFailed;
        current = std::move(*text);
    }
    const std::string updated = WithValue(current, name, value);

    if (!ReplaceFileContents(target, updated)) return MachineStoreStatus::WriteFailed;
    lock.SyncDirectory();
    return MachineStoreStatus::Ok;
}

MachineStoreStatus ReadMachineValue(std::string_view name, std::string& value) {
    const auto store = MachineStore::Open();
    if (!store) return MachineStoreStatus::CannotOpen;
    auto read = store->ReadValue(name);
    if (!read) return MachineStoreStatus::NotFound;
    value = std::move(*read);
    return MachineStoreStatus::Ok;
}

MachineStoreStatus WriteMachineValue(std::string_view name, std::string_view value) {
    const auto store = MachineStore::Open();
    if (!store) return MachineStoreStatus::CannotOpen;
    return store->WriteValue(name, value);
}

}  // namespace velarn
