// ISCWSA's example wells: every term and the total at every station, and the
// total in the high side-lateral-along hole frame, as the workbooks give
// them, cell by cell.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/uncertainty/position_uncertainty.h"

namespace velarn {
namespace {

const std::string kDir = std::string(VELARN_TEST_DATA) + "/iscwsa/";

// Splits at every comma and knows no quotes, so a field may not hold a comma itself. An empty last
// field is not returned, and an empty line gives a row without fields. A file that cannot be
// opened is noted as a failure and gives no rows, but the caller goes on.
std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        // A carriage return left in place would stick to the last field, and a header value such
        // as "1" or "GRID" would no longer compare equal.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::stringstream s(line);
        std::string f;
        while (std::getline(s, f, ',')) fields.push_back(f);
        rows.push_back(fields);
    }
    return rows;
}

double Number(const std::string& text) {
    // std::stod throws on text that does not start with a number, so an empty cell ends the test
    // instead of counting as 0.
    return std::stod(text);
}

// One well as its four files give it. Element k of tvd, of hla and of each covariance list belongs
// to station k, which rests on the rows standing in station order.
struct WellData {
    std::map<std::string, std::string> header;
    std::vector<SurveyPoint> stations;                             // metres
    std::vector<double> tvd;                                       // metres
    std::map<std::string, std::vector<NevCovariance>> covariance;  // by source
    std::vector<HlaCovariance> hla;
    double toMetres = 1;
};

WellData LoadWell(const std::string& prefix) {
    WellData w;
    // Rows without a value are skipped; a key that is needed later and absent makes at() throw.
    for (const auto& row : ReadCsv(kDir + prefix + "_header.csv"))
        if (row.size() >= 2) w.header[row[0]] = row[1];
    w.toMetres = w.header.at("depth_unit") == "ft" ? 0.3048 : 1.0;
    const auto survey = ReadCsv(kDir + prefix + "_survey.csv");
    // Row 0 holds the titles. Depths become metres while angles stay in degrees: 100 ft is stored
    // as 30.48.
    for (std::size_t r = 1; r < survey.size(); ++r) {
        w.stations.push_back(
            {Number(survey[r][0]) * w.toMetres, Number(survey[r][1]), Number(survey[r][2])});
        w.tvd.push_back(Number(survey[r][3]) * w.toMetres);
    }
    const auto cov = ReadCsv(kDir + prefix + "_covariance.csv");
    for (std::size_t r = 1; r < cov.size(); ++r) {
        const auto& f = cov[r];
        // Column 1 names the source, a term's code or TOTAL, and operator[] starts a new list when
        // a source is first met. The six values are stored as they stand, without the depth
        // factor, since the tests compare them as square metres even for a well in feet.
        w.covariance[f[1]].push_back(
            {Number(f[2]), Number(f[3]), Number(f[4]), Number(f[5]), Number(f[6]), Number(f[7])});
    }
    const auto hla = ReadCsv(kDir + prefix + "_hla.csv");
    for (std::size_t r = 1; r < hla.size(); ++r) {
        const auto& f = hla[r];
        w.hla.push_back(
            {Number(f[1]), Number(f[2]), Number(f[3]), Number(f[4]), Number(f[5]), Number(f[6])});
    }
    return w;
}

UncertaintyInputs InputsOf(const WellData& w) {
    UncertaintyInputs in;
    in.stations = w.stations;
    in.tvd = w.tvd;
    in.totalField = Number(w.header.at("btotal_nT"));
    in.dip = Number(w.header.at("dip_deg"));
    in.declination = Number(w.header.at("declination_deg"));
    in.gravity = Number(w.header.at("g_mps2"));
    // Any header value other than GRID counts as true north.
    in.azimuthReference =
        w.header.at("azimuth_ref") == "GRID" ? AzimuthReference::Grid : AzimuthReference::True;
    in.convergence = Number(w.header.at("convergence_deg"));
    // This key may be absent; the inputs then keep their own default tortuosity.
    if (auto t = w.header.find("tortuosity_rad_per_m"); t != w.header.end())
        in.tortuosity = Number(t->second);
    return in;
}

// Agreement within 1e-9 relative or 1e-10 m2 absolute; the worst seen is
// kept for the record.
struct Agreement {
    double worstRelative = 0;
    double worstAbsolute = 0;
    int cells = 0;

    void Check(double actual, double expected, const std::string& where) {
        ++cells;
        const double diff = std::fabs(actual - expected);
        worstAbsolute = std::max(worstAbsolute, diff);
        if (expected != 0) worstRelative = std::max(worstRelative, diff / std::fabs(expected));
        // The absolute limit decides below 0.1 m2, where 1e-9 of the value is less than 1e-10, and
        // so covers cells that are zero; at 50 m2 the limit is 5e-8. A NaN fails both comparisons
        // and is reported, though std::max leaves it out of the worst values.
        EXPECT_TRUE(diff <= 1e-10 || diff <= 1e-9 * std::fabs(expected))
            << where << ": " << actual << " against the workbook's " << expected;
    }
    void Check(const NevCovariance& a, const NevCovariance& e, const std::string& where) {
        Check(a.nn, e.nn, where + " nn");
        Check(a.ee, e.ee, where + " ee");
        Check(a.vv, e.vv, where + " vv");
        Check(a.ne, e.ne, where + " ne");
        Check(a.nv, e.nv, where + " nv");
        Check(a.ev, e.ev, where + " ev");
    }
};

struct Well {
    const char* name;
    const char* prefix;
    const char* model;
};

class IscwsaWell : public ::testing::TestWithParam<Well> {
protected:
    // A failed ASSERT in here keeps the test body from running, so the tests use data and model
    // without checking them again.
    void SetUp() override {
        data = LoadWell(GetParam().prefix);
        const std::optional<ErrorModel> m = BuiltInErrorModel(GetParam().model);
        ASSERT_TRUE(m.has_value());
        model = *m;
        // The workbook and the model agree on the first interval's rule.
        ASSERT_EQ(model.firstIntervalFull, data.header.at("first_interval_full_weight") == "1");
    }
    WellData data;
    ErrorModel model;
};

TEST_P(IscwsaWell, EveryTermAndTheTotalAtEveryStationAgreeWithTheWorkbook) {
    UncertaintyResult result;
    std::string error;
    ASSERT_TRUE(ComputePositionUncertainty(model, InputsOf(data), true, result, error)) << error;
    ASSERT_EQ(result.total.size(), data.stations.size());
    // The workbook lists every term of the model and the total.
    ASSERT_EQ(data.covariance.size(), model.terms.size() + 1);
    Agreement terms, totals;
    for (std::size_t t = 0; t < model.terms.size(); ++t) {
        const std::string& code = model.terms[t].code;
        // Terms are looked up by code, so the order of the sources in the file does not matter.
        // Together with the count above, this shows that the workbook has no source beyond the
        // model's terms and TOTAL.
        ASSERT_TRUE(data.covariance.count(code)) << code;
        const auto& expected = data.covariance.at(code);
        ASSERT_EQ(expected.size(), data.stations.size()) << code;
        for (std::size_t k = 0; k < expected.size(); ++k)
            terms.Check(result.Term(k, t), expected[k],
                        code + " at md " + std::to_string(data.stations[k].md));
    }
    const auto& total = data.covariance.at("TOTAL");
    for (std::size_t k = 0; k < total.size(); ++k)
        totals.Check(result.total[k], total[k],
                     "TOTAL at md " + std::to_string(data.stations[k].md));
    std::printf(
        "%s: %d term cells, worst %.3g relative, %.3g m2; %d total cells, worst %.3g "
        "relative, %.3g m2\n",
        GetParam().name, terms.cells, terms.worstRelative, terms.worstAbsolute, totals.cells,
        totals.worstRelative, totals.worstAbsolute);
}

TEST_P(IscwsaWell, TheTotalInTheHighSideLateralAlongHoleFrameAgreesWithTheWorkbook) {
    UncertaintyResult result;
    std::string error;
    ASSERT_TRUE(ComputePositionUncertainty(model, InputsOf(data), false, result, error)) << error;
    ASSERT_EQ(data.hla.size(), data.stations.size());
    Agreement hla;
    // The covariances lie on true north, so a grid azimuth needs the convergence added before it
    // can orient the hole frame; otherwise the high side and lateral axes would be turned by that
    // angle. For a true reference the factor 0 leaves the azimuth alone.
    const double toTrue = Number(data.header.at("convergence_deg")) *
                          (data.header.at("azimuth_ref") == "GRID" ? 1 : 0);
    for (std::size_t k = 0; k < data.hla.size(); ++k) {
        const double rad = std::numbers::pi / 180.0;
        const HlaCovariance a =
            ToHighSideLateralAlong(result.total[k], data.stations[k].inclination * rad,
                                   (data.stations[k].azimuth + toTrue) * rad);
        const HlaCovariance& e = data.hla[k];
        const std::string at = "HLA at md " + std::to_string(data.stations[k].md);
        hla.Check(a.hh, e.hh, at + " hh");
        hla.Check(a.ll, e.ll, at + " ll");
        hla.Check(a.aa, e.aa, at + " aa");
        hla.Check(a.hl, e.hl, at + " hl");
        hla.Check(a.ha, e.ha, at + " ha");
        hla.Check(a.la, e.la, at + " la");
    }
    std::printf("%s: %d HLA cells, worst %.3g relative, %.3g m2\n", GetParam().name, hla.cells,
                hla.worstRelative, hla.worstAbsolute);
}

// The totals alone (terms that move together computed as one, random terms
// summed as they go) are the sum of the terms.
TEST_P(IscwsaWell, TotalsAloneAreTheSumOfTheTerms) {
    UncertaintyResult alone, withTerms;
    std::string error;
    ASSERT_TRUE(ComputePositionUncertainty(model, InputsOf(data), false, alone, error)) << error;
    ASSERT_TRUE(ComputePositionUncertainty(model, InputsOf(data), true, withTerms, error)) << error;
    // Without the per-term flag the list of terms stays empty.
    EXPECT_TRUE(alone.terms.empty());
    ASSERT_EQ(alone.total.size(), withTerms.total.size());
    for (std::size_t k = 0; k < alone.total.size(); ++k) {
        const NevCovariance& a = alone.total[k];
        const NevCovariance& b = withTerms.total[k];
        // Each difference is measured against the station's largest variance, not against its own
        // cell, because a covariance that nearly cancels would make a relative limit of its own
        // far too strict. The 1e-300 keeps the scale positive where all variances are zero, as at
        // the first station.
        const double scale = std::max({std::fabs(b.nn), std::fabs(b.ee), std::fabs(b.vv), 1e-300});
        for (const auto& [x, y] : {std::pair{a.nn, b.nn},
                                   {a.ee, b.ee},
                                   {a.vv, b.vv},
                                   {a.ne, b.ne},
                                   {a.nv, b.nv},
                                   {a.ev, b.ev}})
            EXPECT_LE(std::fabs(x - y), 1e-13 * scale) << "station " << k;
    }
}

// Minimum curvature's TVD steps are those of the workbooks' TVD column,
// which they type to the hundredth (a step between two typed values is
// within two roundings).
TEST_P(IscwsaWell, MinimumCurvatureStepsDownAsTheTypedTvd) {
    std::vector<SurveyPoint> typed = data.stations;
    // The rounding to a hundredth was made in the workbook's unit, so a well in feet goes back to
    // feet first; the 0.01 below then means 0.01 ft for that well.
    for (SurveyPoint& p : typed) p.md /= data.toMetres;
    const std::vector<StationPosition> positions = MinimumCurvaturePositions(typed);
    ASSERT_EQ(positions.size(), data.tvd.size());
    EXPECT_EQ(positions[0].tvd, data.tvd[0] / data.toMetres);
    for (std::size_t k = 1; k < positions.size(); ++k) {
        // Steps are compared, not depths, so that a small difference at one station is not carried
        // into all those below it.
        const double typedStep = (data.tvd[k] - data.tvd[k - 1]) / data.toMetres;
        EXPECT_NEAR(positions[k].tvd - positions[k - 1].tvd, typedStep, 0.01) << "station " << k;
    }
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. The second well is in feet and so also exercises the conversion to metres.
INSTANTIATE_TEST_SUITE_P(Workbooks, IscwsaWell,
                         ::testing::Values(Well{"Well1Rev51", "r51w1", "iscwsa-mwd-rev5"},
                                           Well{"Well2Rev51Feet", "r51w2", "iscwsa-mwd-rev5"},
                                           Well{"Well1Rev4", "r4w1", "iscwsa-mwd-rev4"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velarn
