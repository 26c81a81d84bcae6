/*
 * Gathers version, memory and system facts and turns them into display text. The Read functions
 * fetch raw text from the machine and hand it to parsers that work on any string, so the parsing
 * can be exercised without the real files. TakeNumber is the shared number reader: it consumes
 * digits from the front of a view, and its callers decide what a missing number means. Failures
 * surface as nullopt or empty text, not as exceptions thrown by this code.
 */
#include "core/common/system_info.h"

#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace velarn {

namespace {

// Leading decimal digits of `text` as a number; `text` moves past them.
std::optional<uint64_t> TakeNumber(std::string_view& text) {
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Without leading digits, or when the number overflows 64 bits, `text` is left where it was.
    // Blanks and signs are not skipped.
    if (ec != std::errc()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(ptr - text.data()));
    return value;
}

std::string ReadWholeFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    // Copies until end of file instead of asking for the size first, because /proc files report a
    // size of zero.
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string FourPartVersion(std::string_view version) {
    if (version.empty()) return {};
    uint64_t parts[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && !version.empty(); ++i) {
        if (i > 0) {
            if (version.front() != '.') break;
            version.remove_prefix(1);
        }
        std::optional<uint64_t> number = TakeNumber(version);
        if (!number) break;
        parts[i] = *number;
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
           std::to_string(parts[2]) + "." + std::to_string(parts[3]);
}

std::string BuildVersion() {
    return FourPartVersion(VELARN_VERSION);
}

std::optional<MemoryStatus> ParseMemInfo(std::string_view text) {
    std::optional<uint64_t> total, available, free;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a final newline, `end` is npos and end + 1 would wrap to 0, so the loop would
        // never finish; the whole rest is removed instead.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        // TakeNumber does not skip the padding blanks, hence the loop above. The figures are in
        // units of 1024 bytes.
        std::optional<uint64_t> kb = TakeNumber(value);
        if (!kb) continue;
        if (key == "MemTotal") total = *kb * 1024;
        if (key == "MemAvailable") available = *kb * 1024;
        if (key == "MemFree") free = *kb * 1024;
    }
    if (!total) return std::nullopt;
    MemoryStatus status;
    status.totalBytes = *total;
    status.availableBytes = available ? *available : free.value_or(0);
    // Keeps available at or below total, so the used share cannot go negative.
    if (status.availableBytes > status.totalBytes) status.availableBytes = status.totalBytes;
    return status;
}

std::optional<MemoryStatus> ReadMemoryStatus() {
    return ParseMemInfo(ReadWholeFile("/proc/meminfo"));
}

int MemoryLoadPercent(const MemoryStatus& status) {
    if (status.totalBytes == 0) return 0;
    const uint64_t used = status.totalBytes - std::min(status.availableBytes, status.totalBytes);
    // Adding half the total rounds to nearest: 375 used of 1000 gives (37500 + 500) / 1000 = 38.
    return static_cast<int>((used * 100 + status.totalBytes / 2) / status.totalBytes);
}

std::string PhysicalMemoryText(uint64_t totalBytes, std::string_view separator) {
    const std::string digits = std::to_string(totalBytes / 1024);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in wherever a multiple of three digits remains: in "524288" that is at
        // i = 3.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += separator;
        grouped += digits[i];
    }
    return grouped + " kBytes";
}

std::string MemoryLoadText(int percent) {
    return std::to_string(percent) + " %";
}

std::string OsReleaseName(std::string_view osRelease) {
    std::string pretty, name;
    while (!osRelease.empty()) {
        const std::size_t end = osRelease.find('\n');
        std::string_view line = osRelease.substr(0, end);
        osRelease.remove_prefix(end == std::string_view::npos ? osRelease.size() : end + 1);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view value = line.substr(eq + 1);
        // The carriage return must go before the quote check, or the closing quote would not be
        // the last character.
        if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
        // Requiring two characters keeps a lone quote from counting as both opening and closing.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        const std::string_view key = line.substr(0, eq);
        if (key == "PRETTY_NAME") pretty = value;
        if (key == "NAME") name = value;
    }
    return pretty.empty() ? name : pretty;
}

std::string SystemVersionText(std::string_view systemName, std::string_view release,
                              std::string_view distribution) {
    std::string_view rest = release;
    std::optional<uint64_t> major = TakeNumber(rest);
    if (!major) return {};
    uint64_t minor = 0;
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        // "6.1.0-18-amd64" gives major 6 and minor 1; a release with no readable minor, such as
        // "6-test", gives 0.
        minor = TakeNumber(rest).value_or(0);
    }
    std::string text(systemName.empty() ? std::string_view("??") : systemName);
    text += " Version " + std::to_string(*major) + "." + std::to_string(minor);
    text += " (Build ";
    text += release;
    text += ": ";
    text += distribution;
    text += ")";
    return text;
}

std::string ReadSystemVersionText() {
    utsname names{};
    if (::uname(&names) != 0) return {};
    std::string osRelease = ReadWholeFile("/etc/os-release");
    // The standard fallback location; if neither file yields text, the line is still built, with
    // an empty distribution name.
    if (osRelease.empty()) osRelease = ReadWholeFile("/usr/lib/os-release");
    return SystemVersionText(names.sysname, names.release, OsReleaseName(osRelease));
}

}  // namespace velarn
