/*
 * Checks the reading of survey files into shots and workspace, and the formatting of a shot as a
 * record line. A Fixture builds the text of a synthetic survey and cuts it into header,
 * calibration and records, so that a test can damage or replace one part and join the rest again.
 * ReadText writes the text to a scratch directory and runs ReadSurveyFile on it, and a Read
 * gathers the outcome. Prompts are scripted: answers are queued before the call, and questions and
 * warnings land in a log that the tests compare. Reads under a memory limit or of special files
 * run in a child process that reports through its exit status.
 */
#include "core/probe/probe_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "child_process.h"
#include "core/common/messages.h"
#include "core/probe/calibration_block.h"
#include "core/probe/edited_data_file.h"
#include "scratch_dir.h"
#include "synth.h"

namespace velarn {
namespace {

using testing::ScratchDir;
using testing::ScriptedPrompts;
using testing::WriteAll;

// A small survey file: header, calibration and record lines as written.
struct Fixture {
    synth::Survey survey;
    std::string header, calibration, records;

    // Only the number of shots is set on the curve, so the dip of -60 that tests expect comes from
    // the synthetic curve's defaults.
    explicit Fixture(int shots = 5, synth::Options options = {}) {
        synth::Curve curve;
        curve.count = shots;
        SurveyHeader h;
        h.holeId = "H-1";
        h.serialNo = "RX07-7";
        h.collarEast = 100;
        h.collarNorth = 200.5;
        h.collarElevation = -3.25;
        h.time = 1234567890;
        h.comment = "lake side";
        survey = synth::MakeSurvey(synth::PlanCurve(curve), {}, h, options);
        const std::string text = synth::FileText(survey, options);
        // The parts are found by '#': the first one opens the calibration, and the line with the
        // last one closes it. A '#' in a header value, such as the comment, would move the first
        // cut.
        const std::size_t cal = text.find('#');
        const std::size_t rec = text.find('\n', text.rfind('#')) + 1;
        header = text.substr(0, cal);
        calibration = text.substr(cal, rec - cal);
        records = text.substr(rec);
    }
    std::string Text() const { return header + calibration + records; }
};

// What one read takes and changes. Tests preset the workspace or queue answers before the call,
// then check the same object afterwards.
struct Read {
    bool ok = false;
    std::vector<ShotRecord> shots;
    Workspace ws;
    ScriptedPrompts prompts;
};

void ReadText(Read& r, const ScratchDir& dir, const std::string& text, const std::string& name = "h.raw") {
    WriteAll(dir.file(name), text);
    // Names for results are looked up in the data directory, so it points to the scratch directory
    // to keep other files out of the test.
    r.ws.settings.DataDirectory = dir.dir();
    r.ok = ReadSurveyFile(dir.file(name), r.ws, r.prompts, r.shots);
}

TEST(ReadSurveyFile, ReadsHeaderCalibrationAndRecords) {
    ScratchDir dir;
    Fixture f(12);
    Read r;
    ReadText(r, dir, f.Text());
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.prompts.log.empty());
    ASSERT_EQ(r.shots.size(), 12u);
    EXPECT_EQ(r.ws.header.holeId, "H-1");
    EXPECT_EQ(r.ws.header.serialNo, "RX07-7");
    EXPECT_EQ(r.ws.header.comment, "lake side");
    EXPECT_EQ(r.ws.header.collarNorth, 200.5);
    EXPECT_EQ(r.ws.header.collarElevation, -3.25);
    EXPECT_EQ(r.ws.header.declination, 8.0);
    EXPECT_EQ(r.ws.header.time, 1234567890u);
    EXPECT_EQ(r.ws.resultName, "h");
    // Comparing the encoded bytes covers the whole calibration block in one check.
    EXPECT_EQ(EncodeCalibration(r.ws.calibration), EncodeCalibration(f.survey.calibration));
    for (std::size_t i = 0; i < r.shots.size(); ++i) {
        // Ids count from 0 in file order.
        EXPECT_EQ(r.shots[i].shotId, static_cast<int32_t>(i));
        EXPECT_EQ(r.shots[i].depth, f.survey.shots[i].depth);
        EXPECT_NEAR(r.shots[i].dip, -60, 0.01);  // reduced as read
    }
}

TEST(ReadSurveyFile, WindowsLineEndsReadTheSame) {
    ScratchDir dir;
    Fixture f(4);
    std::string crlf;
    // Every line gets the CR, header and calibration included, so all three parts of the reader
    // meet it.
    for (char c : f.Text()) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    Read lf, windows;
    ReadText(lf, dir, f.Text(), "a.raw");
    ReadText(windows, dir, crlf, "b.raw");
    ASSERT_TRUE(windows.ok);
    EXPECT_EQ(windows.ws.header.holeId, lf.ws.header.holeId);
    EXPECT_EQ(EncodeCalibration(windows.ws.calibration), EncodeCalibration(lf.ws.calibration));
    ASSERT_EQ(windows.shots.size(), lf.shots.size());
    for (std::size_t i = 0; i < lf.shots.size(); ++i) EXPECT_EQ(windows.shots[i].azimuth, lf.shots[i].azimuth);
}

TEST(ReadSurveyFile, HeaderByCharacterPositions) {
    ScratchDir dir;
    Fixture f(2);
    // Labels are padded or cut so that the colon is the 14th character and the value starts at the
    // 16th. The reader goes by these positions, so a label of another width would shift its value.
    const std::string header =
        "* Time       : 0000000042\n"
        "* Declination: 12.5 east\n"  // a number read from its start
        "* Collar Eas.: not a number\n"
        "* Site       :\n"            // shorter than 15 characters: empty
        "* Planned Az.: 271.5\n"
        "*\n";
    Read r;
    ReadText(r, dir, header + f.calibration + f.records);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.ws.header.time, 42u);
    EXPECT_EQ(r.ws.header.declination, 12.5);
    // Text that is no number leaves 0 and does not fail the read.
    EXPECT_EQ(r.ws.header.collarEast, 0);
    EXPECT_EQ(r.ws.header.holeId, "");  // no Hole ID line
    EXPECT_EQ(r.ws.header.site, "");
    EXPECT_EQ(r.ws.header.plannedAzimuth, 271.5);
}

TEST(ReadSurveyFile, ShortCalibrationBlock) {
    ScratchDir dir;
    synth::Options o;
    o.shortCalibration = true;
    Fixture f(3, o);
    Read r;
    ReadText(r, dir, f.Text());
    ASSERT_TRUE(r.ok) << (r.prompts.log.empty() ? "" : r.prompts.log[0]);
    const CalibrationBytes bytes = EncodeCalibration(r.ws.calibration);
    // The part a short block does not supply is filled with 0xFF bytes. That is why the marker
    // below is -1, the signed value with all bits set.
    for (std::size_t i = kShortCalibrationBlockSize; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0xFF) << i;
    EXPECT_EQ(r.ws.calibration.extendedMarker, -1);
    EXPECT_NEAR(r.shots[0].dip, -60, 0.01);
}

TEST(ReadSurveyFile, RecordForms) {
    ScratchDir dir;
    Fixture f(1);
    // The seven readings that follow time and depth: three accelerations, three magnetic
    // components and the temperature.
    const std::string readings = " 1.0 2.0 900.0 100.0 200.0 300.0 900.0";
    const std::string records =
        "0000000001 3.5" + readings + "\n" +          // short
        "0000000002 7.25" + readings + " 2 123.4\n" +  // full, hand-entered azimuth
        "+ anything at all\n" +                        // skipped
        "-1234567890" + "0000000003 DEPTH" + readings + "\n" +  // read from the 12th character
        "0000000004 DEPTH" + readings + "\n" +
        "0000000005 DEPTH" + readings + "\n";
    Read r;
    ReadText(r, dir, f.header + f.calibration + records);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.shots.size(), 5u);
    EXPECT_EQ(r.shots[0].depth, 3.5);
    EXPECT_EQ(r.shots[1].azimuthEdits, 2);
    // A non-zero edit count protects the azimuth: the typed 123.4 survives, although records are
    // reduced as they are read.
    EXPECT_EQ(r.shots[1].azimuth, 123.4);
    // DEPTH stands in for a missing depth. Two records come before this one and the '+' line does
    // not count, so the depth is 3; the fifth record likewise gets 5.
    EXPECT_EQ(r.shots[2].depth, 3);  // numbered among the records kept so far
    EXPECT_EQ(r.shots[2].time, 3u);
    EXPECT_EQ(r.shots[4].depth, 5);
    EXPECT_EQ(r.shots[4].accelRaw, (Vec3{1, 2, 900}));
    EXPECT_EQ(r.shots[4].tempRaw, 900);
}

// Every reading is the double the general conversion (std::from_chars) gives
// for its text, to the last bit: the usual short decimals as much as the
// texts that need more than one division (exponents, many digits).
TEST(ReadSurveyFile, ReadingsAreTheDoublesOfTheirText) {
    // Edge cases of decimal conversion. For example, 9007199254740993 is 2^53 + 1, halfway between
    // two doubles, and must round to the even one, 9007199254740992.
    std::vector<std::string> texts = {
        "0",       "-0",       "+0.0",      "5.",         ".5",          "-.25",
        "0.1",     "-0.3",     "+964.7145", "123456.789", "0.000000001", "999999999999999",
        "1234567890123456",    "0.30000000000000004",     "9007199254740993",
        "1e3",     "-2.5E-3",  "4.35",      "0000000000000012.5",     "1.7976931348623157e308"};
    // A fixed seed, so that a failing text turns up again on the next run.
    std::mt19937_64 random(7);
    for (int i = 0; i < 3000; ++i) {
        char text[40];
        const int decimals = static_cast<int>(random() % 16);
        // An integer below 1000000 scaled by a power of two from -20 to 19. The largest is about
        // 5.2e11, so sign, 12 digits, point and 15 decimals fit the 40-byte buffer.
        const double magnitude = std::ldexp(static_cast<double>(random() % 1000000), static_cast<int>(random() % 40) - 20);
        std::snprintf(text, sizeof text, "%s%.*f", random() % 2 ? "-" : "+", decimals, magnitude);
        texts.push_back(text);
    }
    ScratchDir dir;
    Fixture f(1);
    std::string records;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The text under test is the first reading; the other fields are plain, so a mismatch can
        // only come from it.
        records += "0000000001 " + std::to_string(i + 1) + " " + texts[i] + " 2 3 4 5 6 7\n";
    }
    Read r;
    ReadText(r, dir, f.header + f.calibration + records);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.shots.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& t = texts[i];
        // from_chars takes a leading minus but not a plus, so the plus is stepped over.
        const std::size_t from = t[0] == '+' ? 1 : 0;
        double expected = 0;
        std::from_chars(t.data() + from, t.data() + t.size(), expected);
        // Bytes are compared because == would let -0 pass for 0.
        EXPECT_EQ(std::memcmp(&r.shots[i].accelRaw[0], &expected, sizeof expected), 0)
            << t << " read as " << r.shots[i].accelRaw[0];
    }
}

TEST(ReadSurveyFile, StopsAtABadLineKeepingEarlierRecords) {
    const std::string readings = " 1.0 2.0 900.0 100.0 200.0 300.0 900.0";
    const std::string good = "0000000001 3.5" + readings + "\n";
    struct Case {
        const char* name;
        std::string bad;
    };
    // The binary case states its length of 7, since the string would otherwise end at its zero
    // byte.
    const Case cases[] = {
        {"edit count without azimuth", "0000000002 4.5" + readings + " 1\n"},
        {"trailing empty line", "\n"},
        {"no-depth with a reading missing", "0000000002 DEPTH 1 2 3 4 5 6\n"},
        {"nan reading", "0000000002 4.5 nan 2 3 4 5 6 7\n"},
        {"binary", std::string("\x01\xff\xfe\x00zz\n", 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Fixture f(1);
        Read r;
        // The good record after the bad line tells stopping from skipping: skipping would give 3
        // shots, stopping gives 2. The read still succeeds, with one warning.
        ReadText(r, dir, f.header + f.calibration + good + good + c.bad + good);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.shots.size(), 2u);
        ASSERT_EQ(r.prompts.log.size(), 1u);
        EXPECT_EQ(r.prompts.log[0], "warning: " + Message(kMsgErrorInDataFile));
    }
}

TEST(ReadSurveyFile, FailuresShowTheirMessageAndChangeNothing) {
    Fixture f(3);
    struct Case {
        const char* name;
        std::string text;
        int message;
    };
    std::string badHex = f.calibration;
    // 'g' is no hex digit, so a single wrong character spoils the whole block.
    badHex[40] = 'g';
    const Case cases[] = {
        {"ends inside the header", f.header, kMsgDataFileEmpty},
        {"empty file", "", kMsgDataFileEmpty},
        {"bad hex pair", f.header + badHex + f.records, kMsgErrorReadingCalibration},
        {"truncated calibration", f.header + f.calibration.substr(0, 700), kMsgErrorReadingCalibration},
        {"no records", f.header + f.calibration, kMsgNoDataRecords},
        {"only skipped lines", f.header + f.calibration + "+ one\n+ two\n", kMsgNoDataRecords},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Read r;
        // Set before the read, so that a failed read which had already stored its header or result
        // name would be caught.
        r.ws.header.holeId = "kept";
        r.ws.resultName = "earlier";
        ReadText(r, dir, c.text);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.shots.empty());
        // One failure brings exactly one message, not a chain of follow-up warnings.
        ASSERT_EQ(r.prompts.log.size(), 1u);
        EXPECT_EQ(r.prompts.log[0], "warning: " + Message(c.message));
        EXPECT_EQ(r.ws.header.holeId, "kept");
        EXPECT_EQ(r.ws.resultName, "earlier");
    }
    ScratchDir dir;
    Read missing;
    EXPECT_FALSE(ReadSurveyFile(dir.file("none.raw"), missing.ws, missing.prompts, missing.shots));
    EXPECT_EQ(missing.prompts.log, std::vector<std::string>{"warning: " + Message(kMsgErrorOpeningInput)});
}

// With h.raw and h.edt both there: Yes reads the .raw and keeps the name,
// No reads the .edt under a new name.
TEST(ReadSurveyFile, RawAndEdtPair) {
    // The different shot counts, 3 and 7, tell which of the two files was read.
    Fixture raw(3), edt(7);
    struct Case {
        const char* picked;
        bool answerYes;
        std::size_t shots;
        const char* question;
        const char* name;
    };
    const Case cases[] = {
        {"h.raw", true, 3, "RawOverEdt", "h"},
        {"h.raw", false, 7, "RawOverEdt", "h2"},
        {"h.edt", true, 3, "EdtOverRaw", "h"},
        {"h.EDT", false, 7, "EdtOverRaw", "h2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.picked) + (c.answerYes ? " yes" : " no"));
        ScratchDir dir;
        WriteAll(dir.file("h.raw"), raw.Text());
        WriteAll(dir.file("h.edt"), edt.Text());
        // After the rename a lower-case h.edt is written again, because the check for a taken name
        // below looks for exactly that file. On a case-sensitive file system both spellings then
        // exist.
        if (std::string(c.picked) == "h.EDT") {
            std::filesystem::rename(dir.file("h.edt"), dir.file("h.EDT"));
            WriteAll(dir.file("h.edt"), edt.Text());
        }
        Read r;
        r.ws.settings.DataDirectory = dir.dir();
        r.prompts.yesNoAnswers = {c.answerYes};
        // Used only when the answer is No: the first name is taken and asked for again, and the
        // second keeps just h2 of its path.
        r.prompts.inputAnswers = {std::string("h"), std::string("../elsewhere/h2.edt")};
        r.ok = ReadSurveyFile(dir.file(c.picked), r.ws, r.prompts, r.shots);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.shots.size(), c.shots);
        EXPECT_EQ(r.ws.resultName, c.name);
        const std::string question = std::string(c.question) == "RawOverEdt" ? Message(kMsgRawOverEdt)
                                                                              : Message(kMsgEdtOverRaw);
        EXPECT_EQ(r.prompts.log[0], "ask: " + question);
        if (!c.answerYes) {
            // "h" is taken in the data directory; the typed path is reduced to a bare name.
            EXPECT_EQ(r.prompts.Count("input: "), 2);
            // The third entry of the log: the question and the first name request come before it.
            EXPECT_EQ(r.prompts.log[2], "warning: " + Message(kMsgNameExists) + dir.dir() + "h.edt");
        }
    }
}

TEST(ReadSurveyFile, EdtAloneAsksForANameAndCancelOpensNothing) {
    ScratchDir dir;
    Fixture f(3);
    WriteAll(dir.file("h.edt"), f.Text());
    Read r;
    r.ws.settings.DataDirectory = dir.dir();
    r.prompts.inputAnswers = {std::string(""), std::nullopt};  // empty: asked again; then cancel
    EXPECT_FALSE(ReadSurveyFile(dir.file("h.edt"), r.ws, r.prompts, r.shots));
    EXPECT_EQ(r.prompts.Count("input: "), 2);
    // Neither the empty name nor the cancel brings a warning.
    EXPECT_EQ(r.prompts.Count("warning: "), 0);
}

// A last record without a line end is kept: dropping it would silently lose
// the deepest shot of a hand-edited file.
TEST(ReadSurveyFile, LastLineWithoutLineEndIsRead) {
    ScratchDir dir;
    Fixture f(3);
    std::string text = f.Text();
    // Takes off the final line feed and nothing else.
    text.pop_back();
    Read r;
    ReadText(r, dir, text);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.shots.size(), 3u);
    EXPECT_TRUE(r.prompts.log.empty());
}

TEST(ReadSurveyFile, ShotIdsStayUniqueBeyond16Bits) {
    ScratchDir dir;
    Fixture f(1);
    const std::string line = f.records;
    std::string records;
    records.reserve(line.size() * 40000);
    // 40000 records pass 32767, the largest signed 16-bit number; an id kept in such a type would
    // turn 39999 into -25537. The lines are identical, so only the id tells the shots apart.
    for (int i = 0; i < 40000; ++i) records += line;
    Read r;
    ReadText(r, dir, f.header + f.calibration + records);
    ASSERT_EQ(r.shots.size(), 40000u);
    EXPECT_EQ(r.shots.back().shotId, 39999);
}

TEST(PathHelpers, NamesAndExtensions) {
    // A dot in a directory name starts no extension, and a name that is nothing but ".raw" counts
    // as all name.
    EXPECT_EQ(PathWithoutExtension("/a.b/c"), "/a.b/c");
    EXPECT_EQ(PathWithoutExtension("/d/h.raw"), "/d/h");
    EXPECT_EQ(PathWithoutExtension(".raw"), ".raw");
    EXPECT_EQ(LowerExtension("H.RAW"), ".raw");
    EXPECT_EQ(BareFileName("../../etc/passwd"), "passwd");
    // Backslashes separate directories too, whatever the platform, so a path typed in Windows
    // style also loses its folders.
    EXPECT_EQ(BareFileName("C:\\Data\\hole 7.edt"), "hole 7");
    // The parent directory is no file name, so nothing is left of it.
    EXPECT_EQ(BareFileName(".."), "");
}

TEST(ReadSurveyFile, LongLinesAreReadInPieces) {
    ScratchDir dir;
    Fixture f(2);
    // A record line longer than the 1023-character buffer: its first piece is
    // a record, the rest is read as further lines (all spaces: no fields).
    std::string longLine = f.records.substr(0, f.records.find('\n'));
    longLine += std::string(3000, ' ') + "\n";
    Read r;
    ReadText(r, dir, f.header + f.calibration + longLine + f.records);
    ASSERT_TRUE(r.ok);
    // The first blank piece is a bad record line and stops the reading, so the two records after
    // the long line are not reached: one shot and one warning.
    EXPECT_EQ(r.shots.size(), 1u);
    EXPECT_EQ(r.prompts.Count("warning: "), 1);
    // A header comment of any length reads back whole.
    std::string header = f.header;
    // 5000 characters span several pieces, which the header reader has to join; record lines are
    // not joined.
    const std::string comment(5000, 'c');
    header.replace(header.find("lake side"), 9, comment);
    Read h;
    ReadText(h, dir, header + f.calibration + f.records, "c.raw");
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(h.ws.header.comment, comment);
}

// Whatever bytes a file holds, reading ends with a result and the message
// that names the problem; under the sanitizers nothing reads out of bounds.
TEST(ReadSurveyFile, ArbitraryBytesNeverCrash) {
    ScratchDir dir;
    Fixture f(4);
    const std::string good = f.Text();
    std::mt19937 rng(42);
    for (int round = 0; round < 300; ++round) {
        std::string text = good;
        const int edits = 1 + static_cast<int>(rng() % 20);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the length, which insert and erase accept. Overwriting needs
            // a character there, hence the test in case 0.
            const std::size_t at = rng() % (text.size() + 1);
            switch (rng() % 4) {
                case 0: if (at < text.size()) text[at] = static_cast<char>(rng()); break;
                case 1: text.insert(at, std::string(rng() % 2000, static_cast<char>(rng()))); break;
                case 2: text.erase(at, rng() % 200); break;
                default: text.insert(at, "nan inf -inf 1e999 DEPTH +-1 "); break;
            }
        }
        Read r;
        ReadText(r, dir, text);
        // Success and at least one shot go together, however the text was damaged.
        EXPECT_EQ(r.ok, !r.shots.empty());
        // The inserted words include nan, inf and the overflowing 1e999; none of them may come
        // through as a depth.
        for (const ShotRecord& s : r.shots) ASSERT_TRUE(std::isfinite(s.depth));
    }
}

// Known at compile time, so the tests with a memory limit can skip themselves under the sanitizer.
constexpr bool kAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

// Blank lines can never be records: a reader that reserved a shot record for
// every line of the file asked for 790 MB here and aborted.
TEST(ReadSurveyFile, BlankLinesCostNoMemory) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more than the limit";
    ScratchDir dir;
    Fixture f(5);
    WriteAll(dir.file("h.raw"), f.Text() + std::string(3'000'000, '\n'));
    // The child may use 64 MiB. That is ample for five shots and a 3 MB file, but far below one
    // shot record per blank line. The first blank line ends the reading, hence the single warning.
    const int status = testing::InChild(
        [&] {
            Read r;
            r.ws.settings.DataDirectory = dir.dir();
            const bool ok = ReadSurveyFile(dir.file("h.raw"), r.ws, r.prompts, r.shots);
            return ok && r.shots.size() == 5 && r.prompts.log.size() == 1 ? 0 : 1;
        },
        std::size_t{64} << 20);
    EXPECT_EQ(status, 0);
}

// Records that really do not fit: the memory message, once, and the program's
// header, calibration and result name as they were.
TEST(ReadSurveyFile, RunningOutOfMemoryKeepsTheEarlierState) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more than the limit";
    ScratchDir dir;
    Fixture f(1);
    std::string records;
    // By the figure given above, 790 MB for 3 million lines, a shot takes about 263 bytes. 600,000
    // of them need about 158 MB, past the 96 MiB limit, while the file itself is only about 11 MB.
    for (int i = 0; i < 600'000; ++i) records += "0 0 0 0 0 0 0 0 0\n";
    WriteAll(dir.file("h.raw"), f.header + f.calibration + records);
    const int status = testing::InChild(
        [&] {
            Read r;
            r.ws.settings.DataDirectory = dir.dir();
            r.ws.header.holeId = "kept";
            r.ws.resultName = "earlier";
            const bool ok = ReadSurveyFile(dir.file("h.raw"), r.ws, r.prompts, r.shots);
            const std::string expected =
                "warning: Memory Allocation Error\nWhat: std::bad_alloc\nFile:probe_file.cpp\nLine:";
            // Only the start of the message is compared, since the source line number that follows
            // it changes with the code.
            const bool said = r.prompts.log.size() == 1 && r.prompts.log[0].rfind(expected, 0) == 0;
            return !ok && said && r.shots.empty() && r.ws.header.holeId == "kept" &&
                           r.ws.resultName == "earlier"
                       ? 0
                       : 1;
        },
        std::size_t{96} << 20);
    EXPECT_EQ(status, 0);
}

// A FIFO would block the open and then never end, a device or a link to one
// never ends, a directory is no data file: all refused by name at once.
TEST(ReadSurveyFile, RefusesWhatIsNotARegularFile) {
    ScratchDir dir;
    // Nothing ever opens the FIFO for writing, so a plain blocking open for reading would wait for
    // good.
    ASSERT_EQ(::mkfifo(dir.file("fifo.raw").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.file("zero.raw"));
    std::filesystem::create_directory(dir.file("dir.raw"));
    for (const char* name : {"fifo.raw", "zero.raw", "dir.raw"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        const int status = testing::InChild([&] {
            Read r;
            r.ws.header.holeId = "kept";
            const bool ok = ReadSurveyFile(path, r.ws, r.prompts, r.shots);
            // The message names the path as well as the reason, and it must be the only one.
            const std::string expected =
                "warning: " + Message(kMsgErrorOpeningInput) + "\n" + path + ": not a regular file";
            return !ok && r.prompts.log == std::vector<std::string>{expected} &&
                           r.ws.header.holeId == "kept"
                       ? 0
                       : 1;
        });
        EXPECT_EQ(status, 0);
    }
}

// A file past the size limit is refused before anything is read (a sparse
// file: no disk is used).
TEST(ReadSurveyFile, RefusesAFileLargerThanAnySurvey) {
    ScratchDir dir;
    Fixture f(2);
    WriteAll(dir.file("h.raw"), f.Text());
    // One byte past the limit. The valid survey at the start shows that the size is the reason for
    // refusal, not the content.
    std::filesystem::resize_file(dir.file("h.raw"), static_cast<std::uintmax_t>(kMaxSurveyFileBytes) + 1);
    Read r;
    r.ws.settings.DataDirectory = dir.dir();
    EXPECT_FALSE(ReadSurveyFile(dir.file("h.raw"), r.ws, r.prompts, r.shots));
    EXPECT_EQ(r.prompts.log, std::vector<std::string>{"warning: " + std::string(kTooLargeText)});
}

TEST(EditedDataFile, RecordLineReadsBack) {
    ShotRecord s;
    s.time = 7;
    s.depth = 12.3456;
    s.accelRaw = {1.23456, -2, 3};
    s.magRaw = {4, 5, 6};
    s.tempRaw = 900;
    // Depth is rounded to three decimals and readings to four with their sign, so 12.3456 becomes
    // 12.346 and 1.23456 becomes +1.2346. The edit count and azimuth are left out while the count
    // is 0.
    EXPECT_EQ(FormatRecordLine(s),
              "0000000007     12.346 +1.2346 -2.0000 +3.0000 +4.0000 +5.0000 +6.0000 +900.0000\n");
    s.azimuthEdits = 1;
    s.azimuth = 123.45;
    EXPECT_EQ(FormatRecordLine(s),
              "0000000007     12.346 +1.2346 -2.0000 +3.0000 +4.0000 +5.0000 +6.0000 +900.0000 1 123.5\n");
}

// The line is printf's, byte for byte, whatever the values.
TEST(EditedDataFile, RecordLineIsPrintfs) {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> reading(-40, 1200);
    std::uniform_int_distribution<uint32_t> time;
    std::vector<ShotRecord> shots(3000);
    for (ShotRecord& s : shots) {
        s.time = time(random);
        s.depth = reading(random) * 7;
        s.accelRaw = {reading(random), reading(random) / 1000, -reading(random)};
        s.magRaw = {reading(random) / 3, reading(random), reading(random) / 7};
        s.tempRaw = reading(random);
        // About one shot in five draws an edit count from -3 to 3. The subtraction is unsigned and
        // wraps below zero; the cast to int16_t restores the negative value. A draw of 0 leaves
        // the azimuth out again.
        s.azimuthEdits = static_cast<int16_t>(time(random) % 5 == 0 ? time(random) % 7 - 3 : 0);
        s.azimuth = reading(random) / 3;
    }
    // Ties, signs, the widest time, and values that are not numbers.
    shots[0].time = 4294967295u;
    shots[0].depth = 0.0005;
    shots[0].accelRaw = {-0.0, 0.00005, -0.00005};
    shots[1].depth = NAN;
    shots[1].magRaw = {INFINITY, -INFINITY, -NAN};
    shots[1].azimuthEdits = -2;
    // 0.25 is exact in binary, so one decimal is a true tie, which printf in the usual rounding
    // mode takes to the even digit: 0.2. A formatter that rounds halves up would write 0.3.
    shots[1].azimuth = 0.25;
    // Another true tie, to 12345678.062, and wider than the 10-character field: the width is a
    // minimum and cuts nothing.
    shots[2].depth = 12345678.0625;
    shots[2].azimuthEdits = 1;
    shots[2].azimuth = 359.95;
    for (const ShotRecord& s : shots) {
        char expected[512];
        // n holds the length so far, and the later calls continue from there with the room that is
        // left. The time is cast because %lu expects an unsigned long, whatever the width of the
        // field.
        int n = std::snprintf(expected, sizeof expected,
                              "%10.10lu %10.3lf %+7.4lf %+7.4lf %+7.4lf %+7.4lf %+7.4lf %+7.4lf %+7.4lf",
                              static_cast<unsigned long>(s.time), s.depth, s.accelRaw[0],
                              s.accelRaw[1], s.accelRaw[2], s.magRaw[0], s.magRaw[1], s.magRaw[2],
                              s.tempRaw);
        if (s.azimuthEdits != 0)
            n += std::snprintf(expected + n, sizeof expected - static_cast<std::size_t>(n),
                               " %d %5.1f", s.azimuthEdits, s.azimuth);
        std::snprintf(expected + n, sizeof expected - static_cast<std::size_t>(n), "\n");
        ASSERT_EQ(FormatRecordLine(s), expected);
    }
}

}  // namespace
}  // namespace velarn
