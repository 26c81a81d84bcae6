/*
 * Reads error model tables in CSV form and tells which reference values a model's weighting
 * functions need. A table comes from a file or from the embedded set, and both ways end in
 * ParseErrorModel. That splits the text with ParseCsv, finds the columns by title and checks the
 * rows against two constant tables: kFunctions gives the dimension a weighting function takes,
 * kUnits what a unit measures and its conversion factor. The first fault ends the read with a
 * message that starts with the source. The calls share no mutable state.
 */
#include "core/uncertainty/error_model.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

#include "core/uncertainty/embedded_models.h"

namespace velarn {

namespace {

// What a magnitude measures; a unit must measure what its weighting
// function expects, or the term would be silently wrong by a unit.
enum class Dimension { None, Length, InverseLength, Acceleration, Field, Angle, AngleField };

struct FunctionInfo {
    WeightingFunction function;
    std::string_view name;
    Dimension dimension;
};

// The array size has to equal the number of rows: a spare slot would be filled with an empty name,
// and an empty function field in a table would then match it.
constexpr std::array<FunctionInfo, 30> kFunctions{{
    {WeightingFunction::DREF, "DREF", Dimension::Length},
    {WeightingFunction::DSF, "DSF", Dimension::None},
    {WeightingFunction::DST, "DST", Dimension::InverseLength},
    {WeightingFunction::ABXY_TI1, "ABXY-TI1", Dimension::Acceleration},
    {WeightingFunction::ABXY_TI2, "ABXY-TI2", Dimension::Acceleration},
    {WeightingFunction::ABZ, "ABZ", Dimension::Acceleration},
    {WeightingFunction::ASXY_TI1, "ASXY-TI1", Dimension::None},
    {WeightingFunction::ASXY_TI2, "ASXY-TI2", Dimension::None},
    {WeightingFunction::ASXY_TI3, "ASXY-TI3", Dimension::None},
    {WeightingFunction::ASZ, "ASZ", Dimension::None},
    {WeightingFunction::MBXY_TI1, "MBXY-TI1", Dimension::Field},
    {WeightingFunction::MBXY_TI2, "MBXY-TI2", Dimension::Field},
    {WeightingFunction::MBZ, "MBZ", Dimension::Field},
    {WeightingFunction::MSXY_TI1, "MSXY-TI1", Dimension::None},
    {WeightingFunction::MSXY_TI2, "MSXY-TI2", Dimension::None},
    {WeightingFunction::MSXY_TI3, "MSXY-TI3", Dimension::None},
    {WeightingFunction::MSZ, "MSZ", Dimension::None},
    {WeightingFunction::AZ, "AZ", Dimension::Angle},
    {WeightingFunction::DBH, "DBH", Dimension::AngleField},
    {WeightingFunction::AMIL, "AMIL", Dimension::Field},
    {WeightingFunction::SAG, "SAG", Dimension::Angle},
    {WeightingFunction::SAGE, "SAGE", Dimension::Angle},
    {WeightingFunction::XYM1, "XYM1", Dimension::Angle},
    {WeightingFunction::XYM2, "XYM2", Dimension::Angle},
    {WeightingFunction::XYM3, "XYM3", Dimension::Angle},
    {WeightingFunction::XYM4, "XYM4", Dimension::Angle},
    {WeightingFunction::XYM3E, "XYM3E", Dimension::Angle},
    {WeightingFunction::XYM4E, "XYM4E", Dimension::Angle},
    {WeightingFunction::XCLA, "XCLA", Dimension::None},
    {WeightingFunction::XCLH, "XCLH", Dimension::None},
}};

struct UnitInfo {
    std::string_view name;
    Dimension dimension;
    // Factor to the unit in which term values are held: metres, radians and m/s2, but nanotesla
    // for fields.
    double toSi;
};

constexpr double kRadian = std::numbers::pi / 180.0;
constexpr double kFoot = 0.3048;

constexpr std::array<UnitInfo, 13> kUnits{{
    {"-", Dimension::None, 1.0},
    {"m", Dimension::Length, 1.0},
    {"ft", Dimension::Length, kFoot},
    {"1/m", Dimension::InverseLength, 1.0},
    {"1/ft", Dimension::InverseLength, 1.0 / kFoot},
    {"m/s2", Dimension::Acceleration, 1.0},
    {"m/s^2", Dimension::Acceleration, 1.0},
    {"nT", Dimension::Field, 1.0},
    {"deg", Dimension::Angle, kRadian},
    {"rad", Dimension::Angle, 1.0},
    {"deg.nT", Dimension::AngleField, kRadian},
    {"deg\xC2\xB7nT", Dimension::AngleField, kRadian},
    {"rad.nT", Dimension::AngleField, 1.0},
}};

std::string_view DimensionWords(Dimension d) {
    switch (d) {
        case Dimension::None:
            return "no unit (-)";
        case Dimension::Length:
            return "a length (m, ft)";
        case Dimension::InverseLength:
            return "a length's inverse (1/m, 1/ft)";
        case Dimension::Acceleration:
            return "an acceleration (m/s2)";
        case Dimension::Field:
            return "a magnetic field (nT)";
        case Dimension::Angle:
            return "an angle (deg, rad)";
        case Dimension::AngleField:
            return "an angle times a field (deg.nT, rad.nT)";
    }
    return "";
}

std::string Lower(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values other than EOF, which a plain char holding a UTF-8
    // byte can be, hence the cast.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// One CSV record per row; fields may be quoted ("" inside quotes is a quote)
// and a quoted field may hold commas or line breaks.
struct CsvRow {
    std::vector<std::string> fields;
    int line = 0;  // 1-based, where the row starts
};

// Walks the text once with a single state flag, quoted. Quotes are removed wherever they stand, so
// ab"c,d" is the one field abc,d, and a doubled quote inside quotes leaves one.
std::vector<CsvRow> ParseCsv(std::string_view text) {
    // A UTF-8 byte order mark would otherwise stick to the first column title, which would then
    // match no name.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<CsvRow> rows;
    CsvRow row;
    std::string field;
    bool quoted = false, any = false;
    int line = 1;
    row.line = 1;
    auto endField = [&] {
        row.fields.push_back(field);
        field.clear();
    };
    auto endRow = [&] {
        endField();
        // A row holding only commas and spaces counts as blank too, so empty lines at the end of a
        // spreadsheet export do not become terms without a code.
        const bool blank = std::all_of(row.fields.begin(), row.fields.end(),
                                       [](const std::string& f) { return Trim(f).empty(); });
        if (!blank) rows.push_back(std::move(row));
        row = CsvRow{};
        // The newline branch has already advanced line, so the next row is stamped with the line
        // it starts on.
        row.line = line;
        any = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                // Breaks inside a quoted field still count, which keeps the line numbers of later
                // rows right in error messages.
                if (c == '\n') ++line;
                field += c;
            }
            continue;
        }
        any = true;
        if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            endField();
        } else if (c == '\n') {
            ++line;
            endRow();
        } else if (c != '\r') {
            // Carriage returns outside quotes are dropped, so CRLF and LF files give the same
            // fields.
            field += c;
        }
    }
    // Flushes a last row that has no line break after it.
    if (any || !field.empty() || !row.fields.empty()) endRow();
    return rows;
}

// The whole trimmed field has to be one finite number: "1.5x" fails because characters are left
// over, and "inf", which from_chars accepts, fails the isfinite test. On failure value may already
// hold the part that was read, here 1.5.
bool ParseNumber(std::string_view text, double& value) {
    text = Trim(text);
    // from_chars does not accept a leading plus sign.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

const UnitInfo* FindUnit(std::string_view unit) {
    for (const UnitInfo& u : kUnits)
        if (u.name == unit) return &u;
    return nullptr;
}

const FunctionInfo& InfoOf(WeightingFunction function) {
    for (const FunctionInfo& f : kFunctions)
        if (f.function == function) return f;
    // A function without a row is treated as the first row, DREF, with a length as its dimension,
    // so a new enumerator needs its own row.
    return kFunctions.front();
}

}  // namespace

std::string_view WeightingFunctionName(WeightingFunction function) {
    return InfoOf(function).name;
}

// Unlike column titles, function names are case sensitive and use the table's hyphens: "ABXY-TI1"
// is found, "abxy-ti1" and "ABXY_TI1" are not.
std::optional<WeightingFunction> WeightingFunctionFromName(std::string_view name) {
    for (const FunctionInfo& f : kFunctions)
        if (f.name == name) return f.function;
    return std::nullopt;
}

bool ReadsMagneticReference(WeightingFunction function) {
    using W = WeightingFunction;
    // A function not listed counts as needing no magnetic reference, so a new one that does must
    // be added here. The three that ReadsGravity accepts are listed as well, so a model that reads
    // gravity also reads the magnetic reference.
    switch (function) {
        case W::ABXY_TI1:
        case W::ABXY_TI2:
        case W::ABZ:
        case W::ASXY_TI1:
        case W::ASXY_TI2:
        case W::ASXY_TI3:
        case W::ASZ:
        case W::MBXY_TI1:
        case W::MBXY_TI2:
        case W::MBZ:
        case W::MSXY_TI1:
        case W::MSXY_TI2:
        case W::MSXY_TI3:
        case W::MSZ:
        case W::DBH:
        case W::AMIL:
            return true;
        default:
            return false;
    }
}

bool ReadsGravity(WeightingFunction function) {
    using W = WeightingFunction;
    // These are the functions whose magnitude is an acceleration in kFunctions; the two lists have
    // to stay in step.
    return function == W::ABXY_TI1 || function == W::ABXY_TI2 || function == W::ABZ;
}

bool ReadsMagneticReference(const ErrorModel& model) {
    // One such term is enough; a model without terms gives false.
    return std::any_of(model.terms.begin(), model.terms.end(),
                       [](const ErrorTerm& t) { return ReadsMagneticReference(t.function); });
}

bool ReadsGravity(const ErrorModel& model) {
    return std::any_of(model.terms.begin(), model.terms.end(),
                       [](const ErrorTerm& t) { return ReadsGravity(t.function); });
}

// The first row that is not blank names the columns and the others are one term each. The read
// works on a local model, so on false the caller's model is unchanged and error holds the first
// fault found; on success error is not touched.
bool ParseErrorModel(std::string_view text, const std::string& source, ErrorModel& model,
                     std::string& error) {
    const std::vector<CsvRow> rows = ParseCsv(text);
    if (rows.empty()) {
        error = source + ": the table is empty: no row names its columns";
        return false;
    }
    const CsvRow& titles = rows.front();
    // Titles match whatever their case and surrounding spaces, so name has to be passed in lower
    // case. The first of two equal titles wins.
    auto column = [&titles](std::string_view name) {
        for (std::size_t c = 0; c < titles.fields.size(); ++c)
            if (Lower(Trim(titles.fields[c])) == name) return static_cast<int>(c);
        return -1;
    };
    // Columns may stand in any order, and titles not asked for here are ignored.
    const int codeCol = column("code"), functionCol = column("weighting_function"),
              magnitudeCol = column("magnitude"), unitCol = column("unit"),
              propagationCol = column("propagation"), descriptionCol = column("description");
    // The description is not in this list: a table may leave that column out, and its terms then
    // get an empty one.
    for (const auto& [col, name] : {std::pair{codeCol, "code"},
                                    {functionCol, "weighting_function"},
                                    {magnitudeCol, "magnitude"},
                                    {unitCol, "unit"},
                                    {propagationCol, "propagation"}}) {
        if (col < 0) {
            error = source + ": line " + std::to_string(titles.line) + ": no column titled \"" +
                    name + "\"";
            return false;
        }
    }
    ErrorModel read;
    // For data/a.csv the model is called a.csv; BuiltInErrorModel replaces this with the display
    // name.
    const std::size_t slash = source.find_last_of('/');
    read.name = slash == std::string::npos ? source : source.substr(slash + 1);
    read.firstIntervalFull = true;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const CsvRow& row = rows[r];
        // A missing column or a row that is too short gives an empty view, which the checks below
        // then reject for all fields but the description. The views point into rows, which
        // outlives the loop.
        auto field = [&row](int col) -> std::string_view {
            return col >= 0 && static_cast<std::size_t>(col) < row.fields.size()
                       ? Trim(row.fields[static_cast<std::size_t>(col)])
                       : std::string_view{};
        };
        ErrorTerm term;
        term.code = std::string(field(codeCol));
        const std::string where = source + ": line " + std::to_string(row.line) + ": term " +
                                  (term.code.empty() ? std::string("(no code)") : term.code) + ": ";
        if (term.code.empty()) {
            error = where + "the term has no code";
            return false;
        }
        for (const ErrorTerm& other : read.terms) {
            if (other.code == term.code) {
                error = where + "the code appears twice";
                return false;
            }
        }
        term.description = std::string(field(descriptionCol));
        const std::string_view functionName = field(functionCol);
        const std::optional<WeightingFunction> function = WeightingFunctionFromName(functionName);
        if (!function) {
            error = where + "unknown weighting function \"" + std::string(functionName) + "\"";
            return false;
        }
        term.function = *function;
        if (!ParseNumber(field(magnitudeCol), term.magnitude)) {
            error = where + "the magnitude \"" + std::string(field(magnitudeCol)) +
                    "\" is not a number";
            return false;
        }
        term.unit = std::string(field(unitCol));
        const UnitInfo* unit = FindUnit(term.unit);
        if (unit == nullptr) {
            error = where + "unknown unit \"" + term.unit + "\"";
            return false;
        }
        const Dimension wanted = InfoOf(term.function).dimension;
        // A DST term in "m" stops here, since its function takes an inverse length, while "1/m"
        // and "1/ft" both pass.
        if (unit->dimension != wanted) {
            error = where + "the unit \"" + term.unit + "\" does not fit the weighting function " +
                    std::string(functionName) + ", which takes " +
                    std::string(DimensionWords(wanted));
            return false;
        }
        // The table's own figure stays in magnitude and value holds the converted one: 0.1 deg
        // becomes about 0.001745 rad.
        term.value = term.magnitude * unit->toSi;
        const std::string_view propagation = field(propagationCol);
        // The size test comes first because front() on an empty view is undefined. It also rejects
        // "RS", and lower case letters fail the search.
        if (propagation.size() != 1 ||
            std::string_view("RSWG").find(propagation.front()) == std::string_view::npos) {
            error =
                where + "unknown propagation \"" + std::string(propagation) + "\" (R, S, W or G)";
            return false;
        }
        // The letter's character code becomes the enum value directly, so the enumerators have to
        // carry those same codes.
        term.propagation = static_cast<Propagation>(propagation.front());
        read.terms.push_back(std::move(term));
    }
    if (read.terms.empty()) {
        error = source + ": the table has no terms";
        return false;
    }
    model = std::move(read);
    return true;
}

bool ReadErrorModel(const std::string& path, ErrorModel& model, std::string& error) {
    // Binary mode passes line endings through unchanged; ParseCsv deals with them.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be opened";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Only the input stream is tested: an empty file sets the fail bit on text instead, and goes
    // on to ParseErrorModel, which reports the table as empty.
    if (in.bad()) {
        error = path + ": could not be read";
        return false;
    }
    return ParseErrorModel(text.str(), path, model, error);
}

std::optional<ErrorModel> BuiltInErrorModel(std::string_view key) {
    for (const EmbeddedModel& embedded : EmbeddedModels()) {
        if (embedded.key != key) continue;
        ErrorModel model;
        std::string error;
        // The shipped tables are read by the build's tests; they cannot fail here.
        if (!ParseErrorModel(embedded.text, std::string(embedded.key) + ".csv", model, error))
            return std::nullopt;
        // These two have to follow the parse, which replaces the whole model and sets both fields
        // itself.
        model.name = std::string(embedded.name);
        model.firstIntervalFull = embedded.firstIntervalFull;
        return model;
    }
    return std::nullopt;
}

// The keys are copied in the order of the embedded set, spelled as BuiltInErrorModel expects them.
std::vector<std::string> BuiltInErrorModelKeys() {
    std::vector<std::string> keys;
    for (const EmbeddedModel& embedded : EmbeddedModels()) keys.emplace_back(embedded.key);
    return keys;
}

}  // namespace velarn
