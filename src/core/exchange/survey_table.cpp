/*
 * Reads station tables from delimited text and turns stations into shots, placed paths,
 * comparisons and export tables. ParseStationTable finds the columns, checks each row and stores a
 * unit direction per depth; PlaceStations chains those directions from a collar by minimum
 * curvature, and PositionAt interpolates on the result for CompareSurveys and SurveyTable.
 * Directions are (east, north, up), so straight down is (0, 0, -1). The interpolation relies on
 * strictly increasing depths, which the table parser enforces with an error and StationsFromShots
 * by leaving shots out.
 */
#include "core/exchange/survey_table.h"

#include <span>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <numbers>
#include <tuple>

#include "core/probe/input_file.h"
#include "core/probe/reduction.h"
#include "core/survey/trajectory.h"

namespace velarn {

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes beyond ASCII can have as plain char.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The column's first word: "MD_m" -> "md", "Azi (grid)" -> "azi".
std::string ColumnWord(std::string_view title) {
    // Leading digits and signs are skipped, so "1. Depth" also gives "depth". A title without
    // letters gives an empty word, which matches no column.
    std::size_t begin = 0;
    while (begin < title.size() && !std::isalpha(static_cast<unsigned char>(title[begin]))) ++begin;
    std::size_t end = begin;
    while (end < title.size() && std::isalpha(static_cast<unsigned char>(title[end]))) ++end;
    return Lower(title.substr(begin, end - begin));
}

// Decides for each line by itself: a comma, semicolon or tab anywhere makes it delimited,
// otherwise runs of spaces separate the fields. Delimited lines keep their empty fields, so
// "10,,90" has three and the columns stay aligned, while "10   90" has two. The fields are views
// into the line and live only as long as its text.
std::vector<std::string_view> SplitFields(std::string_view line) {
    const bool delimited = line.find_first_of(",;\t") != std::string_view::npos;
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    // The bound includes line.size() so that a delimited line ending in a separator still yields
    // its last, empty field: "1,2," has three.
    while (i <= line.size()) {
        if (!delimited) {
            while (i < line.size() && line[i] == ' ') ++i;
            if (i == line.size()) break;
        }
        const std::size_t end = line.find_first_of(delimited ? ",;\t" : " ", i);
        std::string_view field =
            line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        while (!field.empty() && std::isspace(static_cast<unsigned char>(field.front())))
            field.remove_prefix(1);
        while (!field.empty() && std::isspace(static_cast<unsigned char>(field.back())))
            field.remove_suffix(1);
        if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
            field = field.substr(1, field.size() - 2);
        fields.push_back(field);
        if (end == std::string_view::npos) break;
        i = end + 1;
    }
    return fields;
}

// The whole field has to be a number, so "12m" fails. std::from_chars ignores the locale but takes
// no leading plus, hence its removal; it does accept "inf" and "nan", which the last test turns
// away.
bool Number(std::string_view text, double& value) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

double Dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

double AngleBetween(const Vec3& a, const Vec3& b) {
    // Expects unit vectors. Rounding can push the dot product of two equal directions just above
    // 1, where acos would return NaN.
    return std::acos(std::clamp(Dot(a, b), -1.0, 1.0));
}

// A vector without length has no direction to keep; straight down stands in for it and avoids a
// division by zero.
Vec3 Normalised(const Vec3& v) {
    const double n = std::sqrt(Dot(v, v));
    return n > 0 ? Vec3{v[0] / n, v[1] / n, v[2] / n} : Vec3{0, 0, -1};
}

}  // namespace

// Measured from straight down: (0, 0, -1) gives 0, a horizontal direction 90 and straight up 180.
double InclinationOf(const Vec3& direction) {
    return std::acos(std::clamp(-direction[2], -1.0, 1.0)) / kDegree;
}

// East goes first into atan2, so the angle runs clockwise from north: (1, 0, 0) gives 90. A
// vertical direction has no bearing and gets 0 instead of an angle made of rounding noise.
double AzimuthOf(const Vec3& direction) {
    if (std::hypot(direction[0], direction[1]) < 1e-12) return 0;
    return Wrap360(std::atan2(direction[0], direction[1]) / kDegree);
}

// A vertical direction cannot carry a bearing, so the station's own azimuth is used there: an
// inclination of 0 with azimuth 120 returns 120, where AzimuthOf would return 0.
double StationAzimuth(const Station& station) {
    const Vec3& d = station.direction;
    if (std::hypot(d[0], d[1]) < 1e-12) return Wrap360(station.azimuth);
    return AzimuthOf(d);
}

// Inverse of InclinationOf and AzimuthOf away from the vertical. Inclination 90 with azimuth 90
// gives (1, 0, 0) up to rounding; inclination 0 gives (0, 0, -1) whatever the azimuth.
Vec3 DirectionFrom(double inclination, double azimuth) {
    const double i = inclination * kDegree, a = azimuth * kDegree;
    return {std::sin(i) * std::sin(a), std::sin(i) * std::cos(a), -std::cos(i)};
}

namespace {

// Blank lines are kept so that an index plus one is the line number shown in messages. A final
// newline adds no extra line, and a carriage return before it is dropped. The views point into
// `text`, which must outlive them.
std::vector<std::string_view> SplitLines(const std::string& text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool Blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(),
                       [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// Skipped lines are counted from the top, blank ones included; blank lines after them are passed
// over. The result can be lines.size() or more when nothing is left, so callers must check it
// before indexing.
std::size_t TitleLine(const std::vector<std::string_view>& lines, int skipLines) {
    std::size_t titleLine = static_cast<std::size_t>(std::max(0, skipLines));
    while (titleLine < lines.size() && Blank(lines[titleLine])) ++titleLine;
    return titleLine;
}

}  // namespace

// Recognises the same words as ParseStationTable, apart from its "tvd". The two lists must change
// together, or the columns reported here would differ from those actually read.
TableColumns FindTableColumns(const std::vector<std::string>& titles) {
    TableColumns found;
    int inc = -1, dip = -1;
    for (std::size_t c = 0; c < titles.size(); ++c) {
        const std::string word = ColumnWord(titles[c]);
        int* slot = nullptr;
        if (word == "depth" || word == "md")
            slot = &found.depth;
        else if (word == "inc" || word == "inclination")
            slot = &inc;
        else if (word == "dip")
            slot = &dip;
        else if (word == "azimuth" || word == "azi")
            slot = &found.azimuth;
        else if (word == "hole" || word == "holeid")
            slot = &found.hole;
        // The first column with a matching word wins: for "Depth,MD" the depth is column 0.
        if (slot != nullptr && *slot < 0) *slot = static_cast<int>(c);
    }
    // An inclination column takes precedence over a dip column wherever they stand; with neither,
    // the angle is -1.
    found.angle = inc >= 0 ? inc : dip;
    found.angleIsDip = inc < 0 && dip >= 0;
    return found;
}

std::vector<std::string> TableColumnTitles(const std::string& text, int skipLines,
                                           int* titleLine) {
    const std::vector<std::string_view> lines = SplitLines(text);
    const std::size_t at = TitleLine(lines, skipLines);
    // The line is reported 0-based, or as -1 when the text has no title line.
    if (titleLine != nullptr) *titleLine = at < lines.size() ? static_cast<int>(at) : -1;
    std::vector<std::string> titles;
    if (at >= lines.size()) return titles;
    for (std::string_view t : SplitFields(lines[at])) titles.emplace_back(t);
    return titles;
}

// Works in three stages: find columns by their titles, let the options override them, then read
// the rows. The first problem ends the parse with a message in `error`; `table` is assigned only
// at the very end, so it keeps its old content on failure.
bool ParseStationTable(const std::string& text, const TableOptions& options, StationTable& table,
                       std::string& error) {
    const std::vector<std::string_view> lines = SplitLines(text);
    auto blank = Blank;
    const std::size_t titleLine = TitleLine(lines, options.skipLines);
    if (titleLine >= lines.size()) {
        error = "the table is empty: no line names its columns";
        return false;
    }

    int depthCol = -1, incCol = -1, dipCol = -1, aziCol = -1, holeCol = -1, tvdCol = -1;
    const std::vector<std::string_view> titles = SplitFields(lines[titleLine]);
    for (std::size_t c = 0; c < titles.size(); ++c) {
        const std::string word = ColumnWord(titles[c]);
        int* slot = nullptr;
        if (word == "depth" || word == "md")
            slot = &depthCol;
        else if (word == "inc" || word == "inclination")
            slot = &incCol;
        else if (word == "dip")
            slot = &dipCol;
        else if (word == "azimuth" || word == "azi")
            slot = &aziCol;
        else if (word == "hole" || word == "holeid")
            slot = &holeCol;
        else if (word == "tvd")
            slot = &tvdCol;
        if (slot != nullptr && *slot < 0) *slot = static_cast<int>(c);
    }
    const std::string where = "line " + std::to_string(titleLine + 1) + ": ";
    // Columns chosen by hand: by their whole title, else by number.
    int depthChosen = options.depthColumn, angleChosen = options.angleColumn,
        aziChosen = options.azimuthColumn, holeChosen = options.holeColumn;
    // A given title replaces the number chosen for the same column. It is compared in full,
    // ignoring case, unlike the first-word match above, so it can pick between "Azi (grid)" and
    // "Azi (true)".
    for (const auto& [title, chosen, name] :
         {std::tuple{&options.depthTitle, &depthChosen, "depth"},
          std::tuple{&options.angleTitle, &angleChosen,
                     options.angleKind == AngleColumn::Dip ? "dip" : "inclination"},
          std::tuple{&options.azimuthTitle, &aziChosen, "azimuth"},
          std::tuple{&options.holeTitle, &holeChosen, "hole"}}) {
        if (title->empty()) continue;
        const std::string wanted = Lower(*title);
        const auto match = std::find_if(titles.begin(), titles.end(),
                                        [&](std::string_view t) { return Lower(t) == wanted; });
        if (match == titles.end()) {
            error = where + "no column titled \"" + *title + "\" for the " + name;
            return false;
        }
        *chosen = static_cast<int>(match - titles.begin());
    }
    const int columns = static_cast<int>(titles.size());
    for (const auto& [chosen, slot, name] :
         {std::tuple{depthChosen, &depthCol, "depth"},
          std::tuple{aziChosen, &aziCol, "azimuth"},
          std::tuple{holeChosen, &holeCol, "hole"}}) {
        // Only the hole column can be switched off. Other negative choices leave the column found
        // by its title in place.
        if (chosen == kNoColumn && slot == &holeCol) *slot = -1;
        if (chosen < 0) continue;
        if (chosen >= columns) {
            error = where + "there is no column " + std::to_string(chosen + 1) + " for the " +
                    name + " (the line names " + std::to_string(columns) + ")";
            return false;
        }
        *slot = chosen;
    }
    if (angleChosen >= 0) {
        if (angleChosen >= columns) {
            error = where + "there is no column " + std::to_string(angleChosen + 1) + " for the " +
                    (options.angleKind == AngleColumn::Dip ? "dip" : "inclination") +
                    " (the line names " + std::to_string(columns) + ")";
            return false;
        }
        // An explicit kind decides how the values are read; only ByTitle looks at the column's
        // title. Exactly one of incCol and dipCol is set afterwards, because the row loop treats
        // the angle as a dip only when incCol is negative.
        const bool dip = options.angleKind == AngleColumn::Dip ||
                         (options.angleKind == AngleColumn::ByTitle &&
                          ColumnWord(titles[static_cast<std::size_t>(angleChosen)]) == "dip");
        incCol = dip ? -1 : angleChosen;
        dipCol = dip ? angleChosen : -1;
    } else if (options.angleKind == AngleColumn::Dip && dipCol >= 0) {
        // No column was chosen, only the kind: dropping the inclination column makes the row loop
        // read the dip column.
        incCol = -1;
    } else if (options.angleKind == AngleColumn::Inclination && incCol < 0 && dipCol >= 0) {
        // An inclination is wanted but only a column titled dip exists, so its values are taken as
        // inclinations without conversion.
        incCol = dipCol;
        dipCol = -1;
    }
    if (depthCol < 0) {
        error = where + "no depth column (depth or md)";
        return false;
    }
    if (incCol < 0 && dipCol < 0) {
        error = where + "no inclination column (inc, inclination or dip)";
        return false;
    }
    if (aziCol < 0) {
        error = where + "no azimuth column (azimuth or azi)";
        return false;
    }

    StationTable read;
    bool tvdOnEveryRow = tvdCol >= 0;
    for (std::size_t n = titleLine + 1; n < lines.size(); ++n) {
        if (blank(lines[n])) continue;
        const std::vector<std::string_view> fields = SplitFields(lines[n]);
        const std::string at = "line " + std::to_string(n + 1) + ": ";
        // Fetches one required number of the row. A row that is too short and an empty field give
        // the same "no value" message, and the bounds test must stay ahead of the indexing.
        auto value = [&](int column, const char* name, double& out) {
            if (column >= static_cast<int>(fields.size()) ||
                fields[static_cast<std::size_t>(column)].empty()) {
                error = at + "no " + name + " value";
                return false;
            }
            const std::string_view field = fields[static_cast<std::size_t>(column)];
            if (!Number(field, out)) {
                error = at + "the " + name + " \"" + std::string(field) + "\" is not a number";
                return false;
            }
            return true;
        };
        double depth = 0, angle = 0, azimuth = 0;
        if (!value(depthCol, "depth", depth) ||
            !value(incCol >= 0 ? incCol : dipCol, incCol >= 0 ? "inclination" : "dip", angle) ||
            !value(aziCol, "azimuth", azimuth))
            return false;
        // The factor brings both angles to degrees before the 90 degree arithmetic and the range
        // check: with 0.9, a reading of 100 becomes 90.
        angle *= options.angleFactor;
        azimuth *= options.angleFactor;
        // Both dip signs lead to the same inclination: -60 with negative down gives 90 + -60 = 30,
        // and 60 with positive down gives 90 - 60 = 30.
        double inclination = incCol >= 0               ? angle
                             : options.dipPositiveDown ? 90 - angle
                                                       : 90 + angle;
        // The limits 0 and 180 correspond to dips from -90 to 90, so one check serves both kinds
        // of column.
        if (inclination < 0 || inclination > 180) {
            error = at + "the " + (incCol >= 0 ? std::string("inclination") : std::string("dip")) +
                    " is outside its range";
            return false;
        }
        // Scaled before the comparison, since the stored depths are already scaled. Equal depths
        // are refused too: PositionAt divides by the distance between neighbouring stations.
        depth *= options.lengthFactor;
        if (!read.stations.empty() && depth <= read.stations.back().depth) {
            error = at + "the depth does not increase";
            return false;
        }
        // The first non-empty id names the whole table; once it is set, later rows are not looked
        // at for it.
        if (holeCol >= 0 && read.holeId.empty() && holeCol < static_cast<int>(fields.size()))
            read.holeId = std::string(fields[static_cast<std::size_t>(holeCol)]);
        // The azimuth as read is stored beside the direction because a vertical direction loses
        // it; StationAzimuth falls back on it.
        read.stations.push_back({depth, DirectionFrom(inclination, azimuth), azimuth});
        double tvd = 0;
        // The flag never returns to true after a row without a usable value. While it is true,
        // tvdCol is known to be valid and read.tvd has one entry per station.
        tvdOnEveryRow = tvdOnEveryRow && tvdCol < static_cast<int>(fields.size()) &&
                        Number(fields[static_cast<std::size_t>(tvdCol)], tvd);
        if (tvdOnEveryRow) read.tvd.push_back(tvd * options.lengthFactor);
    }
    // A TVD column serves only when it gives every station's.
    if (!tvdOnEveryRow) read.tvd.clear();
    if (read.stations.empty()) {
        error = where + "the table has no stations";
        return false;
    }
    table = std::move(read);
    return true;
}

// Reads the whole file into memory and parses it in one go. The messages set here do not name the
// path, so a caller that wants it shown has to add it.
bool ReadStationTable(const std::string& path, const TableOptions& options, StationTable& table,
                      std::string& error) {
    InputStatus status = InputStatus::Missing;
    std::FILE* file = OpenInputStream(path, status);
    if (file == nullptr) {
        error = status == InputStatus::NotRegular ? kNotRegularFileText : "cannot be opened";
        return false;
    }
    std::string text;
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    // fread returns 0 both at the end of the file and on an error, so only ferror tells them
    // apart, and it has to be asked before the stream is closed.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "could not be read";
        return false;
    }
    return ParseStationTable(text, options, table, error);
}

// A slash after the last dot means the dot belongs to a directory, so "runs.csv/plan" is no table
// name. Case does not matter: ".CSV" is accepted.
bool IsTableFileName(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    const std::string suffix = Lower(path.substr(dot));
    return suffix == ".csv" || suffix == ".txt";
}

namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// A column by number from 1 (`number` 0-based) or by title (`title`).
bool ColumnChoice(std::string_view value, int& number, std::string& title) {
    if (value.empty()) return false;
    // A value of digits alone is taken as a number, so it cannot select a column by title. "3"
    // becomes index 2; "0" and numbers too large for an int are refused.
    if (std::all_of(value.begin(), value.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        int n = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec != std::errc() || end != value.data() + value.size() || n < 1) return false;
        number = n - 1;
        // ParseStationTable lets a title override a number, so an older title has to go or it
        // would win over this choice.
        title.clear();
        return true;
    }
    number = kColumnByTitle;
    title = std::string(value);
    return true;
}

}  // namespace

// Reads comma-separated KEY=VALUE choices such as "dip=3,dip-sign=positive-down,length-unit=ft".
// It changes a copy that starts from `format`, so choices not named keep their current values, a
// repeated key takes its last value, and an error leaves `format` untouched.
bool ParseImportFormat(const std::string& text, ImportFormat& format, std::string& error) {
    ImportFormat out = format;
    TableOptions& o = out.options;
    bool inclination = false, dipSign = false;
    std::string_view rest = text;
    if (Trimmed(rest).empty()) {
        error = "no choices given";
        return false;
    }
    while (true) {
        const std::size_t comma = rest.find(',');
        // Without a comma, substr receives npos and takes the rest of the text. The key is split
        // off at the first equals sign, so a title may itself contain one.
        const std::string_view item = Trimmed(rest.substr(0, comma));
        const std::size_t eq = item.find('=');
        const std::string key = Lower(Trimmed(item.substr(0, eq)));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : Trimmed(item.substr(eq + 1));
        const std::string lowered = Lower(value);
        auto fault = [&](const std::string& why) {
            error = "\"" + std::string(item) + "\": " + why;
            return false;
        };
        if (item.empty()) return fault("an empty choice (two commas, or one at an end)");
        if (eq == std::string_view::npos || value.empty())
            return fault("a choice is KEY=VALUE");
        if (key == "depth" || key == "azimuth" || key == "hole") {
            int& number = key == "depth" ? o.depthColumn
                          : key == "azimuth" ? o.azimuthColumn
                                             : o.holeColumn;
            std::string& title = key == "depth" ? o.depthTitle
                                 : key == "azimuth" ? o.azimuthTitle
                                                    : o.holeTitle;
            if (key == "hole" && lowered == "none") {
                number = kNoColumn;
                title.clear();
            } else if (!ColumnChoice(value, number, title)) {
                return fault("a column is a number from 1 or a title");
            }
        } else if (key == "inclination" || key == "dip") {
            if (!ColumnChoice(value, o.angleColumn, o.angleTitle))
                return fault("a column is a number from 1 or a title");
            o.angleKind = key == "dip" ? AngleColumn::Dip : AngleColumn::Inclination;
            // Inclination and dip share one column choice, so the later of the two keys decides
            // whether a dip sign makes sense.
            inclination = key == "inclination";
        } else if (key == "dip-sign") {
            if (lowered != "negative-down" && lowered != "positive-down")
                return fault("the dip sign is negative-down or positive-down");
            o.dipPositiveDown = lowered == "positive-down";
            dipSign = true;
        } else if (key == "header-lines") {
            int n = -1;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec != std::errc() || end != value.data() + value.size() || n < 0)
                return fault("the header lines are a count from 0");
            o.skipLines = n;
        } else if (key == "length-unit") {
            if (lowered != "m" && lowered != "ft") return fault("the length unit is m or ft");
            // Only the flag is recorded; options.lengthFactor is not changed here.
            out.feet = lowered == "ft";
        } else if (key == "angle-unit") {
            if (lowered != "deg" && lowered != "grad") return fault("the angle unit is deg or grad");
            o.angleFactor = lowered == "grad" ? 0.9 : 1.0;
        } else {
            return fault(
                "unknown choice (depth, inclination, dip, dip-sign, azimuth, hole, header-lines, "
                "length-unit, angle-unit)");
        }
        // Leaving here is essential: npos + 1 wraps to 0, so nothing would be removed and the same
        // item would be parsed forever.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // Checked after the loop because the choices may come in any order, with dip-sign ahead of the
    // column it belongs to.
    if (inclination && dipSign) {
        error = "dip-sign is for a dip column, not an inclination";
        return false;
    }
    format = std::move(out);
    return true;
}

// Builds one shot per station in the given order. The depth is scaled to metres while the
// direction is passed on unchanged, and the dip follows the settings' convention through
// DipFromUp.
std::vector<ShotRecord> ShotsFromStations(const std::vector<Station>& stations,
                                          double lengthToMetres, const SurveySettings& settings) {
    std::vector<ShotRecord> shots;
    shots.reserve(stations.size());
    for (const Station& station : stations) {
        ShotRecord shot;
        shot.depth = station.depth * lengthToMetres;
        shot.direction = station.direction;
        shot.azimuth = StationAzimuth(station);
        shot.dip = DipFromUp(station.direction[2], settings);
        // The size is read before the shot is added, so the ids run from 1 without gaps.
        shot.shotId = static_cast<int32_t>(shots.size()) + 1;
        shot.noReadings = true;
        shots.push_back(shot);
    }
    return shots;
}

std::vector<Station> StationsFromShots(std::span<const ShotRecord> shots) {
    std::vector<Station> stations;
    for (const ShotRecord& shot : shots) {
        // Keeps the first shot of equal depths and also drops any shallower one, so the result
        // increases strictly even if the input does not.
        if (!stations.empty() && shot.depth <= stations.back().depth) continue;
        stations.push_back({shot.depth, shot.direction, shot.azimuth});
    }
    return stations;
}

// The first station is reached in a straight line along its own direction, as nothing is known
// above it; each later one adds a minimum curvature step to the position before it. With the
// collar at elevation 100 and a first station at depth 10 pointing straight down, the path starts
// at elevation 90.
std::vector<PathPosition> PlaceStations(const std::vector<Station>& stations, const Collar& collar,
                                        double dlsLength) {
    std::vector<PathPosition> path;
    path.reserve(stations.size());
    for (const Station& station : stations) {
        PathPosition p;
        p.depth = station.depth;
        p.direction = station.direction;
        if (path.empty()) {
            // A negative first depth must not move the start backwards beyond the collar, so it
            // counts as no distance.
            const double down = std::max(0.0, station.depth);
            p.easting = collar.easting + station.direction[0] * down;
            p.northing = collar.northing + station.direction[1] * down;
            p.elevation = collar.elevation + station.direction[2] * down;
        } else {
            const PathPosition& last = path.back();
            const double length = station.depth - last.depth;
            const Vec3 step = MinimumCurvatureStep(last.direction, station.direction, length);
            p.easting = last.easting + step[0];
            p.northing = last.northing + step[1];
            p.elevation = last.elevation + step[2];
            // The bend is scaled to dlsLength: 3 degrees over 10 m with a length of 30 gives 9.
            // Two stations at one depth get 0 instead of a division by zero.
            p.doglegSeverity = length > 0 ? AngleBetween(last.direction, station.direction) /
                                                kDegree * dlsLength / length
                                          : 0;
        }
        path.push_back(p);
    }
    return path;
}

// Answers only between the first and last station and never extrapolates; outside that range, or
// for an empty path, the result is empty.
std::optional<PathPosition> PositionAt(const std::vector<PathPosition>& path, double depth) {
    if (path.empty() || depth < path.front().depth || depth > path.back().depth)
        return std::nullopt;
    // The range check above guarantees that a station at or below `depth` exists. If it is not an
    // exact hit, it cannot be the first one, so the station before it is valid too.
    auto after = std::lower_bound(path.begin(), path.end(), depth,
                                  [](const PathPosition& p, double d) { return p.depth < d; });
    if (after->depth == depth) return *after;
    const PathPosition& a = *(after - 1);
    const PathPosition& b = *after;
    const double length = b.depth - a.depth, s = depth - a.depth, f = s / length;
    const double beta = AngleBetween(a.direction, b.direction);
    Vec3 direction;
    // sin(beta) is the divisor below and vanishes for nearly equal directions, so a straight
    // interval keeps its direction.
    if (beta < 1e-9) {
        direction = a.direction;
    } else {
        // Spherical interpolation turns the direction evenly along the arc: halfway through a 60
        // degree bend both weights are sin 30 / sin 60, about 0.577, and the result lies 30
        // degrees from either end.
        const double wa = std::sin((1 - f) * beta) / std::sin(beta),
                     wb = std::sin(f * beta) / std::sin(beta);
        direction = Normalised({wa * a.direction[0] + wb * b.direction[0],
                                wa * a.direction[1] + wb * b.direction[1],
                                wa * a.direction[2] + wb * b.direction[2]});
    }
    const Vec3 step = MinimumCurvatureStep(a.direction, direction, s);
    // Copied from the lower station because its dogleg severity describes the whole interval;
    // depth, direction and coordinates are then replaced.
    PathPosition p = b;
    p.depth = depth;
    p.direction = direction;
    p.easting = a.easting + step[0];
    p.northing = a.northing + step[1];
    p.elevation = a.elevation + step[2];
    return p;
}

// Differences are `other` minus `reference`, both at the same measured depth. An offset of 3 east
// and 4 north gives a horizontal distance of 5. Depths that `other` does not reach give no row, so
// a row's index need not match the reference's.
std::vector<Separation> CompareSurveys(const std::vector<PathPosition>& reference,
                                       const std::vector<PathPosition>& other) {
    std::vector<Separation> rows;
    for (const PathPosition& r : reference) {
        const std::optional<PathPosition> o = PositionAt(other, r.depth);
        if (!o) continue;
        Separation s;
        s.depth = r.depth;
        const double de = o->easting - r.easting, dn = o->northing - r.northing;
        s.horizontal = std::hypot(de, dn);
        s.vertical = o->elevation - r.elevation;
        s.distance = std::hypot(s.horizontal, s.vertical);
        // Without a horizontal offset there is no bearing to state, so it is set to 0.
        s.direction = s.horizontal > 1e-9 ? AzimuthOf({de, dn, 0}) : 0;
        rows.push_back(s);
    }
    return rows;
}

namespace {

void AppendFormatted(std::string& out, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void AppendFormatted(std::string& out, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would need, which can exceed the buffer. The cap
    // of 511 keeps append within what was written.
    if (n > 0) out.append(line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
}

}  // namespace

// Writes one row per hole that has stations. The azimuth and dip are those of the first station,
// and the total depth is the last station's depth.
std::string CollarTable(const std::vector<DesurveyHole>& holes) {
    std::string out = "hole,easting,northing,elevation,total_depth,azimuth,dip\n";
    for (const DesurveyHole& hole : holes) {
        if (hole.path.empty()) continue;
        const Vec3& d = hole.path.front().direction;
        AppendFormatted(out, "%s,%.3f,%.3f,%.3f,%.3f,%.4f,%.4f\n", hole.holeId.c_str(),
                        hole.collar.easting, hole.collar.northing, hole.collar.elevation,
                        hole.path.back().depth, AzimuthOf(d), InclinationOf(d) - 90);
    }
    return out;
}

// An interval of zero or less lists the stations themselves. Otherwise rows follow at even steps
// from the first station, and the last station closes the hole: depths 0 to 25 with an interval of
// 10 give 0, 10, 20 and 25.
std::string SurveyTable(const std::vector<DesurveyHole>& holes, double interval) {
    std::string out = "hole,depth,azimuth,dip,easting,northing,elevation\n";
    auto row = [&out](const std::string& id, const PathPosition& p) {
        AppendFormatted(out, "%s,%.3f,%.4f,%.4f,%.3f,%.3f,%.3f\n", id.c_str(), p.depth,
                        AzimuthOf(p.direction), InclinationOf(p.direction) - 90, p.easting,
                        p.northing, p.elevation);
    };
    for (const DesurveyHole& hole : holes) {
        if (hole.path.empty()) continue;
        if (interval <= 0) {
            for (const PathPosition& p : hole.path) row(hole.holeId, p);
            continue;
        }
        const double first = hole.path.front().depth, last = hole.path.back().depth;
        for (long k = 0;; ++k) {
            // Multiplying the count, instead of adding the interval again and again, keeps
            // rounding errors from piling up over long holes.
            const double depth = first + static_cast<double>(k) * interval;
            // Stopping just short of the end prevents a near duplicate of the closing row and
            // keeps the depth inside the path, which the unchecked dereference of PositionAt below
            // depends on.
            if (depth >= last - 1e-9) break;
            row(hole.holeId, *PositionAt(hole.path, depth));
        }
        row(hole.holeId, hole.path.back());
    }
    return out;
}

}  // namespace velarn
