/*
 * Turns a survey's header, calibration and shots into the text pieces of a data file. Each
 * function builds its own string from its arguments and shares no state with the others. The
 * record line is left to AppendRecordLine and the calibration bytes to EncodeCalibration, so only
 * the header's layout and the hex wrapping are decided here.
 */
#include "core/edited_data_file.h"

#include <cstdio>

#include "core/calibration_block.h"
#include "core/result_files.h"
#include "core/text_format.h"

namespace velarn {

namespace {

constexpr std::size_t kBytesPerCalibrationLine = 50;

}  // namespace

std::string FormatSurveyHeader(const SurveyHeader& h, const SurveySettings& s) {
    // The precision pads with zeros to ten digits: 12345 is written as "0000012345".
    const std::string time = StringPrintf("%10.10lu", static_cast<unsigned long>(h.time));
    // The letters have no labels, so their order is their meaning: with only the first and third
    // settings on, the result is "ynyn".
    const std::string flags = std::string(s.ElevationPositiveUp ? "y" : "n") + (s.ZeroHorizontal ? "y" : "n") +
                              (s.DipPosDown ? "y" : "n") + (s.ZeroAngleDown ? "y" : "n");
    std::string out;
    out.reserve(512);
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
        // Breaks after every 50th byte, but only while more bytes follow; otherwise a block of
        // exactly 100 bytes would end in a bare "#" line.
        if (i % kBytesPerCalibrationLine == kBytesPerCalibrationLine - 1 && i + 1 < bytes.size()) out += "\n#";
    }
    out += "\n";
    return out;
}

std::string FormatRecordLine(const ShotRecord& s) {
    std::string out;
    out.reserve(96);
    AppendRecordLine(out, s);
    return out;
}

}  // namespace velarn
