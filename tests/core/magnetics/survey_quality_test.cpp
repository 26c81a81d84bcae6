/*
 * Checks the figures by which a survey is judged: tolerance bands and flags, means and spreads,
 * and the comparison with the geomagnetic model. Shots are filled in directly with reduced values,
 * without raw readings, so the expected numbers can be worked out by hand. BuildSurveyQuality and
 * CompareWithModel both take the shots as a pointer and a count, and Checks supplies the normals
 * and spreads for both. One test ties the two functions together by demanding identical means and
 * spreads.
 */
#include "core/magnetics/survey_quality.h"

#include <gtest/gtest.h>

#include "core/geometry/plot_geometry.h"

using namespace velarn;

namespace {

ShotRecord Shot(double depth, double field, double dip, double gravity = 1.0) {
    ShotRecord s;
    s.depth = depth;
    s.magField = field;
    s.magDip = dip;
    s.gravityMagnitude = gravity;
    return s;
}

// The field spread is a percentage of the normal and the dip spread is in degrees: Checks(2, 2)
// allows 50000 +/- 1000 and -60 +/- 2. A spread of 0 switches that check off but leaves the normal
// set.
SurveySettings Checks(double fieldSpread, double dipSpread) {
    SurveySettings s;
    s.MagFieldNormal = 50000;
    s.MagFieldSpread = fieldSpread;
    s.MagDipNormal = -60;
    s.MagDipSpread = dipSpread;
    s.CheckField = fieldSpread != 0;
    s.CheckDip = dipSpread != 0;
    return s;
}

TEST(SurveyQuality, BandsAndFlagsFollowTheChecksAsTheGridDoes) {
    const std::vector<ShotRecord> shots = {Shot(10, 50000, -60), Shot(20, 51500, -60),
                                           Shot(30, 50000, -62.5), Shot(40, 49000, -61.9),
                                           Shot(50, 53000, -57)};
    const SurveySettings s = Checks(2, 2);
    const SurveyQuality q = BuildSurveyQuality(shots.data(), 5, s);
    EXPECT_TRUE(q.fieldBand.enabled);
    EXPECT_DOUBLE_EQ(q.fieldBand.low, 49000);
    EXPECT_DOUBLE_EQ(q.fieldBand.high, 51000);
    EXPECT_DOUBLE_EQ(q.dipBand.low, -62);
    EXPECT_DOUBLE_EQ(q.dipBand.high, -58);
    EXPECT_EQ(q.fieldOut, (std::vector<uint8_t>{0, 1, 0, 0, 1}));  // the band's edge is inside
    EXPECT_EQ(q.dipOut, (std::vector<uint8_t>{0, 0, 1, 0, 1}));
    // The second shot fails on field, the third on dip and the fifth on both; the fifth counts
    // once.
    EXPECT_EQ(q.flagged, 3);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(q.fieldOut[i] || q.dipOut[i], ShotOutOfTolerance(shots[i], s)) << i;
    EXPECT_EQ(q.depth, (std::vector<double>{10, 20, 30, 40, 50}));
}

TEST(SurveyQuality, AnUncheckedQuantityHasNoBandAndFlagsNothing) {
    // Both shots lie far from the normals, so a flag raised in spite of the disabled checks would
    // show.
    const std::vector<ShotRecord> shots = {Shot(10, 90000, 10), Shot(20, 10000, -89)};
    const SurveyQuality q = BuildSurveyQuality(shots.data(), 2, Checks(0, 0));
    EXPECT_FALSE(q.fieldBand.enabled);
    EXPECT_FALSE(q.dipBand.enabled);
    EXPECT_EQ(q.flagged, 0);
}

TEST(SurveyQuality, MeanAndSampleSpreadKeepSmallSpreadsOfLargeFields) {
    // The field deviations are -0.2, 0 and 0.2, so the sample spread is sqrt(0.08 / 2) = 0.2;
    // dividing by 3 would give 0.163. Summing the squares of the raw values, about 9e9 in total,
    // would round at about 2e-6 and miss the 1e-9 tolerance.
    const std::vector<ShotRecord> shots = {Shot(1, 55000.1, -65, 0.999), Shot(2, 55000.3, -64, 1.0),
                                           Shot(3, 55000.5, -63, 1.001)};
    const SurveyQuality q = BuildSurveyQuality(shots.data(), 3, Checks(0, 0));
    EXPECT_NEAR(q.fieldStats.mean, 55000.3, 1e-9);
    EXPECT_NEAR(q.fieldStats.spread, 0.2, 1e-9);
    EXPECT_NEAR(q.dipStats.spread, 1.0, 1e-12);
    EXPECT_NEAR(q.gravityStats.mean, 1.0, 1e-12);
    // One shot leaves n - 1 = 0 to divide by; the spread must come out as 0, not NaN.
    const SurveyQuality one = BuildSurveyQuality(shots.data(), 1, Checks(0, 0));
    EXPECT_EQ(one.fieldStats.spread, 0);
    // A null pointer is accepted when the count is 0.
    EXPECT_EQ(BuildSurveyQuality(nullptr, 0, Checks(1, 1)).flagged, 0);
}

// The header's means come from the same sums as the quality window's, to
// the last bit, for one shot, a few and many with awkward values.
TEST(CompareWithModel, MeansAreThoseOfTheQualityWindow) {
    std::vector<ShotRecord> shots;
    for (int i = 0; i < 1000; ++i)
        shots.push_back(Shot(i, 55000.1 + 0.37 * (i % 7) - 1e-3 * i, -64.3 + 0.011 * (i % 13)));
    // The comparisons are exact on purpose: these decimals have no exact binary form, so adding
    // them in another order or by another formula could change the last bits.
    for (int32_t count : {0, 1, 3, 1000}) {
        const SurveyQuality q = BuildSurveyQuality(shots.data(), count, Checks(0, 0));
        const FieldComparison c =
            CompareWithModel(shots.data(), count, Checks(0, 0), std::nullopt, "");
        EXPECT_EQ(c.measuredField.mean, q.fieldStats.mean) << count;
        EXPECT_EQ(c.measuredField.spread, q.fieldStats.spread) << count;
        EXPECT_EQ(c.measuredDip.mean, q.dipStats.mean) << count;
        EXPECT_EQ(c.measuredDip.spread, q.dipStats.spread) << count;
    }
}

// The model beside the measured means: a normal far from the model is
// called out, one within its tolerance is not.
TEST(CompareWithModel, CallsOutANormalFarFromTheModel) {
    const SiteLocation site{-31.95, 115.86, 20, {}};
    const auto model = ExpectedField(site.latitude, site.longitude, site.height,
                                     DecimalYear({2026, 6, 1}));
    ASSERT_TRUE(model);
    // The two shots lie evenly about the model, 100 either side in field and 0.5 degrees in dip,
    // so their means equal the model's values.
    const std::vector<ShotRecord> shots = {Shot(10, model->totalField - 100, -model->dip + 0.5),
                                           Shot(20, model->totalField + 100, -model->dip - 0.5)};
    SurveySettings s = Checks(0, 0);
    // Both spreads are 0 here, yet a tolerance still applies: half a percent off in field passes,
    // 3 degrees off in dip does not.
    s.MagFieldNormal = model->totalField * 1.005;
    s.MagDipNormal = -model->dip + 3;  // reduction's sign: negative downward
    FieldComparison c = CompareWithModel(shots.data(), 2, s, site, "2026-06-01");
    ASSERT_TRUE(c.model) << c.modelProblem;
    EXPECT_NEAR(c.modelDip, -model->dip, 1e-12);
    EXPECT_NEAR(c.measuredField.mean, model->totalField, 1e-9);
    EXPECT_NEAR(c.measuredDip.mean, -model->dip, 1e-9);
    EXPECT_FALSE(c.fieldNormalOff);
    EXPECT_TRUE(c.dipNormalOff);

    s.MagFieldNormal = 60000;  // the program's default, far from this site's field
    // CheckDip is still false, so the spread widens this tolerance even while the shot check is
    // off: 3 degrees off now lies within 4.
    s.MagDipSpread = 4;        // a wide dip tolerance takes the model in
    c = CompareWithModel(shots.data(), 2, s, site, "2026-06-01");
    EXPECT_TRUE(c.fieldNormalOff);
    EXPECT_FALSE(c.dipNormalOff);

    // Without a site the model is missing, but the measured means are still worked out.
    c = CompareWithModel(shots.data(), 2, s, std::nullopt, "2026-06-01");
    EXPECT_FALSE(c.model);
    EXPECT_EQ(c.modelProblem, kNoSiteText);
    EXPECT_NEAR(c.measuredField.mean, model->totalField, 1e-9);
}

}  // namespace
