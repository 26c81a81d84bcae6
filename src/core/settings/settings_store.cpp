/*
 * Keeps an INI file in step with a list of entries held in memory, and carries the text conversion
 * and number parsing that this needs. Loading reads the raw bytes, decides between UTF-8 and
 * Windows-1252, splits the text into lines and keeps the keys found in the first section of each
 * name. Lookups are answered from that list without touching the disk. A write goes back to the
 * file under a directory lock, edits one line in the file's own encoding, replaces the file and
 * then reloads the list. Both paths share the same line splitter and line parser, so they agree on
 * which line holds a key.
 */
#include "core/settings/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/probe/input_file.h"
#include "core/results/file_replace.h"

namespace velarn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Leaves out '\n', since lines are split before they are trimmed; ParseDouble and ParseInt, which
// can be given any text, test for it themselves.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// Returns a view into the caller's text, so the result is valid only as long as that text.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds ASCII letters only: "Port" equals "PORT", while accented letters must match byte for byte.
// This keeps the comparison independent of the locale.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

// Windows-1252 bytes 0x80 to 0x9F; the five holes map to the C1 control of
// the same number, as the Windows conversion does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Puts the high bits in the lead byte and six bits in each following byte. The degree sign U+00B0
// takes the two-byte branch: 0xC0 | 2 gives 0xC2, and 0x80 | 0x30 gives 0xB0.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at `i`; false for a malformed one.
bool DecodeUtf8(std::string_view s, std::size_t& i, char32_t& cp) {
    // The caller must pass `i` inside the text. `i` moves past the sequence only on success; on
    // failure it stays put, though `cp` may already hold a partial value.
    const auto b0 = static_cast<unsigned char>(s[i]);
    int extra = 0;
    // The smallest code point that needs this many bytes. Without it, overlong forms would pass:
    // C0 80 decodes to 0, which is below 0x80 and so is refused.
    char32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return false;
    }
    // A sequence cut off by the end of the text is malformed; this test also keeps the loop below
    // from reading past the end.
    if (i + extra >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Besides overlong forms, values above U+10FFFF and the UTF-16 surrogates D800 to DFFF are not
    // valid in UTF-8.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
    return true;
}

enum class Encoding { Utf8, Cp1252 };

struct RawFile {
    bool exists = false;
    bool bom = false;
    Encoding encoding = Encoding::Utf8;
    std::string text;  // without the byte order mark, in the file's own encoding
};

// Loads the whole file without converting it, because WriteSetting has to put untouched lines back
// byte for byte. A file that cannot be opened gives empty text with `exists` false.
RawFile ReadRaw(const std::string& path) {
    RawFile raw;
    // A settings path that names a FIFO or a device reads as a missing file:
    // reading it could block or never end.
    InputStatus status = InputStatus::Missing;
    std::FILE* file = OpenInputStream(path, status);
    if (file == nullptr) return raw;
    raw.exists = true;
    char buffer[1 << 14];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) raw.text.append(buffer, got);
    std::fclose(file);
    // With fewer than three bytes of text this compares only what is there, finds a difference and
    // leaves the text alone.
    if (raw.text.compare(0, kUtf8Bom.size(), kUtf8Bom) == 0) {
        raw.bom = true;
        raw.text.erase(0, kUtf8Bom.size());
    }
    // Plain ASCII counts as UTF-8, so the first accented character written to such a file is
    // stored as UTF-8. A single byte sequence that is not valid UTF-8 makes the whole file count
    // as Windows-1252.
    if (!IsValidUtf8(raw.text)) raw.encoding = Encoding::Cp1252;
    return raw;
}

// One line of the file; `end` is its line end as found ("\r\n", "\n", a lone
// "\r" as old Mac editors write, or empty for a last line without one). The
// reader and the writer split alike, so a key the writer finds is a key the
// reader sees.
struct Line {
    std::string text;
    std::string end;
};

// Joining `text` and `end` of the lines in order gives back the input exactly, which WriteSetting
// relies on. A final line end adds no empty line: "a\r\nb\n" gives two lines, "a" and "b".
std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t cut = text.find_first_of("\r\n", pos);
        Line line;
        if (cut == std::string::npos) {
            line.text = text.substr(pos);
            pos = text.size();
        } else {
            line.text = text.substr(pos, cut - pos);
            // CR LF must be taken as one end; treated as a lone CR, the LF would show up as an
            // extra empty line.
            const bool crlf = text[cut] == '\r' && cut + 1 < text.size() && text[cut + 1] == '\n';
            line.end = crlf ? "\r\n" : std::string(1, text[cut]);
            pos = cut + line.end.size();
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

enum class LineKind { Other, Section, Key };

// The views point into the line given to ParseLine, so that string must outlive the result.
struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string_view name;   // section or key
    std::string_view value;  // key lines
};

// `line` is UTF-8.
ParsedLine ParseLine(std::string_view line) {
    ParsedLine parsed;
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '#') return parsed;
    if (t.front() == '[') {
        t.remove_prefix(1);
        // A header without its closing bracket still opens a section, with the rest of the line as
        // its name; text after the bracket is ignored.
        std::size_t close = t.find(']');
        parsed.kind = LineKind::Section;
        parsed.name = Trim(close == std::string_view::npos ? t : t.substr(0, close));
        return parsed;
    }
    // The first '=' separates, so "a=b=c" is key "a" with value "b=c".
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return parsed;
    parsed.kind = LineKind::Key;
    parsed.name = Trim(t.substr(0, eq));
    std::string_view v = Trim(t.substr(eq + 1));
    // The size test keeps a lone quote character as a value of its own. Blanks inside the quotes
    // survive, since trimming happens before the quotes are removed.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    parsed.value = v;
    return parsed;
}

std::string ToUtf8(std::string_view text, Encoding encoding) {
    return encoding == Encoding::Utf8 ? std::string(text) : Cp1252ToUtf8(text);
}

}  // namespace

// ASCII bytes are passed over directly; other bytes go through DecodeUtf8, and the first malformed
// sequence settles the answer. Empty text is valid.
bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    char32_t cp = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        if (!DecodeUtf8(text, i, cp)) return false;
    }
    return true;
}

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else if (b < 0xA0) {
            AppendUtf8(out, kCp1252High[b - 0x80]);
        } else {
            // From 0xA0 up, the Windows-1252 byte and the Unicode code point have the same number.
            AppendUtf8(out, b);
        }
    }
    return out;
}

// Replaces what `out` held. On failure `out` contains the part converted so far and must not be
// used.
bool Utf8ToCp1252(std::string_view text, std::string& out) {
    out.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        if (!DecodeUtf8(text, i, cp)) return false;
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        bool found = false;
        // Searches the table backwards, from code point to byte: U+20AC is at index 0 and becomes
        // 0x80. U+0081 has an entry and converts, while U+0080 has none and makes the conversion
        // fail.
        for (std::size_t k = 0; k < kCp1252High.size(); ++k) {
            if (kCp1252High[k] == cp) {
                out.push_back(static_cast<char>(0x80 + k));
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

// `value` is assigned only on success, so callers can preload it with a fallback.
bool ParseDouble(std::string_view text, double& value) {
    std::size_t i = 0;
    while (i < text.size() && (IsBlank(text[i]) || text[i] == '\n')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The sign was consumed by hand because from_chars takes no '+'. It does take a '-', so
    // without this test "+-5" would be read as a number.
    if (i >= text.size() || text[i] == '+' || text[i] == '-') return false;
    double parsed = 0;
    auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), parsed,
                                     std::chars_format::general);
    // Covers text with no number as well as one out of range for a double, such as "1e999".
    if (ec != std::errc()) return false;
    value = negative ? -parsed : parsed;
    return true;
}

bool ParseInt(std::string_view text, int32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && (IsBlank(text[i]) || text[i] == '\n')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Requires a digit right after the optional sign; otherwise from_chars would accept the second
    // minus in "--5".
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    // Parsed in 64 bits so that -2147483648 works: its digits alone exceed the largest int32_t,
    // and the range is checked only after the sign is applied.
    int64_t parsed = 0;
    auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), parsed);
    if (ec != std::errc()) return false;
    if (negative) parsed = -parsed;
    if (parsed < INT32_MIN || parsed > INT32_MAX) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

// Fifteen digits hide binary rounding noise: 0.30000000000000004 is written as "0.3". Very large
// or small values get an exponent, as in "1e+15", which ParseDouble reads back.
std::string FormatSettingNumber(double value) {
    char buffer[64];
    auto [ptr, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    if (ec != std::errc()) return "0";
    return std::string(buffer, ptr);
}

SettingsStore::SettingsStore(std::string path) : path_(std::move(path)) {
    Reload();
}

// Rebuilds the list from nothing, so a file that has vanished leaves the store empty and lookups
// return their defaults.
void SettingsStore::Reload() {
    entries_.clear();
    RawFile raw = ReadRaw(path_);
    if (!raw.exists) return;
    std::string text = ToUtf8(raw.text, raw.encoding);
    std::vector<std::string> seenSections;  // lower-case names already met
    std::string section;
    // Starts false, so keys ahead of the first section header are dropped. It turns false again
    // under a repeated header: with "[a]", "[b]", "[A]", the keys below "[A]" are not kept.
    bool active = false;  // inside the first occurrence of a section
    for (const Line& line : SplitLines(text)) {
        ParsedLine parsed = ParseLine(line.text);
        if (parsed.kind == LineKind::Section) {
            std::string lower;
            for (char c : parsed.name) lower.push_back(AsciiLower(c));
            active = true;
            for (const auto& seen : seenSections) {
                if (seen == lower) active = false;
            }
            if (active) seenSections.push_back(lower);
            section = std::string(parsed.name);
        } else if (parsed.kind == LineKind::Key && active) {
            entries_.push_back({section, std::string(parsed.name), std::string(parsed.value)});
        }
    }
}

// Takes the first match in file order. A key that is present with an empty value returns empty
// text, not the default.
std::string SettingsStore::ReadSetting(std::string_view section, std::string_view key,
                                       std::string_view defaultValue) const {
    for (const auto& entry : entries_) {
        if (SameName(entry.section, section) && SameName(entry.key, key)) return entry.value;
    }
    return std::string(defaultValue);
}

int SettingsStore::ReadIntSetting(std::string_view section, std::string_view key, int32_t& value,
                                  int32_t defaultValue) const {
    // The default travels as text through the same parser, so a missing key gives the default and
    // result 0. A stored "abc" gives 0 and result 1, not the default.
    std::string text = ReadSetting(section, key, std::to_string(defaultValue));
    int32_t parsed = 0;
    if (ParseInt(text, parsed)) {
        value = parsed;
        return 0;
    }
    value = 0;
    return 1;
}

bool SettingsStore::WriteSetting(std::string_view section, std::string_view key,
                                 std::string_view value) {
    std::string cleanValue(value);
    for (char& c : cleanValue) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    fs::path target(path_);
    std::error_code ec;
    // Replacing the link's own path would put a plain file where the link was, so the file it
    // points to is edited instead. If the link cannot be resolved, the path is used as given.
    if (fs::is_symlink(target, ec)) {
        fs::path resolved = fs::canonical(target, ec);
        if (!ec) target = resolved;
    }
    // Writers in other processes (the desktop program, velarn-cli) change
    // other keys of the same file: one read-change-replace at a time.
    if (!target.parent_path().empty()) fs::create_directories(target.parent_path(), ec);
    const DirectoryLock lock(target.parent_path());
    // Must come after the lock is taken: a copy read earlier could lack another process's change
    // and would then overwrite it.
    RawFile raw = ReadRaw(target.string());
    std::vector<Line> lines = SplitLines(raw.text);
    std::string newline = "\n";
    for (const auto& line : lines) {
        if (!line.end.empty()) {
            newline = line.end;
            break;
        }
    }

    // Find the first section of that name and, inside it, the key's line and
    // the last line that belongs to the section's content.
    long sectionLine = -1, keyLine = -1, lastContent = -1;
    std::string keyAsWritten;
    bool inTarget = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string utf8 = ToUtf8(lines[i].text, raw.encoding);
        ParsedLine parsed = ParseLine(utf8);
        if (parsed.kind == LineKind::Section) {
            // The next header of whatever name ends the search, since keys below it are outside
            // the first matching section.
            if (inTarget) break;
            if (sectionLine < 0 && SameName(parsed.name, section)) {
                inTarget = true;
                sectionLine = lastContent = static_cast<long>(i);
            }
            continue;
        }
        if (!inTarget) continue;
        // Blank lines do not count, so a new key lands ahead of the gap before the next section.
        // With "[a]", "x=1", an empty line and "[b]", the last content is index 1 and the key goes
        // in at index 2.
        if (!Trim(utf8).empty()) lastContent = static_cast<long>(i);
        if (parsed.kind == LineKind::Key && SameName(parsed.name, key)) {
            keyLine = static_cast<long>(i);
            // Copied because `parsed` points into `utf8`, which ends with this pass. The file's
            // spelling of the key is kept, whatever case the caller used.
            keyAsWritten = std::string(parsed.name);
            break;
        }
    }

    // New lines in UTF-8; converted below when the file is Windows-1252.
    std::vector<std::pair<std::size_t, std::string>> inserts;  // before index
    std::string replacement;
    if (keyLine >= 0) {
        // The line is rebuilt whole, so blanks around the old key and '=' go: "  Port = 1" becomes
        // "Port=2".
        replacement = keyAsWritten + "=" + cleanValue;
    } else if (sectionLine >= 0) {
        inserts.emplace_back(static_cast<std::size_t>(lastContent + 1),
                             std::string(key) + "=" + cleanValue);
    } else {
        // Sets a new section off with an empty line, unless the file is empty or already ends in a
        // blank line.
        if (!lines.empty() && !Trim(lines.back().text).empty()) {
            inserts.emplace_back(lines.size(), std::string());
        }
        inserts.emplace_back(lines.size(), "[" + std::string(section) + "]");
        inserts.emplace_back(lines.size(), std::string(key) + "=" + cleanValue);
    }

    Encoding encoding = raw.encoding;
    // Captures `encoding` by reference, so after the switch to UTF-8 below the same lambda copies
    // text unchanged.
    auto encode = [&](const std::string& utf8, std::string& out) {
        if (encoding == Encoding::Utf8) {
            out = utf8;
            return true;
        }
        return Utf8ToCp1252(utf8, out);
    };
    // A trial run over all new text before output starts, because old and new lines must end up in
    // one encoding.
    bool fits = true;
    std::string scratch;
    if (keyLine >= 0) fits = encode(replacement, scratch);
    for (const auto& insert : inserts) fits = fits && encode(insert.second, scratch);
    if (!fits) {
        // Keep every character: the file becomes UTF-8 as a whole.
        for (auto& line : lines) line.text = Cp1252ToUtf8(line.text);
        encoding = Encoding::Utf8;
    }

    std::string out;
    out.reserve(raw.text.size() + 64);
    if (raw.bom) out += kUtf8Bom;
    std::size_t next = 0;
    // Relies on `inserts` being in ascending index order. Entries with the same index come out in
    // the order added: empty line, section header, key.
    auto emitInsertsBefore = [&](std::size_t index) {
        while (next < inserts.size() && inserts[next].first == index) {
            std::string encoded;
            encode(inserts[next].second, encoded);
            out += encoded;
            out += newline;
            ++next;
        }
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        emitInsertsBefore(i);
        if (static_cast<long>(i) == keyLine) {
            std::string encoded;
            encode(replacement, encoded);
            out += encoded;
        } else {
            out += lines[i].text;
        }
        // A last line without its end gets one when something follows it.
        if (lines[i].end.empty() && i + 1 == lines.size() && next < inserts.size()) {
            out += newline;
        } else {
            out += lines[i].end;
        }
    }
    emitInsertsBefore(lines.size());

    // On failure the list in memory is left as last loaded.
    if (!ReplaceFileContents(target, out)) return false;
    Reload();
    return true;
}

}  // namespace velarn
