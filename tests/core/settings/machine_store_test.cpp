/*
 * Exercises a store that keeps named values as lines of one section in an ini-style text file. The
 * fixture gives each test a fresh directory and opens a store at an explicit path; the edit cases
 * seed a file, write one value and compare the whole file byte for byte. The place cases go
 * through Open instead, which picks the path from a set of candidate locations, and the last test
 * reaches the store through an environment variable and the one-shot helpers. A missing value and
 * a store that does not open are checked as separate outcomes.
 */
#include "core/settings/machine_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velarn {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

class MachineStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in pattern in place, so dir_ is set after the call. If
        // it fails, the fatal assertion keeps the test body from running.
        std::string pattern = (fs::temp_directory_path() / "machine_store_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    MachineStore OpenAt(const fs::path& file) {
        auto store = MachineStore::OpenFile(file);
        EXPECT_TRUE(store.has_value()) << file;
        return *store;
    }
    fs::path dir_;
};

// Opening makes the missing parents a and b and a file of zero bytes; the section header comes
// with the first write.
TEST_F(MachineStoreTest, OpenCreatesAnEmptyStoreWithItsDirectories) {
    const fs::path file = dir_ / "a" / "b" / "machine.ini";
    const MachineStore store = OpenAt(file);
    EXPECT_EQ(store.Path(), file);
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_EQ(store.ReadValue(kSyncDatapathValue), std::nullopt);
}

// Three paths that cannot become a file: one below a plain file, one that is a directory, and an
// empty one.
TEST_F(MachineStoreTest, StoreThatCannotBeCreatedDoesNotOpen) {
    WriteFile(dir_ / "plain", "x");
    fs::create_directory(dir_ / "folder");
    EXPECT_FALSE(MachineStore::OpenFile(dir_ / "plain" / "machine.ini").has_value());
    EXPECT_FALSE(MachineStore::OpenFile(dir_ / "folder").has_value());
    EXPECT_FALSE(MachineStore::OpenFile("").has_value());
}

// The writes go to one name in turn, so a remnant of the previous value would show in the next
// read. The empty string must come back as a present value, unlike the nullopt for a name that was
// not written.
TEST_F(MachineStoreTest, ValuesRoundTripExactlyAndNamesIgnoreCase) {
    const MachineStore store = OpenAt(dir_ / "machine.ini");
    const std::vector<std::string> values = {"C:\\Data\\",
                                             "/srv/survey/",
                                             "",
                                             "  leading and trailing  ",
                                             "a=b=c",
                                             "[not a section]",
                                             "; not a comment",
                                             std::string(4000, 'x')};
    for (const std::string& value : values) {
        ASSERT_EQ(store.WriteValue(kDatapathValue, value), MachineStoreStatus::Ok);
        EXPECT_EQ(store.ReadValue("DATAPATH"), value);
        EXPECT_EQ(store.ReadValue("datapath"), value);
    }
    EXPECT_EQ(store.ReadValue(kSyncDatapathValue), std::nullopt);
}

struct EditCase {
    const char* name;
    std::string before;
    std::string valueName;
    std::string value;
    std::string after;
};

// WithParamInterface adds the parameter alone; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class MachineStoreEditTest : public MachineStoreTest,
                             public ::testing::WithParamInterface<EditCase> {};

TEST_P(MachineStoreEditTest, WriteChangesOneLineAndKeepsTheRest) {
    const EditCase& c = GetParam();
    const fs::path file = dir_ / "machine.ini";
    // Seeded before opening, so the test also shows that opening keeps an existing file's
    // contents.
    WriteFile(file, c.before);
    const MachineStore store = OpenAt(file);
    ASSERT_EQ(store.WriteValue(c.valueName, c.value), MachineStoreStatus::Ok);
    EXPECT_EQ(ReadFile(file), c.after);
    EXPECT_EQ(store.ReadValue(c.valueName), c.value);
}

// The section is matched without regard to case or blanks inside the brackets, and the first match
// is the one changed. An existing key keeps its place and spelling: writing SyncDatapath alters
// the line syncdatapath=old. A new key goes after the section's last line that is not blank, so in
// the [later] case it lands above the two blank lines. Added lines take the file's own line end,
// and a missing final line break is supplied when a new line must follow, but not when the last
// line is just replaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, MachineStoreEditTest,
    ::testing::Values(
        EditCase{"EmptyFile", "", "Datapath", "/srv/",
                 "[Software\\Halvik\\Velarn]\nDatapath=/srv/\n"},
        EditCase{"ReplacesInPlaceKeepingNameSpellingAndNeighbours",
                 "; written by hand\n[Software\\Halvik\\Velarn]\nsyncdatapath=old\n"
                 "Other=1\nDatapath=D:\\x\\\n",
                 "SyncDatapath", "C:\\Sync\\",
                 "; written by hand\n[Software\\Halvik\\Velarn]\nsyncdatapath=C:\\Sync\\\n"
                 "Other=1\nDatapath=D:\\x\\\n"},
        EditCase{"SameNameInAnotherSectionIsNotTouched",
                 "[other]\nDatapath=keep\n\n[Software\\Halvik\\Velarn]\nDatapath=old\n", "Datapath",
                 "new", "[other]\nDatapath=keep\n\n[Software\\Halvik\\Velarn]\nDatapath=new\n"},
        EditCase{
            "NewValueGoesAtTheEndOfItsSectionBeforeBlankLines",
            "[ software\\halvik\\velarn ]\nDatapath=/a/\n\n\n[later]\nk=v\n", "SyncDatapath", "/b/",
            "[ software\\halvik\\velarn ]\nDatapath=/a/\nSyncDatapath=/b/\n\n\n[later]\nk=v\n"},
        EditCase{"CommentedOutValueStays", "[Software\\Halvik\\Velarn]\n;Datapath=/old/\n",
                 "Datapath", "/new/",
                 "[Software\\Halvik\\Velarn]\n;Datapath=/old/\nDatapath=/new/\n"},
        EditCase{
            "OnlyTheFirstOfTwoSectionsIsUsed",
            "[Software\\Halvik\\Velarn]\nDatapath=1\n[Software\\Halvik\\Velarn]\nDatapath=2\n",
            "Datapath", "3",
            "[Software\\Halvik\\Velarn]\nDatapath=3\n[Software\\Halvik\\Velarn]\nDatapath=2\n"},
        EditCase{"CrLfFileKeepsCrLf", "[Software\\Halvik\\Velarn]\r\nDatapath=a\r\n", "Datapath",
                 "b", "[Software\\Halvik\\Velarn]\r\nDatapath=b\r\n"},
        EditCase{"CrLfFileGetsCrLfLines", "[x]\r\nk=v\r\n", "Datapath", "b",
                 "[x]\r\nk=v\r\n[Software\\Halvik\\Velarn]\r\nDatapath=b\r\n"},
        EditCase{"LastLineWithoutLineBreak", "[x]\nk=v", "Datapath", "b",
                 "[x]\nk=v\n[Software\\Halvik\\Velarn]\nDatapath=b\n"},
        EditCase{"ReplacedLastLineKeepsItsMissingLineBreak",
                 "[Software\\Halvik\\Velarn]\nDatapath=a", "Datapath", "bb",
                 "[Software\\Halvik\\Velarn]\nDatapath=bb"}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

// Blanks around the name are dropped, but the value keeps its second '=' and its trailing blank
// and loses just the CR. Other stands in the next section and is not found.
TEST_F(MachineStoreTest, ReadTakesTheTextAfterTheFirstEqualsSign) {
    const fs::path file = dir_ / "machine.ini";
    WriteFile(file,
              "[Software\\Halvik\\Velarn]\r\n  SyncDatapath =C:\\A=B\\ \r\nDatapath=\r\n"
              "[next]\r\nOther=x\r\n");
    const MachineStore store = OpenAt(file);
    EXPECT_EQ(store.ReadValue("SyncDatapath"), "C:\\A=B\\ ");
    EXPECT_EQ(store.ReadValue("Datapath"), "");
    EXPECT_EQ(store.ReadValue("Other"), std::nullopt);
}

TEST_F(MachineStoreTest, InvalidNamesAndValuesLeaveTheFileAlone) {
    const fs::path file = dir_ / "machine.ini";
    const std::string before = "[Software\\Halvik\\Velarn]\nDatapath=a\n";
    WriteFile(file, before);
    const MachineStore store = OpenAt(file);
    // Values may not hold LF, CR or NUL, which would break the one-line form. Names may not be
    // empty, hold '=' or start with a blank, '[' or ';', since such a line would read back as
    // something else. The explicit length 5 keeps the NUL inside the string.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"Datapath", "two\nlines"},
        {"Datapath", "cr\r"},
        {"Datapath", std::string("nul\0x", 5)},
        {"", "x"},
        {"a=b", "x"},
        {" Datapath", "x"},
        {"[Datapath", "x"},
        {";Datapath", "x"}};
    for (const auto& [name, value] : bad) {
        EXPECT_EQ(store.WriteValue(name, value), MachineStoreStatus::InvalidArgument) << name;
    }
    EXPECT_EQ(ReadFile(file), before);
}

TEST_F(MachineStoreTest, GarbageFileNeitherCrashesNorIsLost) {
    const fs::path file = dir_ / "machine.ini";
    // The length is given because the literal starts with a NUL, which would otherwise end it at
    // once.
    std::string garbage("\0\xff[\x01]=\n\n[", 9);
    garbage += std::string(100000, '=');
    garbage += "\n[Software\\Halvik\\Velarn\n";  // unclosed header: not a section
    WriteFile(file, garbage);
    const MachineStore store = OpenAt(file);
    EXPECT_EQ(store.ReadValue("Datapath"), std::nullopt);
    ASSERT_EQ(store.WriteValue("Datapath", "/d/"), MachineStoreStatus::Ok);
    EXPECT_EQ(ReadFile(file), garbage + "[Software\\Halvik\\Velarn]\nDatapath=/d/\n");
}

// Writing through a link must replace the file it points to: replacing the link itself would leave
// real.ini empty and turn machine.ini into a plain file.
TEST_F(MachineStoreTest, WriteReplacesTheFileAndKeepsItsModeAndLink) {
    const fs::path real = dir_ / "real.ini";
    const fs::path link = dir_ / "machine.ini";
    WriteFile(real, "");
    ::chmod(real.c_str(), 0640);
    fs::create_symlink(real, link);
    const MachineStore store = OpenAt(link);
    ASSERT_EQ(store.WriteValue("Datapath", "/x/"), MachineStoreStatus::Ok);

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(real), "[Software\\Halvik\\Velarn]\nDatapath=/x/\n");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // No temporary file is left beside the store.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"machine.ini", "real.ini"}));
}

// A write does not bring back a directory removed after opening, and a read then finds no value
// instead of failing.
TEST_F(MachineStoreTest, WriteFailsWhenTheDirectoryIsGone) {
    const MachineStore store = OpenAt(dir_ / "sub" / "machine.ini");
    fs::remove_all(dir_ / "sub");
    EXPECT_EQ(store.WriteValue("Datapath", "/x/"), MachineStoreStatus::WriteFailed);
    EXPECT_EQ(store.ReadValue("Datapath"), std::nullopt);
}

// Four threads share one store and one file, and each thread rewrites its own name with 1 to 100.
// If two writes started from the same old contents, the later one would put back an earlier number
// or drop a line, and a name could end below 100.
TEST_F(MachineStoreTest, ConcurrentWritersLoseNoValue) {
    const MachineStore store = OpenAt(dir_ / "machine.ini");
    constexpr int kWriters = 4;
    constexpr int kWrites = 100;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&store, w] {
            for (int i = 1; i <= kWrites; ++i) {
                ASSERT_EQ(store.WriteValue("Value" + std::to_string(w), std::to_string(i)),
                          MachineStoreStatus::Ok);
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(store.ReadValue("Value" + std::to_string(w)), std::to_string(kWrites));
    }
}

// --- where the store lives ---

struct PlaceCase {
    const char* name;
    bool withOverride;
    bool systemBlocked;    // /var/lib stand-in is a plain file, so nothing can be created below it
    const char* dataHome;  // "" unset, "rel" relative, "abs" absolute under the test directory
    bool withHome;
    const char* expected;  // relative to the test directory; "" = cannot be opened
};

class MachineStorePlaceTest : public MachineStoreTest,
                              public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(MachineStorePlaceTest, ResolvesInOrder) {
    const PlaceCase& c = GetParam();
    // Creating anything below a plain file fails whatever the permissions, so the blocked cases
    // hold for root too.
    WriteFile(dir_ / "blocked", "plain file");
    MachineStoreLocations where;
    if (c.withOverride) where.overridePath = (dir_ / "override" / "m.ini").string();
    where.systemFile = c.systemBlocked ? dir_ / "blocked" / "velarn" / "machine.ini"
                                       : dir_ / "varlib" / "velarn" / "machine.ini";
    if (std::string(c.dataHome) == "rel") where.dataHome = "relative/share";
    if (std::string(c.dataHome) == "abs") where.dataHome = (dir_ / "xdg").string();
    if (c.withHome) where.home = (dir_ / "home").string();

    const auto store = MachineStore::Open(where);
    if (std::string(c.expected).empty()) {
        EXPECT_FALSE(store.has_value());
        return;
    }
    ASSERT_TRUE(store.has_value());
    EXPECT_EQ(store->Path(), dir_ / c.expected);
    EXPECT_TRUE(fs::is_regular_file(dir_ / c.expected));
}

// The order is override, system file, data home, then .local/share under home. A relative data
// home is skipped as if unset, so that case ends under home; with the system place blocked and
// neither directory given, Open returns nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, MachineStorePlaceTest,
    ::testing::Values(
        PlaceCase{"OverrideWins", true, false, "abs", true, "override/m.ini"},
        PlaceCase{"SystemWhenCreatable", false, false, "abs", true, "varlib/velarn/machine.ini"},
        PlaceCase{"DataHomeWhenSystemIsNot", false, true, "abs", true, "xdg/velarn/machine.ini"},
        PlaceCase{"HomeWhenDataHomeUnset", false, true, "", true,
                  "home/.local/share/velarn/machine.ini"},
        PlaceCase{"RelativeDataHomeIgnored", false, true, "rel", true,
                  "home/.local/share/velarn/machine.ini"},
        PlaceCase{"NowhereToLive", false, true, "", false, ""}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

TEST_F(MachineStoreTest, OverrideThatCannotBeCreatedHasNoFallback) {
    WriteFile(dir_ / "blocked", "plain file");
    MachineStoreLocations where;
    where.overridePath = (dir_ / "blocked" / "m.ini").string();
    where.systemFile = dir_ / "varlib" / "machine.ini";
    where.home = (dir_ / "home").string();
    EXPECT_FALSE(MachineStore::Open(where).has_value());
    // The system file could be created here, so its absence shows that Open stopped at the failed
    // override.
    EXPECT_FALSE(fs::exists(where.systemFile));
}

// The one-shot helpers read VELARN_MACHINE_STORE as Velarn and Install do.
class ScopedEnv {
public:
    // name is kept as a pointer and used again in the destructor, so it must outlive the object; a
    // literal does.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// NotFound and CannotOpen both leave the caller's value unchanged, so a caller can fill in a
// default beforehand.
TEST_F(MachineStoreTest, OneShotHelpersFollowTheEnvironment) {
    {
        // The enclosing block restores the variable before the second part sets its own path.
        ScopedEnv env("VELARN_MACHINE_STORE", (dir_ / "m.ini").string());
        std::string value = "untouched";
        EXPECT_EQ(ReadMachineValue(kSyncDatapathValue, value), MachineStoreStatus::NotFound);
        EXPECT_EQ(value, "untouched");
        ASSERT_EQ(WriteMachineValue(kSyncDatapathValue, "/srv/survey/"), MachineStoreStatus::Ok);
        EXPECT_EQ(ReadMachineValue("syncdatapath", value), MachineStoreStatus::Ok);
        EXPECT_EQ(value, "/srv/survey/");
    }
    WriteFile(dir_ / "blocked", "plain file");
    ScopedEnv env("VELARN_MACHINE_STORE", (dir_ / "blocked" / "m.ini").string());
    std::string value = "untouched";
    EXPECT_EQ(ReadMachineValue(kDatapathValue, value), MachineStoreStatus::CannotOpen);
    EXPECT_EQ(value, "untouched");
    EXPECT_EQ(WriteMachineValue(kDatapathValue, "/x/"), MachineStoreStatus::CannotOpen);
}

}  // namespace
}  // namespace velarn
