/*
 * Checks how a shot becomes a line of a results file: the number formatting, the format string
 * with its !-codes, single fields and titles, the time of day, and the record line of the edited
 * data file. Line builds a whole line through AppendResultLine, while other tests ask
 * FormatResultField for one code. A null station stands for one that does not exist. The time
 * tests change the TZ variable of the whole process through ScopedEnv, so the zone in force is
 * state they share.
 */
#include "core/common/text_format.h"
#include "core/results/result_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>

#include "core/probe/edited_data_file.h"
#include "core/results/result_files.h"
#include "scratch_dir.h"

namespace velarn {
namespace {

// The format goes in twice, as the argument and in settings.DataFormat, so the two agree. With
// titles set the station may be null. listOut receives the codes found while the line was built.
std::string Line(const std::string& format, const ShotRecord* station, const ShotRecord* previous,
                 const ShotRecord* collar, bool titles, OutputFieldList* listOut = nullptr,
                 SurveySettings settings = {}) {
    SurveyHeader header;
    header.holeId = "DDH-1";
    settings.DataFormat = format;
    OutputFieldList list;
    std::string out;
    AppendResultLine(out, format, station, previous, collar, titles, header, settings, list);
    if (listOut) *listOut = list;
    return out;
}

ShotRecord Station(double depth) {
    ShotRecord s;
    s.depth = depth;
    s.easting = 100.004;
    s.northing = -5.5;
    s.elevation = 290;
    s.dip = -45.25;
    s.azimuth = 123.45;
    s.direction = {0, 0.7071, -0.7071};
    s.magField = 55123.46;
    s.magDip = 65.04;
    return s;
}

TEST(ResultFields, FixedFormattingMatchesPrintf) {
    struct Format {
        const char* printf;
        int width, precision;
        bool plus;
    };
    // Each row must say the same thing twice, as a printf format and as numbers, because snprintf
    // supplies the expected text.
    const Format formats[] = {
        {"%8.2f", 8, 2, false}, {"%+8.2f", 8, 2, true}, {"%+7.1f", 7, 1, true},
        {"%+6.1f", 6, 1, true}, {"%6.4f", 6, 4, false}, {"%+7.4f", 7, 4, true},
        {"%8.1f", 8, 1, false}, {"%6.1f", 6, 1, false}, {"%+7.2f", 7, 2, true},
        {"%10.3f", 10, 3, false}, {"%5.1f", 5, 1, false}};
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> small(-1000, 1000);
    // 0.125 is an exact tie at two decimals and gives 0.12, while 2.675 is stored slightly low and
    // gives 2.67. 1e300 needs 301 digits before the point.
    std::vector<double> values = {0.0,   -0.0,  0.125,   -0.125,        0.05,     -0.04,
                                  2.675, 1e300, -1e-300, 123456789.125, INFINITY, -INFINITY};
    for (int i = 0; i < 20000; ++i) values.push_back(small(random));
    // Reaches about 6e32, past the range of a 64-bit integer.
    for (int i = 0; i < 100; ++i) values.push_back(std::ldexp(small(random), i));
    // Halfway cases and their neighbours, where rounding is decided.
    std::uniform_int_distribution<int> integers(-2000000, 2000000);
    for (double scale : {10.0, 100.0, 1000.0, 10000.0}) {
        for (int i = 0; i < 5000; ++i) {
            const double v = (integers(random) + 0.5) / scale;
            values.insert(values.end(),
                          {v, std::nextafter(v, INFINITY), std::nextafter(v, -INFINITY)});
        }
    }
    // At one decimal 99999.99995 carries through all its nines to 100000.0 and grows by a digit.
    values.insert(values.end(), {99999.99995, 1e5 - 5e-5, 1e9, -1e9 + 0.5, NAN, -NAN});
    for (const Format& f : formats) {
        for (double v : values) {
            char expected[400];
            std::snprintf(expected, sizeof expected, f.printf, v);
            std::string got;
            AppendFixed(got, v, f.width, f.precision, f.plus);
            ASSERT_EQ(got, expected) << f.printf << " " << v;
        }
    }
}

TEST(ResultFields, FieldCodeForm) {
    const ShotRecord s = Station(12.5);
    OutputFieldList list;
    // Text between codes is copied. -45.25 is an exact tie and goes to the even digit, -45.2;
    // 123.45 is stored slightly high and gives 123.5.
    EXPECT_EQ(Line("!2,!6,!7", &s, nullptr, nullptr, false, &list), "   12.50,  -45.2, +123.5\n");
    EXPECT_FALSE(list.spaceDelimited);
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(Line("Depth !2", &s, nullptr, nullptr, false, &list), "Depth    12.50\n");
    EXPECT_EQ(Line("!!2", &s, nullptr, nullptr, false), "!   12.50\n");
    EXPECT_EQ(Line("a!b!", &s, nullptr, nullptr, false, &list), "a!b!\n");
    EXPECT_EQ(list.count, 0);
    EXPECT_TRUE(list.spaceDelimited);

    // Codes 27 and 0 name no field: they print nothing but keep their place in the list as 0, and
    // the blanks around them stay. In a title line they read INVALID, as does a number too large
    // for an int.
    EXPECT_EQ(Line("!27 !0 !1", &s, nullptr, nullptr, false, &list), "  DDH-1   \n");
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(list.codes[0], 0);
    EXPECT_EQ(list.codes[1], 0);
    EXPECT_EQ(list.codes[2], 1);
    EXPECT_TRUE(list.spaceDelimited);
    EXPECT_EQ(Line("!27 !0 !99999999999999999999", nullptr, nullptr, nullptr, true, &list),
              "INVALID INVALID INVALID\n");
    EXPECT_EQ(list.codes[2], 0);
}

TEST(ResultFields, AnyDataFormatIsSafe) {
    std::mt19937 random(99);
    const ShotRecord s = Station(1);
    for (int i = 0; i < 200; ++i) {
        std::string format(static_cast<std::size_t>(random() % 400), '\0');
        for (char& c : format) {
            const char pool[] = {'!', '!', '1', '2', '9', '0', ' ', ',', 'x', '\0', '\xff'};
            c = pool[random() % sizeof pool];
        }
        OutputFieldList list;
        Line(format, &s, &s, &s, false, &list);
        Line(format, nullptr, nullptr, nullptr, true, &list);
        ASSERT_LE(list.count, kMaxOutputFields);
        for (int k = 0; k < list.count; ++k) {
            ASSERT_GE(list.codes[static_cast<std::size_t>(k)], 0);
            ASSERT_LE(list.codes[static_cast<std::size_t>(k)], kResultFieldCount);
        }
    }
}

TEST(ResultFields, DefaultListsAndTitles) {
    const ShotRecord s = Station(12.5);
    EXPECT_EQ(Line("!1 !2 !3 !4 !5 !6 !7 !11 !12", nullptr, nullptr, nullptr, true),
              "HoleID      Depth  Easting Northing  Elevat.     Dip   Azim.  MagnMag DipMag\n");
    SurveySettings oil;
    oil.MiningMode = false;
    // Outside mining mode code 6 is headed Incl. and code 5 TVD, in place of Dip and Elevat.
    EXPECT_EQ(Line("!2 !6 !7 !5 !4 !3 !21 !22 !23", nullptr, nullptr, nullptr, true, nullptr, oil),
              "   Depth  Incl.   Azim.     TVD   Northing  Easting VertSect Dogleg  BotAz\n");
    EXPECT_EQ(Line("!1 !2 !3 !4 !5 !6 !7 !11 !12", &s, nullptr, nullptr, false),
              "DDH-1       12.50  +100.00    -5.50  +290.00   -45.2  +123.5  55123.5  +65.0\n");
    for (int code = 1; code <= kResultFieldCount; ++code) {
        EXPECT_FALSE(ResultFieldTitle(code, true).empty());
        EXPECT_NE(ResultFieldTitle(code, true), "INVALID");
    }
    EXPECT_EQ(ResultFieldTitle(27, false), "INVALID");
    EXPECT_EQ(ResultFieldTitle(-1, true), "INVALID");
}

TEST(ResultFields, AngleUnitAndHighResolution) {
    ShotRecord s = Station(10);
    s.dip = -90;
    SurveySettings grads;
    // Angles are divided by the factor: -90 / 0.9 = -100 and 123.45 / 0.9 = 137.17. HighResAngle
    // adds a decimal within the same width of 7.
    grads.AngleFactor = 0.9;
    SurveyHeader h;
    EXPECT_EQ(FormatResultField(s, nullptr, nullptr, 6, h, grads), " -100.0");
    grads.HighResAngle = true;
    EXPECT_EQ(FormatResultField(s, nullptr, nullptr, 6, h, grads), "-100.00");
    EXPECT_EQ(FormatResultField(s, nullptr, nullptr, 7, h, grads), "+137.17");
    // HighResAngle touches codes 6 to 9 only.
    EXPECT_EQ(FormatResultField(s, nullptr, nullptr, 12, h, grads), " +72.3");
    SurveySettings feet;
    feet.LengthFactor = 0.3048;
    EXPECT_EQ(FormatResultField(s, nullptr, nullptr, 2, h, feet), "   32.81");
}

TEST(ResultFields, MissingStationsGiveNotAvailable) {
    SurveyHeader h;
    SurveySettings st;
    ShotRecord collar = Station(0);
    collar.direction = {0, 0, -1};
    ShotRecord first = Station(10);
    first.direction = collar.direction;
    first.easting = collar.easting + 3;
    first.northing = collar.northing + 4;
    EXPECT_EQ(FormatResultField(collar, nullptr, nullptr, 21, h, st), "   N/A  ");
    EXPECT_EQ(FormatResultField(collar, nullptr, nullptr, 22, h, st), "   N/A");
    EXPECT_EQ(FormatResultField(collar, nullptr, nullptr, 23, h, st), "   N/A");
    // The first shot: its previous station is the collar, but it has no collar.
    EXPECT_EQ(FormatResultField(first, &collar, nullptr, 21, h, st), "   N/A  ");
    // Code 22 needs just the previous station and is 0 because both directions are equal; codes 21
    // and 23 stay N/A until a collar is given.
    EXPECT_EQ(FormatResultField(first, &collar, nullptr, 22, h, st), "   0.0");
    EXPECT_EQ(FormatResultField(first, &collar, nullptr, 23, h, st), "   N/A");
    // The shot lies 3 east and 4 north of the collar: the distance is 5, and the bearing atan(3 /
    // 4) = 36.9.
    EXPECT_EQ(FormatResultField(first, &collar, &collar, 21, h, st), "   +5.00");
    EXPECT_EQ(FormatResultField(first, &collar, &collar, 23, h, st), " +36.9");
    EXPECT_EQ(FormatResultField(first, nullptr, nullptr, 0, h, st), "");
    EXPECT_EQ(FormatResultField(first, nullptr, nullptr, 27, h, st), "");
}

TEST(ResultFields, HandAzimuthMarksValueLinesOnly) {
    ShotRecord s = Station(10);
    s.azimuthEdits = 1;
    EXPECT_EQ(Line("!2", &s, nullptr, nullptr, false), "   10.00 *\n");
    EXPECT_EQ(Line("!2", nullptr, nullptr, nullptr, true), "   Depth\n");
}

TEST(ResultFields, CodesPastThirtyAreIgnored) {
    std::string format;
    // Of the 35 codes 30 are kept. The last five print nothing but leave their blanks, hence the
    // five before the line break.
    for (int i = 0; i < 35; ++i) format += "!2 ";
    const ShotRecord s = Station(1);
    OutputFieldList list;
    const std::string line = Line(format, &s, nullptr, nullptr, false, &list);
    EXPECT_EQ(list.count, 30);
    std::string expected;
    for (int i = 0; i < 30; ++i) expected += "    1.00 ";
    expected += "     \n";  // the blanks after the ignored codes stay
    EXPECT_EQ(line, expected);
    const OutputFieldList parsed = ParseOutputFieldList(format);
    EXPECT_EQ(parsed.count, 30);
    EXPECT_TRUE(parsed.spaceDelimited);
}

TEST(ResultFields, TiltsAndVectors) {
    ShotRecord s = Station(1);
    // The first component is the next double above 1, where an arcsine gives NaN; the tilt must
    // still read 90.
    s.gravity = {1.0000000000000002, 0, -0.5};
    SurveyHeader h;
    SurveySettings st;
    EXPECT_EQ(FormatResultField(s, nullptr, nullptr, 17, h, st), " +90.00");
    EXPECT_EQ(FormatResultField(s, nullptr, nullptr, 19, h, st), " -30.00");
    EXPECT_EQ(FormatResultField(s, nullptr, nullptr, 15, h, st), "+0.7071");
    EXPECT_EQ(FormatResultField(s, nullptr, nullptr, 16, h, st), "-0.7071");
}

TEST(ResultFields, ShotTimeOfDay) {
    {
        testing::ScopedEnv tz("TZ", "UTC0");
        // Three hours are added to local time and the result wraps at midnight: 23:59:59 becomes
        // 02:59:59.
        EXPECT_EQ(ShotTimeOfDay(0), "03:00:00");
        EXPECT_EQ(ShotTimeOfDay(86399), "02:59:59");
    }
    {
        // Five hours west, with daylight saving time in July.
        testing::ScopedEnv tz("TZ", "EST5EDT,M3.2.0,M11.1.0");
        const uint32_t july = 1720000000;  // 2024-07-03 09:46:40 UTC
        // 09:46:40 - 5 h + 1 h of daylight saving + 3 h = 08:46:40; in January the hour of
        // daylight saving drops out.
        EXPECT_EQ(ShotTimeOfDay(july), "08:46:40");
        const uint32_t january = 1704100000;  // 2024-01-01 09:06:40 UTC
        EXPECT_EQ(ShotTimeOfDay(january), "07:06:40");
    }
    ::tzset();
    ShotRecord s = Station(1);
    s.time = 0;
    // Here the zone of the machine applies, so just the length of hh:mm:ss can be checked.
    EXPECT_EQ(FormatResultField(s, nullptr, nullptr, 20, SurveyHeader{}, SurveySettings{}).size(),
              8u);
}

// The time of day at every second around each change of daylight saving
// time in a year, against the rule worked out afresh for each second (the
// zone's standard offset, an hour more under DST, three hours more).
struct ZoneCase {
    const char* name;
    const char* tz;
};

class ShotTimeOfDayAcrossDst : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(ShotTimeOfDayAcrossDst, EverySecondAroundEachChange) {
    // localtime_r need not look at TZ again by itself, so tzset has to follow before the first
    // conversion.
    testing::ScopedEnv tz("TZ", GetParam().tz);
    ::tzset();
    auto expected = [](uint32_t time) {
        const auto t = static_cast<std::time_t>(time);
        std::tm local{};
        ::localtime_r(&t, &local);
        // ::timezone counts seconds west of UTC, hence the minus. The daylight saving hour is a
        // full 3600 even in the zone below that shifts by half an hour.
        const long long s = static_cast<long long>(time) - ::timezone + (local.tm_isdst > 0 ? 3600 : 0) + 10800;
        // The second remainder brings a negative s into the day: -1 becomes 86399.
        const long long day = ((s % 86400) + 86400) % 86400;
        char text[16];
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", day / 3600, day / 60 % 60, day % 60);
        return std::string(text);
    };
    auto dst = [](uint32_t time) {
        const auto t = static_cast<std::time_t>(time);
        std::tm local{};
        ::localtime_r(&t, &local);
        return local.tm_isdst > 0;
    };
    const uint32_t year = 1767225600;  // 2026-01-01 00:00:00 UTC
    int changes = 0;
    // Half-hour steps find each change between t and t + 1800, so the window below reaches at
    // least an hour to either side of it.
    for (uint32_t t = year; t < year + 365u * 86400u; t += 1800) {
        if (dst(t) == dst(t + 1800)) continue;
        ++changes;
        // Forwards through the two hours around the change, then backwards.
        for (uint32_t u = t - 3600; u <= t + 5400; ++u) ASSERT_EQ(ShotTimeOfDay(u), expected(u)) << u;
        // The result must not depend on the order of the calls.
        for (uint32_t u = t + 5400; u >= t - 3600; u -= 7) ASSERT_EQ(ShotTimeOfDay(u), expected(u)) << u;
    }
    // Without this a scan that found no change would pass with nothing tested around one.
    EXPECT_EQ(changes, GetParam().tz == std::string("UTC0") ? 0 : 2);
    // Far apart and out of order, as shots of a merged survey come.
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        const uint32_t u = static_cast<uint32_t>(random());
        ASSERT_EQ(ShotTimeOfDay(u), expected(u)) << u;
    }
}

// POSIX zone strings count hours west as positive, so CET-1 is one hour east of UTC, and M3.5.0 is
// the last Sunday of March.
INSTANTIATE_TEST_SUITE_P(
    Zones, ShotTimeOfDayAcrossDst,
    ::testing::Values(ZoneCase{"ChangesOnTheHour", "CET-1CEST,M3.5.0,M10.5.0/3"},
                    ZoneCase{"ChangesOnTheHalfHourSouth", "LHST-10:30LHDT-11,M10.1.0,M4.1.0"},
                    ZoneCase{"ChangesAtOddSeconds", "ODD3ODS,M3.2.0/1:23:45,M11.1.0/2:34:56"},
                    ZoneCase{"NoDst", "UTC0"}),
    [](const ::testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velarn

namespace velarn {
namespace {

// The .edt record line written during a save is the reader's format exactly.
TEST(RecordLine, MatchesTheEditedDataFileFormat) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> reading(-1.2, 1.2);
    std::uniform_real_distribution<double> depth(-5, 5000);
    for (int i = 0; i < 20000; ++i) {
        ShotRecord s;
        s.time = static_cast<uint32_t>(random());
        if (i % 7 == 0) s.time = static_cast<uint32_t>(i);
        // Steps of 0.0005 hit halfway cases at three decimals, as the 0.00005 steps below do at
        // four.
        s.depth = i % 11 == 0 ? (i / 11) * 0.0005 : depth(random);
        s.accelRaw = {reading(random), reading(random), reading(random)};
        s.magRaw = {reading(random), reading(random), (i % 13) * 0.00005};
        s.tempRaw = reading(random) * 1000;
        if (i % 3 == 0) {
            // Never 0, which would mean no entered azimuth: i = 3 gives 4 and i = 15 gives -16, so
            // both signs are written.
            s.azimuthEdits = static_cast<int16_t>(i % 5 == 0 ? -(i % 40) - 1 : i % 40 + 1);
            // Runs from about -0.4 to 384.6, so some azimuths can lie outside one turn.
            s.azimuth = depth(random) / 13.0;
        }
        std::string line;
        AppendRecordLine(line, s);
        ASSERT_EQ(line, FormatRecordLine(s));
    }
}

}  // namespace
}  // namespace velarn
