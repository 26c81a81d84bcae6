/*
 * Checks the worksheet writer at byte level by appending to a string and splitting the result back
 * into records. Records does the splitting and verifies that the lengths add up; U16 and
 * NumberValue then decode cell positions and values from the record bodies. Some expectations are
 * raw hex to fix the exact layout, others compare decoded fields such as column, row and converted
 * value. The sizes established here are the ones the save tests use to calculate whole worksheet
 * files.
 */
#include "core/results/worksheet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace velarn {
namespace {

// A record as a spreadsheet program reads it back.
struct Record {
    uint16_t opcode;
    std::string body;
};

// Reads a little-endian 16-bit value: the bytes 0f 00 give 15. The casts to unsigned char keep
// bytes from 0x80 up from being sign-extended where char is signed. The caller must make sure that
// at + 1 lies inside the string.
uint16_t U16(const std::string& s, std::size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                                 (static_cast<unsigned char>(s[at + 1]) << 8));
}

// A record is a 2-byte opcode, a 2-byte body length and the body. A length running past the end
// fails the check inside the loop, while one to three stray bytes at the end stop the loop early
// and fail the final comparison.
std::vector<Record> Records(const std::string& bytes) {
    std::vector<Record> records;
    std::size_t pos = 0;
    while (pos + 4 <= bytes.size()) {
        const uint16_t op = U16(bytes, pos), len = U16(bytes, pos + 2);
        EXPECT_LE(pos + 4 + len, bytes.size());
        records.push_back({op, bytes.substr(pos + 4, len)});
        pos += 4 + len;
    }
    EXPECT_EQ(pos, bytes.size());
    return records;
}

// In a number cell the value follows one format byte, two column bytes and two row bytes, so it
// starts at offset 5. Going from the highest byte down assembles the little-endian double
// independently of the host's byte order.
double NumberValue(const Record& r) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(r.body[5 + i]);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Iterating as unsigned char keeps c >> 4 between 0 and 15, within the digit table.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(Worksheet, HeaderBytes) {
    SurveyHeader header;
    header.serialNo = "RX071";
    header.declination = 12.5;
    std::string bytes;
    AppendWorksheetHeader(bytes, header);
    // Beginning of file, then the serial number label with its fixed 15-byte body.
    EXPECT_EQ(Hex(bytes.substr(0, 6 + 19)),
              "000002000404"
              "0f000f00ff00000000"
              "27525830373100000000");
    // The first heading: "^Depth" at column 0, row 1.
    EXPECT_EQ(Hex(bytes.substr(25, 16)),
              "0f000c00ff00000100"
              "5e446570746800");
    // 23 labels take exactly 386 bytes; the declination cell follows at once.
    EXPECT_EQ(Hex(bytes.substr(6 + 386)), "0e000d0083010000000000000000002940");
    EXPECT_EQ(bytes.size(), 6u + 386u + 17u);

    const std::vector<Record> records = Records(bytes);
    // The start record, the serial number, 22 headings and the declination. The headings therefore
    // begin at index 2.
    ASSERT_EQ(records.size(), 25u);
    const char* headings[] = {"^Depth",
                              "^East",
                              "^North",
                              "^Elevat",
                              "^Dip",
                              "^Azimuth",
                              "^Mag Field",
                              "^Mag Dip",
                              "^East Vec",
                              "^North Vec",
                              "^Up Vec",
                              "^Grav Tool Face",
                              "^Mag Tool Face",
                              "^Temperature",
                              "^Time",
                              "^V1",
                              "^V2",
                              "^V3",
                              "^V4",
                              "^V5",
                              "^V6",
                              "^V7"};
    for (int c = 0; c < 22; ++c) {
        const Record& r = records[2 + static_cast<std::size_t>(c)];
        EXPECT_EQ(r.opcode, 0x0F);
        EXPECT_EQ(U16(r.body, 1), c);
        EXPECT_EQ(U16(r.body, 3), 1);
        // The heading text is stored with its terminating zero byte, which counts toward the
        // record length: "^Depth" needs 5 + 7 = 12 bytes.
        EXPECT_EQ(r.body.substr(5), std::string(headings[c]) + '\0');
    }
}

TEST(Worksheet, LongSerialNumberIsCutToEightCharacters) {
    SurveyHeader header;
    header.serialNo = "RX07-1042-LONG";
    std::string bytes;
    AppendWorksheetHeader(bytes, header);
    const std::vector<Record> records = Records(bytes);
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[1].body.size(), 15u);
    // The ten bytes after the cell position are an apostrophe, eight characters and a zero. The
    // explicit length 11 is needed because a plain literal would end at the first zero byte.
    EXPECT_EQ(records[1].body.substr(5), std::string("'RX07-104\0\0", 11).substr(0, 10));
    // The fixed label size keeps the header at 409 bytes however long the serial number is.
    EXPECT_EQ(bytes.size(), 6u + 386u + 17u);
}

TEST(Worksheet, RowConvertsLengthsAndAnglesOnly) {
    ShotRecord s;
    s.depth = 30.48;
    s.easting = 3.048;
    s.dip = 45;
    s.azimuth = 90;
    s.magDip = 72;
    s.magField = 55000;
    s.toolFaceGrav = 9;
    s.time = 1700000000;
    s.tempRaw = 0.1234;
    SurveySettings settings;
    // Lengths and angles are divided by their factors: 30.48 / 0.3048 = 100, 45 / 0.9 = 50, and a
    // tool face of 9 / 0.9 = 10.
    settings.LengthFactor = 0.3048;
    settings.AngleFactor = 0.9;
    settings.HighResAngle = true;  // no effect on the worksheet
    std::string bytes;
    ASSERT_TRUE(AppendWorksheetRow(bytes, 7, s, settings));
    const std::vector<Record> records = Records(bytes);
    ASSERT_EQ(records.size(), 22u);
    const uint8_t formats[] = {0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x81, 0x81, 0x84, 0x84, 0x84,
                               0x81, 0x81, 0x81, 0x80, 0x84, 0x84, 0x84, 0x84, 0x84, 0x84, 0x84};
    for (int c = 0; c < 22; ++c) {
        const Record& r = records[static_cast<std::size_t>(c)];
        EXPECT_EQ(r.opcode, 0x0E);
        ASSERT_EQ(r.body.size(), 13u);
        EXPECT_EQ(static_cast<unsigned char>(r.body[0]), formats[c]) << c;
        EXPECT_EQ(U16(r.body, 1), c);
        EXPECT_EQ(U16(r.body, 3), 7);
    }
    EXPECT_DOUBLE_EQ(NumberValue(records[0]), 100);
    EXPECT_DOUBLE_EQ(NumberValue(records[1]), 10);
    EXPECT_DOUBLE_EQ(NumberValue(records[4]), 50);
    EXPECT_DOUBLE_EQ(NumberValue(records[5]), 100);
    EXPECT_DOUBLE_EQ(NumberValue(records[6]), 55000);
    // Converting it would have given 72 / 0.9 = 80.
    EXPECT_DOUBLE_EQ(NumberValue(records[7]), 72);  // magnetic dip stays in degrees
    EXPECT_DOUBLE_EQ(NumberValue(records[11]), 10);
    EXPECT_DOUBLE_EQ(NumberValue(records[14]), 1700000000);
    EXPECT_DOUBLE_EQ(NumberValue(records[21]), 0.1234);
}

TEST(Worksheet, RowNumbersEndAt32767) {
    std::string bytes;
    EXPECT_TRUE(AppendWorksheetRow(bytes, kWorksheetLastRow, ShotRecord{}, SurveySettings{}));
    const std::size_t size = bytes.size();
    // Skips the 4-byte record header and then the format and column bytes to reach the row number
    // of the first cell.
    EXPECT_EQ(U16(bytes, 4 + 3), 0x7FFF);
    EXPECT_FALSE(AppendWorksheetRow(bytes, kWorksheetLastRow + 1, ShotRecord{}, SurveySettings{}));
    // A refused row adds nothing at all, not even part of its 22 cells.
    EXPECT_EQ(bytes.size(), size);
}

TEST(Worksheet, EndRecord) {
    std::string bytes;
    AppendWorksheetEnd(bytes);
    // Opcode 1 with body length 0. The explicit length 4 keeps the zero bytes in the expected
    // string.
    EXPECT_EQ(bytes, std::string("\x01\x00\x00\x00", 4));
}

}  // namespace
}  // namespace velarn
