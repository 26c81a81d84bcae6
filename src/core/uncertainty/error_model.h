#pragma once
// A survey tool's error model as data: the term table of the ISCWSA
// workbooks' Model sheet (code, weighting function, magnitude, unit,
// propagation), read from a CSV file or taken from the two models the
// program ships.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velarn {

// How a term's errors correlate from station to station: random terms are
// independent at every station; systematic, well-by-well and global ones
// are the same at every station of a well (they differ only between wells).
enum class Propagation : char { Random = 'R', Systematic = 'S', WellByWell = 'W', Global = 'G' };

// The weighting functions of ISCWSA MWD Rev 4 and Rev 5.1: how one unit of
// the term's error moves the measured depth, inclination and azimuth.
// clang-format off
enum class WeightingFunction {
    DREF, DSF, DST,
    ABXY_TI1, ABXY_TI2, ABZ,
    ASXY_TI1, ASXY_TI2, ASXY_TI3, ASZ,
    MBXY_TI1, MBXY_TI2, MBZ,
    MSXY_TI1, MSXY_TI2, MSXY_TI3, MSZ,
    AZ, DBH, AMIL,
    SAG, SAGE,
    XYM1, XYM2, XYM3, XYM4, XYM3E, XYM4E,
    XCLA, XCLH,
};
// clang-format on

// The table's name of a weighting function ("ABXY-TI1"), and back.
std::string_view WeightingFunctionName(WeightingFunction function);
std::optional<WeightingFunction> WeightingFunctionFromName(std::string_view name);

// What a weighting function reads beyond the survey: the magnetic reference
// (the total field, dip and declination: the field's horizontal component or
// the magnetic azimuth), and gravity.
bool ReadsMagneticReference(WeightingFunction function);
bool ReadsGravity(WeightingFunction function);

struct ErrorTerm {
    std::string code;  // "DSFS"
    std::string description;
    WeightingFunction function = WeightingFunction::DREF;
    double magnitude = 0;  // as the table writes it, in `unit`
    std::string unit;      // as the table writes it: "deg", "deg.nT", "m/s2", ...
    Propagation propagation = Propagation::Random;
    // The magnitude the computation uses: lengths in metres, angles in
    // radians (deg.nT in rad.nT), accelerations in m/s2, fields in nT.
    double value = 0;
};

struct ErrorModel {
    std::string name;
    std::vector<ErrorTerm> terms;
    // Whether the first interval's inclination and azimuth derivatives count
    // in full at the first station (the Rev 5.1 workbooks' surface tie-on)
    // or by half (Rev 4's).
    bool firstIntervalFull = true;
};

// Whether any of the model's terms reads the magnetic reference, or gravity.
bool ReadsMagneticReference(const ErrorModel& model);
bool ReadsGravity(const ErrorModel& model);

// Reads a term table in the layout of the ISCWSA example CSVs: a title row
// naming at least code, weighting_function, magnitude, unit and propagation
// (description is kept when present, other columns are ignored), then one
// row per term. A term with a weighting function, unit or propagation the
// program does not know, or a unit that does not fit its weighting function,
// is refused: `error` names the term and `source` (the file). A table read
// here counts the first interval in full.
bool ParseErrorModel(std::string_view text, const std::string& source, ErrorModel& model,
                     std::string& error);
bool ReadErrorModel(const std::string& path, ErrorModel& model, std::string& error);

// The models shipped with the program, by key: "iscwsa-mwd-rev5" (ISCWSA
// MWD Rev 5.1, 35 terms) and "iscwsa-mwd-rev4" (ISCWSA MWD Rev 4, 27 terms,
// first interval by half).
std::optional<ErrorModel> BuiltInErrorModel(std::string_view key);
std::vector<std::string> BuiltInErrorModelKeys();

}  // namespace velarn
