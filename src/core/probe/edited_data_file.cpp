/*
 * Builds the text of an .edt file in strings and leaves writing them out to the caller. The layout
 * is a contract with probe_file.cpp, which finds header values by label letters at fixed columns,
 * tells a short calibration block by the length of its ninth line, and tells a hand-entered
 * azimuth by the number of fields. FormatRecordLine only wraps AppendRecordLine, so both give the
 * same text.
 */
#include "core/probe/edited_data_file.h"

#include <charconv>
#include <cstdio>

#include "core/common/text_format.h"
#include "core/probe/calibration_block.h"

namespace velarn {

namespace {

constexpr std::size_t kBytesPerCalibrationLine = 50;

}  // namespace

std::string FormatSurveyHeader(const SurveyHeader& h, const SurveySettings& s) {
    const std::string time = StringPrintf("%10.10lu", static_cast<unsigned long>(h.time));
    const std::string flags = std::string(s.ElevationPositiveUp ? "y" : "n") + (s.ZeroHorizontal ? "y" : "n") +
                              (s.DipPosDown ? "y" : "n") + (s.ZeroAngleDown ? "y" : "n");
    std::string out;
    out.reserve(512);
    // Each label fills exactly 15 characters: the reader takes texts from index 15 and numbers
    // from index 14, skipping the space.
    out += "* Time       : " + time + "\n";
    out += "* Hole ID    : " + h.holeId + "\n";
    out += "* Serial No  : " + h.serialNo + "\n";
    out += "* Declination: " + StringPrintf("%.3lf", h.declination) + "\n";
    out += "* Client     : " + h.client + "\n";
    out += "* Site       : " + h.site + "\n";
    out += "* Date       : " + h.date + "\n";
    out += "* Operator   : " + h.operator_ + "\n";
    out += "* Comment    : " + h.comment + "\n";
    out += "* Collar East: " + StringPrintf("%.2lf", h.collarEast) + "\n";
    out += "* Collar Nor.: " + StringPrintf("%.2lf", h.collarNorth) + "\n";
    out += "* Collar Elv.: " + StringPrintf("%.2lf", h.collarElevation) + "\n";
    out += "* Flags      : " + flags + "\n";
    out += "* Planned Dip: " + StringPrintf("%.1lf", h.plannedDip) + "\n";
    out += "* Planned Az.: " + StringPrintf("%.1lf", h.plannedAzimuth) + "\n";
    return out;
}

std::string FormatCalibrationBlock(const ToolCalibration& calibration) {
    static const char kHex[] = "0123456789abcdef";
    const CalibrationBytes bytes = EncodeCalibration(calibration);
    std::string out = "#";
    out.reserve(kCalibrationBlockSize * 2 + 48);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0F];
        // 1096 bytes make 21 lines of 50 and a last one of 46. The second test keeps a stray "#"
        // line from following the last byte if the size were a multiple of 50.
        if (i % kBytesPerCalibrationLine == kBytesPerCalibrationLine - 1 && i + 1 < bytes.size()) out += "\n#";
    }
    out += "\n";
    return out;
}

void AppendRecordLine(std::string& out, const ShotRecord& s) {
    // "%10.10lu %10.3lf" then seven " %+7.4lf"; a hand-entered azimuth adds
    // " %d %5.1f".
    char time[16];
    // A 32-bit time has at most ten digits, so 16 characters suffice; 12345 is then padded to
    // 0000012345.
    auto [end, ec] = std::to_chars(time, time + sizeof time, s.time);
    (void)ec;
    const auto digits = static_cast<std::size_t>(end - time);
    if (digits < 10) out.append(10 - digits, '0');
    out.append(time, end);
    out += ' ';
    AppendFixed(out, s.depth, 10, 3, false);
    for (double v : {s.accelRaw[0], s.accelRaw[1], s.accelRaw[2], s.magRaw[0], s.magRaw[1],
                     s.magRaw[2], s.tempRaw}) {
        out += ' ';
        AppendFixed(out, v, 7, 4, true);
    }
    // Both fields or neither: the parser accepts nine or eleven numbers, and ten make a bad line.
    if (s.azimuthEdits != 0) {
        out += ' ';
        out += std::to_string(s.azimuthEdits);
        out += ' ';
        AppendFixed(out, s.azimuth, 5, 1, false);
    }
    out += '\n';
}

std::string FormatRecordLine(const ShotRecord& s) {
    std::string out;
    out.reserve(96);
    AppendRecordLine(out, s);
    return out;
}

}  // namespace velarn
