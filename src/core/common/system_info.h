#pragma once
// The machine facts the about box shows: the build's version as four
// numbers, physical memory in kBytes, the memory load in percent, and the
// system line. The text builders are pure; the readers look at this machine
// (/proc/meminfo, uname, os-release).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velarn {

// "a.b.c.d" from a version text of up to four dot-separated numbers, missing
// parts as 0 ("0.1.0" gives "0.1.0.0"). Empty text gives empty text.
std::string FourPartVersion(std::string_view version);
// The version of this build in that form.
std::string BuildVersion();

struct MemoryStatus {
    uint64_t totalBytes = 0;
    uint64_t availableBytes = 0;
};
// MemTotal and MemAvailable (MemFree when the kernel is too old to give
// MemAvailable) of a /proc/meminfo text; nullopt without MemTotal.
std::optional<MemoryStatus> ParseMemInfo(std::string_view text);
std::optional<MemoryStatus> ReadMemoryStatus();
// The share of physical memory in use, 0 to 100.
int MemoryLoadPercent(const MemoryStatus& status);

// Bytes / 1024 with the thousands grouped by `separator`, then " kBytes"
// ("524,288 kBytes").
std::string PhysicalMemoryText(uint64_t totalBytes, std::string_view separator = ",");
// "37 %".
std::string MemoryLoadText(int percent);

// PRETTY_NAME of an os-release text (quotes removed), else NAME, else "".
std::string OsReleaseName(std::string_view osRelease);
// "<system> Version <major>.<minor> (Build <release>: <distribution>)" from
// uname's system name and release ("Linux", "6.1.0-18-amd64") and the
// distribution's name. Empty when the release gives no version number.
std::string SystemVersionText(std::string_view systemName, std::string_view release,
                              std::string_view distribution);
// That line for this machine; empty when uname fails.
std::string ReadSystemVersionText();

}  // namespace velarn
