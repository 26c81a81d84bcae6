// The about box's facts as text: version, memory, memory load, system line.

#include "core/common/system_info.h"

#include <gtest/gtest.h>

namespace velarn {
namespace {

// Checks the functions that turn version, memory and system facts into text, mostly on fixed input
// so that the expected strings are exact. The parsers take file contents as text, which lets the
// tests feed them made-up ones; the few calls that read the running machine are checked only for
// shape and range.
TEST(SystemInfo, VersionHasFourNumbers) {
    EXPECT_EQ(FourPartVersion("2.1.0.57"), "2.1.0.57");
    EXPECT_EQ(FourPartVersion("0.1.0"), "0.1.0.0");
    EXPECT_EQ(FourPartVersion("3"), "3.0.0.0");
    EXPECT_EQ(FourPartVersion(""), "");
    EXPECT_EQ(BuildVersion(), FourPartVersion(VELARN_VERSION));
}

TEST(SystemInfo, PhysicalMemoryInKilobytesWithSeparators) {
    // Bytes are divided by 1024 before grouping: 512 * 1024 * 1024 bytes are 524,288 kBytes. The
    // second argument replaces the comma as separator.
    EXPECT_EQ(PhysicalMemoryText(512ull * 1024 * 1024), "524,288 kBytes");
    EXPECT_EQ(PhysicalMemoryText(16ull * 1024 * 1024 * 1024, "."), "16.777.216 kBytes");
    EXPECT_EQ(PhysicalMemoryText(999 * 1024), "999 kBytes");
    EXPECT_EQ(PhysicalMemoryText(0), "0 kBytes");
}

TEST(SystemInfo, MemoryLoadIsANumberABlankAndAPercentSign) {
    EXPECT_EQ(MemoryLoadText(5), "5 %");
    EXPECT_EQ(MemoryLoadText(100), "100 %");
}

TEST(SystemInfo, MemInfoGivesTotalAndLoad) {
    const char* text =
        "MemTotal:        8000000 kB\n"
        "MemFree:          500000 kB\n"
        "MemAvailable:    2000000 kB\n"
        "Buffers:          100000 kB\n";
    auto status = ParseMemInfo(text);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->totalBytes, 8000000ull * 1024);
    EXPECT_EQ(status->availableBytes, 2000000ull * 1024);
    // The load is the share that isn't available: (8000000 - 2000000) / 8000000 is 75 %. Counting
    // from MemFree would give about 94.
    EXPECT_EQ(MemoryLoadPercent(*status), 75);
}

TEST(SystemInfo, MemInfoWithoutAvailableUsesFree) {
    auto status = ParseMemInfo("MemTotal: 1000 kB\nMemFree: 950 kB\n");
    ASSERT_TRUE(status);
    EXPECT_EQ(MemoryLoadPercent(*status), 5);
    // Without a total there is no result at all, and a status with a zero total gives a load of 0
    // instead of a division by zero.
    EXPECT_FALSE(ParseMemInfo("MemFree: 10 kB\n"));
    EXPECT_EQ(MemoryLoadPercent(MemoryStatus{}), 0);
}

TEST(SystemInfo, ThisMachineHasMemory) {
    auto status = ReadMemoryStatus();
    ASSERT_TRUE(status);
    EXPECT_GT(status->totalBytes, 0u);
    const int load = MemoryLoadPercent(*status);
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
}

TEST(SystemInfo, OsReleaseNamePrefersThePrettyName) {
    EXPECT_EQ(OsReleaseName("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
                            "(bookworm)\"\nID=debian\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(OsReleaseName("NAME=Alpine\n"), "Alpine");
    EXPECT_EQ(OsReleaseName(""), "");
}

TEST(SystemInfo, SystemLineInTheVersionBuildShape) {
    EXPECT_EQ(SystemVersionText("Linux", "6.1.0-18-amd64", "Debian GNU/Linux 12 (bookworm)"),
              "Linux Version 6.1 (Build 6.1.0-18-amd64: Debian GNU/Linux 12 (bookworm))");
    EXPECT_EQ(SystemVersionText("", "5", ""), "?? Version 5.0 (Build 5: )");
    EXPECT_EQ(SystemVersionText("Linux", "unknown", "x"), "");
    EXPECT_NE(ReadSystemVersionText().find(" Version "), std::string::npos);
}

}  // namespace
}  // namespace velarn
