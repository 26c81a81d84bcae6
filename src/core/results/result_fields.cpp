#include "core/results/result_fields.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "core/common/text_format.h"
#include "core/common/units.h"
#include "core/survey/trajectory.h"

namespace velarn {

namespace {

// Width, precision and sign flag of a field's "%[+]W.Pf" format.
struct NumberFormat {
    int width;
    int precision;
    bool plus;
};

struct FieldInfo {
    std::string mining;
    std::string other;
    NumberFormat format;  // unused for the text fields 1 and 20
};

const std::array<FieldInfo, kResultFieldCount + 1>& Fields() {
    static const std::array<FieldInfo, kResultFieldCount + 1> fields = {{
        {"INVALID", "INVALID", {0, 0, false}},   {"HoleID  ", "HoleID  ", {8, 0, false}},
        {"   Depth", "   Depth", {8, 2, false}}, {" Easting", " Easting", {8, 2, true}},
        {"Northing", "Northing", {8, 2, true}},  {" Elevat.", "   TVD  ", {8, 2, true}},
        {"    Dip", " Incl. ", {7, 1, true}},    {"  Azim.", " Azim. ", {7, 1, true}},
        {" Tool-G", "Tool-G ", {7, 1, true}},    {" Tool-M", "Tool-M ", {7, 1, true}},
        {"  Temp", "  Temp", {6, 1, true}},      {" MagnMag", " MagnMag", {8, 1, false}},
        {"DipMag", "DipMag", {6, 1, true}},      {" Accel", " Accel", {6, 4, false}},
        {"Vect. E", "Vect. E", {7, 4, true}},    {"Vect. N", "Vect. N", {7, 4, true}},
        {"Vect. V", "Vect. V", {7, 4, true}},    {"X-tilt", "X-tilt ", {7, 2, true}},
        {"Y-tilt", "Y-tilt ", {7, 2, true}},     {"Z-tilt", "Z-tilt ", {7, 2, true}},
        {"Time    ", "Time    ", {8, 0, false}}, {"VertSect", "VertSect", {8, 2, true}},
        {"Dogleg", "Dogleg", {6, 1, false}},     {" BotAz", " BotAz", {6, 1, true}},
        {"  Mag-X ", "  Mag-X ", {8, 1, false}}, {"  Mag-Y ", "  Mag-Y ", {8, 1, false}},
        {"  Mag-Z ", "  Mag-Z ", {8, 1, false}},
    }};
    return fields;
}

bool IsAngleField(int code) {
    return code >= 6 && code <= 9;
}

// Fields that come from the probe's readings: tool faces, temperature, the
// magnetic field and dip, gravity, tilts, time and magnetometer components.
bool IsReadingField(int code) {
    return (code >= 8 && code <= 13) || (code >= 17 && code <= 20) || code >= 24;
}

double Tilt(double component, double angleFactor) {
    // A unit vector's component may exceed 1 by a rounding step; asin would
    // then give NaN.
    return std::asin(std::clamp(component, -1.0, 1.0)) * kDegreesPerRadian / angleFactor;
}

}  // namespace

const std::string& ResultFieldTitle(int code, bool miningMode) {
    const auto& fields = Fields();
    const FieldInfo& info = (code >= 1 && code <= kResultFieldCount) ? fields[code] : fields[0];
    return miningMode ? info.mining : info.other;
}

namespace {

// The zone's standard offset and whether daylight saving time holds, for the
// time-of-day field. localtime_r per shot costs more than the rest of a result
// line, so the answer is kept for the clock hour it was found in when the
// hour's first and last second agree (no zone changes DST twice within an
// hour); an hour with a change in it is looked up second by second.
class ZoneClock {
public:
    // Seconds of the local day (as ShotTimeOfDay defines it) for `time`.
    int SecondsOfDay(uint32_t time) {
        const std::lock_guard<std::mutex> lock(mutex_);
        Follow(std::getenv("TZ"));
        const int64_t hour = time / 3600;
        int dst;
        if (hour == hour_) {
            dst = hourDst_ >= 0 ? hourDst_ : Dst(time);
        } else {
            const int first = Dst(hour * 3600);
            hour_ = hour;
            hourDst_ = first == Dst(hour * 3600 + 3599) ? first : -1;
            dst = hourDst_ >= 0 ? hourDst_ : Dst(time);
        }
        const long long seconds = static_cast<long long>(time) - west_ + (dst ? 3600 : 0) + 10800;
        return static_cast<int>(((seconds % 86400) + 86400) % 86400);
    }

private:
    // tzset() reads the zone afresh (a file lookup each time when TZ is
    // unset); done once, and again only when TZ changes.
    void Follow(const char* tz) {
        const bool same = zoneSet_ && (tz == nullptr ? !hasTz_ : hasTz_ && zone_ == tz);
        if (same) return;
        ::tzset();
        zoneSet_ = true;
        hasTz_ = tz != nullptr;
        zone_ = tz != nullptr ? tz : "";
        west_ = ::timezone;
        hour_ = -1;
    }

    static int Dst(int64_t time) {
        const auto t = static_cast<std::time_t>(time);
        std::tm local{};
        ::localtime_r(&t, &local);
        return local.tm_isdst > 0 ? 1 : 0;
    }

    std::mutex mutex_;
    bool zoneSet_ = false;
    bool hasTz_ = false;
    std::string zone_;
    long west_ = 0;
    int64_t hour_ = -1;  // the clock hour (UTC) last looked up
    int hourDst_ = -1;   // its DST flag; -1 when it changes within that hour
};

ZoneClock& TheZoneClock() {
    static ZoneClock clock;
    return clock;
}

// "HH:MM:SS" of a shot's time.
void AppendTimeOfDay(std::string& out, uint32_t time) {
    const int day = TheZoneClock().SecondsOfDay(time);
    const int h = day / 3600, m = day / 60 % 60, s = day % 60;
    const char text[8] = {static_cast<char>('0' + h / 10), static_cast<char>('0' + h % 10), ':',
                          static_cast<char>('0' + m / 10), static_cast<char>('0' + m % 10), ':',
                          static_cast<char>('0' + s / 10), static_cast<char>('0' + s % 10)};
    out.append(text, sizeof text);
}

}  // namespace

std::string ShotTimeOfDay(uint32_t time) {
    std::string text;
    AppendTimeOfDay(text, time);
    return text;
}

void AppendResultField(std::string& out, const ShotRecord& s, const ShotRecord* previous,
                       const ShotRecord* collar, int code, const SurveyHeader& header,
                       const SurveySettings& settings) {
    if (code < 1 || code > kResultFieldCount) return;
    if (s.noReadings && IsReadingField(code)) {
        out.append(static_cast<std::size_t>(Fields()[code].format.width), ' ');
        return;
    }
    const double L = settings.LengthFactor;
    const double A = settings.AngleFactor;
    NumberFormat f = Fields()[code].format;
    if (IsAngleField(code) && settings.HighResAngle) f = {7, 2, true};
    auto number = [&](double v) { AppendFixed(out, v, f.width, f.precision, f.plus); };
    switch (code) {
        case 1:
            AppendPadded(out, header.holeId, 8, true);
            return;
        case 2:
            number(s.depth / L);
            return;
        case 3:
            number(s.easting / L);
            return;
        case 4:
            number(s.northing / L);
            return;
        case 5:
            number(s.elevation / L);
            return;
        case 6:
            number(s.dip / A);
            return;
        case 7:
            number(s.azimuth / A);
            return;
        case 8:
            number(s.toolFaceGrav / A);
            return;
        case 9:
            number(s.toolFaceMag / A);
            return;
        case 10:
            number(s.temperature);
            return;
        case 11:
            number(s.magField);
            return;
        case 12:
            number(s.magDip / A);
            return;
        case 13:
            number(s.gravityMagnitude);
            return;
        case 14:
            number(s.direction[0]);
            return;
        case 15:
            number(s.direction[1]);
            return;
        case 16:
            number(s.direction[2]);
            return;
        case 17:
            number(Tilt(s.gravity[0], A));
            return;
        case 18:
            number(Tilt(s.gravity[1], A));
            return;
        case 19:
            number(Tilt(s.gravity[2], A));
            return;
        case 20:
            AppendTimeOfDay(out, s.time);
            return;
        case 21:
            if (auto v = VerticalSection(s, collar)) {
                number(*v / L);
            } else {
                out += kNotAvailableVertSect;
            }
            return;
        case 22:
            if (auto v = Dogleg(s, previous)) {
                number(*v / A);
            } else {
                out += kNotAvailableShort;
            }
            return;
        case 23:
            if (auto v = BottomAzimuth(s, collar)) {
                number(*v / A);
            } else {
                out += kNotAvailableShort;
            }
            return;
        case 24:
            number(s.magComponents[0]);
            return;
        case 25:
            number(s.magComponents[1]);
            return;
        case 26:
            number(s.magComponents[2]);
            return;
        default:
            return;
    }
}

std::string FormatResultField(const ShotRecord& station, const ShotRecord* previous,
                              const ShotRecord* collar, int code, const SurveyHeader& header,
                              const SurveySettings& settings) {
    std::string out;
    AppendResultField(out, station, previous, collar, code, header, settings);
    return out;
}

namespace {

// A DataFormat string taken apart once: each field code with the text before
// it, and the text after the last. Result lines are made by the million from
// one format, so the format is not scanned again for every line.
class CompiledFormat {
public:
    bool Compiled(std::string_view format) const { return valid_ && format == source_; }

    void Compile(std::string_view format) {
        source_.assign(format.data(), format.size());
        valid_ = true;
        pieces_.clear();
        list_ = OutputFieldList{};
        list_.count = 0;
        list_.spaceDelimited = true;
        const std::string_view fmt = source_;
        bool firstCode = true;
        std::size_t pos = 0;
        std::size_t textStart = 0;
        while (true) {
            const std::size_t bang = fmt.find('!', pos);
            if (bang == std::string_view::npos) break;
            std::size_t end = bang + 1;
            int code = 0;
            bool inRange = true;
            while (end < fmt.size() && fmt[end] >= '0' && fmt[end] <= '9') {
                if (inRange) {
                    code = code * 10 + (fmt[end] - '0');
                    if (code > kResultFieldCount) inRange = false;
                }
                ++end;
            }
            if (end == bang + 1) {  // a lone "!" is text
                pos = bang + 1;
                continue;
            }
            if (!inRange) code = 0;
            if (firstCode) {
                list_.spaceDelimited = end < fmt.size() && fmt[end] == ' ';
                firstCode = false;
            }
            // Past the 30th code the code itself gives nothing; the text
            // around it is still copied.
            const bool kept = list_.count < kMaxOutputFields;
            if (kept) list_.codes[static_cast<std::size_t>(list_.count++)] = code;
            pieces_.push_back({textStart, bang - textStart, kept ? code : kNoField});
            textStart = end;
            pos = end;
        }
        pieces_.push_back({textStart, fmt.size() - textStart, kNoField});
    }

    const OutputFieldList& List() const { return list_; }

    void Append(std::string& out, const ShotRecord* station, const ShotRecord* previous,
                const ShotRecord* collar, bool titles, const SurveyHeader& header,
                const SurveySettings& settings) const {
        for (const Piece& piece : pieces_) {
            out.append(source_, piece.textStart, piece.textLength);
            if (piece.code == kNoField) continue;
            if (titles) {
                out += ResultFieldTitle(piece.code, settings.MiningMode);
            } else {
                AppendResultField(out, *station, previous, collar, piece.code, header, settings);
            }
        }
        if (!titles && station->azimuthEdits != 0) out += kHandAzimuthMark;
        out += '\n';
    }

private:
    static constexpr int kNoField = -1;
    struct Piece {
        std::size_t textStart;
        std::size_t textLength;
        int code;  // kNoField: text only
    };

    bool valid_ = false;
    std::string source_;
    std::vector<Piece> pieces_;
    OutputFieldList list_;
};

}  // namespace

void AppendResultLine(std::string& out, std::string_view fmt, const ShotRecord* station,
                      const ShotRecord* previous, const ShotRecord* collar, bool titles,
                      const SurveyHeader& header, const SurveySettings& settings,
                      OutputFieldList& list) {
    thread_local CompiledFormat compiled;
    if (!compiled.Compiled(fmt)) compiled.Compile(fmt);
    list = compiled.List();
    if (titles || station != nullptr) {
        compiled.Append(out, station, previous, collar, titles, header, settings);
    }
}

OutputFieldList ParseOutputFieldList(std::string_view dataFormat) {
    OutputFieldList list;
    std::string unused;
    AppendResultLine(unused, dataFormat, nullptr, nullptr, nullptr, false, SurveyHeader{},
                     SurveySettings{}, list);
    return list;
}

}  // namespace velarn
