// The field-code parser and the line builder: any DataFormat text and any
// station values give a line, and the builder finds the same fields as the
// parser. The input is the format text, a zero byte, then the numbers.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/results/result_fields.h"
#include "fuzz_support.h"

using namespace velarn;

namespace {

// Takes the next eight bytes as a double and moves p past them. With fewer than eight left it
// returns 0 and leaves p alone, so a short input still fills every number. Any bit pattern gets
// through, NaN and infinity included.
double NextDouble(const uint8_t*& p, const uint8_t* end) {
    double value = 0;
    if (end - p >= static_cast<std::ptrdiff_t>(sizeof value)) {
        // Copied rather than cast, since p may sit at an address not aligned for a double.
        std::memcpy(&value, p, sizeof value);
        p += sizeof value;
    }
    return value;
}

// Reads sixteen doubles, one flag byte and four bytes of time: 133 bytes for a full shot. The
// order gives stored inputs their meaning, so moving a member changes what they test.
void FillShot(ShotRecord& s, const uint8_t*& p, const uint8_t* end) {
    for (double* member : {&s.easting, &s.northing, &s.elevation, &s.depth, &s.dip, &s.azimuth,
                           &s.temperature, &s.gravityMagnitude, &s.magField, &s.magDip,
                           &s.toolFaceMag, &s.toolFaceGrav, &s.tempRaw, &s.accelRaw[0],
                           &s.magRaw[2], &s.magComponents[1]}) {
        *member = NextDouble(p, end);
    }
    if (p < end) s.azimuthEdits = static_cast<int16_t>(*p++ & 1);
    if (p + 4 <= end) {
        std::memcpy(&s.time, p, 4);
        p += 4;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const uint8_t* end = data + size;
    const std::string_view format(reinterpret_cast<const char*>(data),
                                  static_cast<std::size_t>((zero != nullptr ? zero : end) - data));
    // Without a zero byte the whole input is format text, and p starts at the end, so the numbers
    // read as 0.
    const uint8_t* p = zero != nullptr ? zero + 1 : end;

    ShotRecord station, previous, collar;
    FillShot(station, p, end);
    FillShot(previous, p, end);
    FillShot(collar, p, end);
    SurveyHeader header;
    header.declination = NextDouble(p, end);
    SurveySettings settings;
    if (p < end) settings.MiningMode = (*p++ & 1) != 0;
    settings.LengthFactor = NextDouble(p, end);

    const OutputFieldList parsed = ParseOutputFieldList(format);
    if (parsed.count < 0 || parsed.count > kMaxOutputFields) fuzz::Fail("field count in range");
    // Each pass starts with a new line and list, so nothing carries over from the titles to the
    // values.
    for (bool titles : {true, false}) {
        std::string line;
        OutputFieldList built;
        AppendResultLine(line, format, &station, &previous, &collar, titles, header, settings, built);
        // Compares the whole code array, so the entries past count must match too.
        if (built.count != parsed.count ||
            std::memcmp(built.codes.data(), parsed.codes.data(), sizeof parsed.codes) != 0) {
            fuzz::Fail("builder and parser find the same fields");
        }
        if (line.empty() || line.back() != '\n') fuzz::Fail("a line ends with its line end");
    }
    return 0;
}
