/*
 * Builds the bytes of a worksheet as a run of records, each an opcode, a body length and a body,
 * with 16-bit values low byte first. The three public functions append to a string the caller
 * passes in and keep no state between calls, so the caller has to call them in file order: the
 * header once, then the station rows, then the end record. Rows 0 and 1 belong to the header,
 * which is why ResultFiles starts its row counter at 2. Cell records carry their own column and
 * row, so a cell can be left out without shifting its neighbours.
 */
#include "core/results/worksheet.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace velarn {

namespace {

constexpr uint16_t kOpBeginningOfFile = 0x0000;
constexpr uint16_t kOpEndOfFile = 0x0001;
constexpr uint16_t kOpNumber = 0x000E;
constexpr uint16_t kOpLabel = 0x000F;
constexpr uint16_t kFileVersion = 0x0404;
// Format byte 1 + column 2 + row 2 + double 8 = 13; it has to change together with what PutNumber
// appends.
constexpr uint16_t kNumberBodyLength = 13;
constexpr uint8_t kLabelFormat = 0xFF;
// Protected, fixed format; the low four bits are the decimals.
constexpr uint8_t kFixed0 = 0x80, kFixed1 = 0x81, kFixed2 = 0x82, kFixed3 = 0x83, kFixed4 = 0x84;
// "'" + 8 characters + the terminating zero + one spare byte.
constexpr std::size_t kSerialTextArea = 10;

// The order here is the column order, and the cells and kGeometric in AppendWorksheetRow have to
// follow it. The leading ^ is part of the label text and marks it as centred. An entry missing at
// the end would be a null pointer, which PutLabel's string parameter cannot take.
constexpr std::array<const char*, kWorksheetColumns> kHeadings = {"^Depth",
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

void Put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// Shifting the copied bits puts the low byte first whatever the host's byte order: 1.0 becomes six
// zero bytes, then F0 3F.
void PutDouble(std::string& out, double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

void PutLabel(std::string& out, uint16_t column, uint16_t row, const std::string& text) {
    Put16(out, kOpLabel);
    // The 5 is format, column and row, the 1 the closing zero: "^Depth" gives 5 + 6 + 1 = 12. A
    // reader finds the next record by this length, so it must match the bytes appended below.
    Put16(out, static_cast<uint16_t>(5 + text.size() + 1));
    out.push_back(static_cast<char>(kLabelFormat));
    Put16(out, column);
    Put16(out, row);
    out += text;
    out.push_back('\0');
}

void PutNumber(std::string& out, uint16_t column, uint16_t row, uint8_t format, double value) {
    Put16(out, kOpNumber);
    Put16(out, kNumberBodyLength);
    out.push_back(static_cast<char>(format));
    Put16(out, column);
    Put16(out, row);
    PutDouble(out, value);
}

}  // namespace

void AppendWorksheetHeader(std::string& out, const SurveyHeader& header) {
    Put16(out, kOpBeginningOfFile);
    Put16(out, 2);
    Put16(out, kFileVersion);

    // The serial number's label has a fixed 15-byte body; a longer serial
    // number is cut to fit, a shorter one ends at its zero.
    std::array<char, kSerialTextArea> area{};
    area[0] = '\'';
    // The area starts zeroed, so whatever the copy leaves free ends the text: "1234" gives the
    // quote, four digits and five zeros. An empty serial number leaves just the quote.
    const std::size_t n = std::min(header.serialNo.size(), kWorksheetSerialChars);
    std::memcpy(area.data() + 1, header.serialNo.data(), n);
    Put16(out, kOpLabel);
    Put16(out, static_cast<uint16_t>(5 + kSerialTextArea));
    out.push_back(static_cast<char>(kLabelFormat));
    Put16(out, 0);
    Put16(out, 0);
    out.append(area.data(), area.size());

    for (std::size_t column = 0; column < kHeadings.size(); ++column) {
        PutLabel(out, static_cast<uint16_t>(column), 1, kHeadings[column]);
    }
    // Column 1 of row 0, next to the serial number.
    PutNumber(out, 1, 0, kFixed3, header.declination);
}

bool AppendWorksheetRow(std::string& out, int32_t row, const ShotRecord& s,
                        const SurveySettings& settings) {
    // Checked before the cast and before anything is appended: 65536 would otherwise wrap to row 0
    // and land on the serial number. On false, `out` is unchanged.
    if (row < 0 || row > kWorksheetLastRow) return false;
    const auto r = static_cast<uint16_t>(row);
    // Both factors must be nonzero, since lengths and angles are divided by them to get the user's
    // units. The format byte sets just the decimals shown; the double is stored unrounded.
    const double L = settings.LengthFactor;
    const double A = settings.AngleFactor;
    const std::array<std::pair<double, uint8_t>, kWorksheetColumns> cells = {{
        {s.depth / L, kFixed2},
        {s.easting / L, kFixed2},
        {s.northing / L, kFixed2},
        {s.elevation / L, kFixed2},
        {s.dip / A, kFixed2},
        {s.azimuth / A, kFixed2},
        {s.magField, kFixed1},
        {s.magDip, kFixed1},
        {s.direction[0], kFixed4},
        {s.direction[1], kFixed4},
        {s.direction[2], kFixed4},
        {s.toolFaceGrav / A, kFixed1},
        {s.toolFaceMag / A, kFixed1},
        {s.temperature, kFixed1},
        {static_cast<double>(s.time), kFixed0},
        {s.accelRaw[0], kFixed4},
        {s.accelRaw[1], kFixed4},
        {s.accelRaw[2], kFixed4},
        {s.magRaw[0], kFixed4},
        {s.magRaw[1], kFixed4},
        {s.magRaw[2], kFixed4},
        {s.tempRaw, kFixed4},
    }};
    // Depth, position, dip, azimuth and the direction vector: all a shot
    // from a table has. Its reading cells stay empty.
    constexpr std::array<bool, kWorksheetColumns> kGeometric = {
        true, true, true, true, true, true, false, false, true, true, true};
    // kGeometric lists 11 entries and the rest default to false, so a shot without readings gets 9
    // of the 22 cells.
    for (std::size_t column = 0; column < cells.size(); ++column) {
        if (s.noReadings && !kGeometric[column]) continue;
        PutNumber(out, static_cast<uint16_t>(column), r, cells[column].second, cells[column].first);
    }
    return true;
}

void AppendWorksheetEnd(std::string& out) {
    Put16(out, kOpEndOfFile);
    Put16(out, 0);
}

}  // namespace velarn
