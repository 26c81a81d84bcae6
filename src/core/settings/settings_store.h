#pragma once
// The settings file (velarn.ini): an INI store with the semantics of the
// Windows profile functions the program was built on.
//
// - Section and key names compare without regard to ASCII case. With a
//   section or key present more than once, the first one counts, for reads
//   and writes alike.
// - A key line is "key=value"; blanks around key and value are dropped, and a
//   value wrapped in one pair of matching quotes loses them. Lines starting
//   with ';' or '#' are comments; other lines without '=' are ignored.
// - A line ends at LF, CR LF or a lone CR; a written line takes the file's
//   own line end (the first one found).
// - A missing file, section or key yields the caller's default. Reading never
//   fails and never throws, whatever the file holds.
// - A write changes that one key at once: it reads the file as it is now on
//   disk, replaces (or inserts) that single line, and puts the new file in
//   place through a temporary file in the same directory, so every other line
//   (comments, order, unknown keys, line ends) is kept and a crash never
//   leaves half a file. The file is never rewritten from memory as a whole.
//
// Encoding: values are UTF-8 in memory. A file that is not valid UTF-8 is
// taken as Windows-1252 (as the Windows program writes it, with the degree
// sign as the single byte 0xB0) and converted on load; a write to such a file
// stores its value in Windows-1252 as long as every character fits, and
// otherwise converts the whole file to UTF-8 (all text kept). A UTF-8 byte
// order mark is skipped and kept.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velarn {

class SettingsStore {
public:
    // Opens the store on `path`; the file need not exist (reads then give the
    // defaults, and the first write creates it with its directory).
    explicit SettingsStore(std::string path);

    const std::string& Path() const { return path_; }

    // Re-reads the file from disk (reads are served from what was last loaded
    // or written).
    void Reload();

    // The stored text of the key, or `defaultValue` when it is missing.
    std::string ReadSetting(std::string_view section, std::string_view key,
                            std::string_view defaultValue) const;

    // Stores `value` for the key at once. A line break in the value is stored
    // as a blank (one key, one line). Returns false when the file could not be
    // written; the file is then as it was.
    bool WriteSetting(std::string_view section, std::string_view key, std::string_view value);

    // 0 when the stored text (or the default, when the key is missing) parses
    // as a decimal integer (C "%d" rules: blanks, a sign, digits, anything
    // after them ignored); otherwise `value` = 0 and the result is 1.
    int ReadIntSetting(std::string_view section, std::string_view key, int32_t& value,
                       int32_t defaultValue) const;

private:
    struct Entry {
        std::string section;  // as written, UTF-8
        std::string key;
        std::string value;
    };

    std::string path_;
    std::vector<Entry> entries_;  // in file order, first occurrence first
};

// Parsing helpers with the C scanf rules the settings use, independent of the
// process locale (a Qt program sets LC_NUMERIC from the environment).
// ParseDouble: "%lf" - leading blanks, optional sign, a decimal number,
// anything after it ignored. ParseInt: "%d".
bool ParseDouble(std::string_view text, double& value);
bool ParseInt(std::string_view text, int32_t& value);

// The general decimal form settings writers use: up to 15 significant digits,
// no trailing zeros ("1", "0.3048", "60000").
std::string FormatSettingNumber(double value);

// Windows-1252 <-> UTF-8. Cp1252ToUtf8 never fails (the five undefined bytes
// map to U+0081 etc. as Windows does). Utf8ToCp1252 returns false when a
// character has no Windows-1252 byte.
std::string Cp1252ToUtf8(std::string_view text);
bool Utf8ToCp1252(std::string_view text, std::string& out);
bool IsValidUtf8(std::string_view text);

}  // namespace velarn
