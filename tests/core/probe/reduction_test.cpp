/*
 * Checks the reduction of raw probe readings to dip, azimuth, field and tool faces, and the byte
 * layout of the calibration block. The reduction tests run backwards first: synth::InvertShot
 * turns a planned orientation into raw readings through a calibration, ReduceShot works on those,
 * and the result is compared with the plan. ReduceShot writes into the shot it is given but can
 * run again on the same shot, so several reductions can share one set of readings.
 */
#include "core/probe/reduction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/probe/calibration_block.h"
#include "synth.h"

namespace velarn {
namespace {

// Gives the smaller angle between two directions, so 359.5 and 0.3 are 0.8 apart and not 359.2.
double AngleDiff(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

// The declination is passed apart from the field: to get the planned azimuth back, it must be the
// one the field was built with. The temperature 31.5 is expected back by the first reduction test.
ShotRecord Planned(const synth::PlannedStation& p, const ToolCalibration& c, const synth::EarthField& f,
                   double declination, const SurveySettings& settings = {}) {
    ShotRecord shot;
    synth::InvertShot(p, f, 31.5, c, shot);
    ReduceShot(shot, c, declination, settings);
    return shot;
}

// Angles are brought into [0, 360) without fmod (slow), to the same bit.
TEST(Wrap360, IsTheRemainderOfFmod) {
    std::vector<double> angles = {0.0, -0.0, 360.0, -360.0, 720.0, -3600.0, 3600.0, 1e-300, -1e-300,
                                  359.99999999999994, -180.0, 180.0, 1e12, -1e12, 1e300, NAN, INFINITY};
    for (int k = -12; k <= 12; ++k) {
        const double turn = 360.0 * k;
        angles.insert(angles.end(), {turn, std::nextafter(turn, 1e9), std::nextafter(turn, -1e9),
                                     turn + 1e-13, turn - 1e-13});
    }
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> any(-4000, 4000);
    for (int i = 0; i < 100000; ++i) angles.push_back(any(random));
    for (double a : angles) {
        // Adding ten turns makes inputs from -3600 up non-negative, so -180 gives 180. Lower
        // inputs keep a negative remainder, -3700 giving -100, and Wrap360 must match that too.
        const double expected = std::fmod(a + 3600.0, 360.0);
        const double got = Wrap360(a);
        // Both NAN and INFINITY end here, as fmod of infinity is NaN; NaN never equals itself and
        // its bits may differ.
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(got)) << a;
        } else {
            // Comparing bytes tells -0.0 from 0.0, which == would let pass.
            EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << a << " gave " << got << ", not " << expected;
        }
    }
}

// Raw readings made from a plan by inverting the calibration reduce back to
// the plan, whatever the orientation, axis wiring and calibration kind.
TEST(ReduceShot, RecoversPlannedOrientation) {
    const synth::EarthField field{52000, 62, 7.5};
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        for (bool extended : {false, true}) {
            const ToolCalibration c = synth::MakeCalibration(seed, extended);
            for (double dip : {-89.0, -60.0, -30.0, -5.0, 0.5, 25.0, 70.0}) {
                for (double az : {0.3, 45.0, 135.0, 200.0, 359.5}) {
                    for (double tf : {0.0, 100.0, 250.0}) {
                        const ShotRecord s = Planned({10, dip, az, tf}, c, field, field.declination);
                        SCOPED_TRACE(::testing::Message() << "seed " << seed << " ext " << extended << " dip "
                                                        << dip << " az " << az << " tf " << tf);
                        EXPECT_NEAR(s.dip, dip, 0.01);
                        EXPECT_LT(AngleDiff(s.azimuth, az), 0.01);
                        EXPECT_NEAR(s.magField, field.total, 0.5);
                        EXPECT_NEAR(s.magDip, -field.dip, 0.01);  // down is negative by default
                        EXPECT_NEAR(s.gravityMagnitude, 1.0, 1e-6);
                        EXPECT_NEAR(s.temperature, 31.5, 1e-9);
                        // Within 5 degrees of vertical, where the sine of the dip passes 0.9962,
                        // the gravity tool face is set to zero. Of the dips here only -89 falls
                        // there.
                        if (std::fabs(s.direction[2]) < 0.9962) {
                            EXPECT_LT(AngleDiff(s.toolFaceGrav, tf), 0.01);
                        }
                        EXPECT_NEAR(std::hypot(s.direction[0], s.direction[1], s.direction[2]), 1.0, 1e-12);
                    }
                }
            }
        }
    }
}

TEST(ReduceShot, DeclinationAddsToAzimuth) {
    const ToolCalibration c = synth::MakeCalibration(2, false);
    const synth::EarthField field{50000, 60, 0};
    // 355 + 10 passes north, so the second reduction must give 5 and not 365. The copy keeps the
    // raw readings, which are reduced afresh.
    ShotRecord a = Planned({10, -40, 355, 30}, c, field, 0);
    ShotRecord b = a;
    ReduceShot(b, c, 10, SurveySettings{});
    EXPECT_NEAR(b.azimuth, std::fmod(a.azimuth + 10, 360), 1e-9);
    EXPECT_LT(b.azimuth, 360);
}

TEST(ReduceShot, DipConventions) {
    const ToolCalibration c = synth::MakeCalibration(4, false);
    const synth::EarthField field{50000, 60, 0};
    struct Case {
        bool zeroHorizontal, zeroAngleDown, dipPosDown;
        double down, horizontal;  // dip of a hole straight down, and of a level hole
    };
    // With zero at the horizontal, ZeroAngleDown changes nothing here and DipPosDown flips the
    // sign. With zero on the vertical, ZeroAngleDown picks which end is 0, so a hole straight down
    // reads 0 or 180 while a level one reads 90 either way.
    const Case cases[] = {
        {true, true, false, -90, 0},  {true, false, false, -90, 0}, {true, true, true, 90, 0},
        {false, true, false, 0, 90},  {false, false, false, 180, 90},
    };
    for (const Case& k : cases) {
        SurveySettings s;
        s.ZeroHorizontal = k.zeroHorizontal;
        s.ZeroAngleDown = k.zeroAngleDown;
        s.DipPosDown = k.dipPosDown;
        // Down: 0.001 degrees off vertical keeps the plan's inversion well defined.
        EXPECT_NEAR(Planned({1, -89.999, 0, 0}, c, field, 0, s).dip, k.down, 0.002);
        EXPECT_NEAR(Planned({1, 0, 0, 0}, c, field, 0, s).dip, k.horizontal, 1e-6);
    }
    SurveySettings up, down;
    down.DipPosDown = true;
    const ShotRecord a = Planned({1, -35, 80, 10}, c, field, 0, up);
    const ShotRecord b = Planned({1, -35, 80, 10}, c, field, 0, down);
    EXPECT_NEAR(a.dip, -b.dip, 1e-9);
    EXPECT_NEAR(a.magDip, -b.magDip, 1e-9);
}

TEST(ReduceShot, ToolFacesVanishNearVerticalAndHorizontal) {
    const ToolCalibration c = synth::MakeCalibration(1, false);
    const synth::EarthField field{50000, 60, 0};
    // The shots lie one degree either side of each limit: -86 is 4 degrees off vertical and -84 is
    // 6. The tool face planned is 120, so an exact 0 comes from the cut-off.
    EXPECT_EQ(Planned({1, -86, 10, 120}, c, field, 0).toolFaceGrav, 0.0);   // within 5 degrees of vertical
    EXPECT_NE(Planned({1, -84, 10, 120}, c, field, 0).toolFaceGrav, 0.0);
    EXPECT_EQ(Planned({1, -14, 10, 120}, c, field, 0).toolFaceMag, 0.0);    // within 15 degrees of level
    EXPECT_NE(Planned({1, -16, 10, 120}, c, field, 0).toolFaceMag, 0.0);
}

TEST(ReduceShot, HandEnteredAzimuthIsKeptAndRebuildsDirection) {
    const ToolCalibration c = synth::MakeCalibration(3, false);
    const synth::EarthField field{50000, 60, 0};
    for (double entered : {400.0, -10.0, 123.45}) {
        ShotRecord s;
        synth::InvertShot({5, -30, 70, 45}, field, 20, c, s);
        // A nonzero count marks the azimuth as entered by hand. The readings alone would give 70;
        // the entered value must stay unwrapped, even 400 or -10.
        s.azimuthEdits = 2;
        s.azimuth = entered;
        ReduceShot(s, c, 0, SurveySettings{});
        EXPECT_EQ(s.azimuth, entered);
        EXPECT_NEAR(s.dip, -30, 1e-6);
        // This must be the reduction's own factor: it leaves pi/180 at the tenth significant
        // digit, far more than the 4 units in the last place that EXPECT_DOUBLE_EQ allows.
        const double a = entered * 0.017453292522222223;
        const double h = std::sqrt(1 - s.direction[2] * s.direction[2]);
        EXPECT_DOUBLE_EQ(s.direction[0], std::sin(a) * h);
        EXPECT_DOUBLE_EQ(s.direction[1], std::cos(a) * h);
        EXPECT_NEAR(s.direction[2], -0.5, 1e-6);
    }
}

TEST(ReduceShot, ShortCalibrationIgnoresHigherOrderTerms) {
    ToolCalibration c = synth::MakeCalibration(5, true);
    const synth::EarthField field{50000, 60, 0};
    ShotRecord raw;
    // The readings are made with the higher-order terms in force, so neither reduction below needs
    // to return the plan; only their agreement counts.
    synth::InvertShot({1, -45, 30, 0}, field, 20, c, raw);
    // The same block with any marker but 16: the terms must not be applied.
    c.extendedMarker = -1;
    ShotRecord off = raw;
    ReduceShot(off, c, 0, SurveySettings{});
    c.extendedMarker = 0;
    for (auto& row : c.accelQuadratic)
        for (double& v : row) v = 0;
    for (auto& row : c.accelCubic)
        for (double& v : row) v = 0;
    ShotRecord zeroed = raw;
    ReduceShot(zeroed, c, 0, SurveySettings{});
    EXPECT_EQ(off.dip, zeroed.dip);
    EXPECT_EQ(off.azimuth, zeroed.azimuth);
}

// Dead sensors must neither stop anything nor leave NaN in the shot.
TEST(ReduceShot, ZeroLengthSensorVectorsGiveDefinedValues) {
    const ToolCalibration c = synth::MakeCalibration(1, false);
    const synth::EarthField field{50000, 60, 0};
    ShotRecord good;
    synth::InvertShot({1, -45, 30, 0}, field, 20, c, good);

    auto allFinite = [](const ShotRecord& s) {
        const double values[] = {s.gravity[0], s.gravity[1], s.gravity[2], s.direction[0], s.direction[1],
                                 s.direction[2], s.dip, s.azimuth, s.temperature, s.gravityMagnitude,
                                 s.magField, s.magDip, s.toolFaceMag, s.toolFaceGrav};
        for (double v : values)
            if (!std::isfinite(v)) return false;
        return true;
    };

    // Accelerometer readings that calibrate to a zero vector.
    ToolCalibration deadAccel = c;
    for (auto& row : deadAccel.accelMatrix)
        for (double& v : row) v = 0;
    ShotRecord a = good;
    ReduceShot(a, deadAccel, 0, SurveySettings{});
    EXPECT_TRUE(allFinite(a));
    // A division by the zero length would give NaN; the magnitude and the gravity vector stay 0
    // and the hole falls back to a dip of -90.
    EXPECT_EQ(a.gravityMagnitude, 0.0);
    EXPECT_EQ(a.gravity, (Vec3{0, 0, 0}));
    EXPECT_NEAR(a.direction[2], -1.0, 1e-12);  // taken as straight down
    EXPECT_NEAR(a.dip, -90.0, 1e-6);

    // Magnetometer dead: no azimuth, but the dip is still measured.
    ToolCalibration deadMag = c;
    // Offsets and temperature coefficients go too, since one left over could still produce a
    // field.
    for (double& g : deadMag.magGain) g = 0;
    for (double& o : deadMag.magOffset) o = 0;
    for (double& o : deadMag.magOffsetTempCoef) o = 0;
    for (double& g : deadMag.magGainTempCoef) g = 0;
    ShotRecord m = good;
    ReduceShot(m, deadMag, 12, SurveySettings{});
    EXPECT_TRUE(allFinite(m));
    EXPECT_EQ(m.magField, 0.0);
    EXPECT_EQ(m.magDip, 0.0);
    EXPECT_EQ(m.toolFaceMag, 0.0);
    // The declination of 12 is not added when there is no magnetic direction to add it to.
    EXPECT_NEAR(m.azimuth, 0.0, 1e-9);
    EXPECT_NEAR(m.dip, -45.0, 1e-6);
    // A hand-entered azimuth repairs such a shot.
    m.azimuthEdits = 1;
    m.azimuth = 88;
    ReduceShot(m, deadMag, 12, SurveySettings{});
    EXPECT_EQ(m.azimuth, 88);
    // East is sin(88) * cos(45) = 0.7067, so the direction was rebuilt from the entered azimuth.
    EXPECT_GT(m.direction[0], 0.7);
}

TEST(CalibrationBlock, FieldsSitAtTheirOffsetsLittleEndian) {
    ToolCalibration c;
    c.calibrationTime = 0x01020304;
    c.accelOffset[0] = 1.0;    // 0x3FF0000000000000 at 76
    c.magScale = -2.0;         // 0xC000000000000000 at 372
    c.magAxisIndex[2] = 0x0102;
    c.extendedMarker = 16;
    c.accelCubic[2][2] = 0.5;  // 0x3FE0000000000000 at 500 + 64
    // The cubic terms end at 500 + 72 = 572, where the reserved bytes start, so index 523 lands on
    // 1095.
    c.reserved[523] = 0xAB;
    const CalibrationBytes b = EncodeCalibration(c);
    EXPECT_EQ(b[0], 0x04);
    EXPECT_EQ(b[3], 0x01);
    EXPECT_EQ(b[76 + 7], 0x3F);
    EXPECT_EQ(b[76 + 6], 0xF0);
    EXPECT_EQ(b[372 + 7], 0xC0);
    EXPECT_EQ(b[400], 0x02);
    EXPECT_EQ(b[401], 0x01);
    EXPECT_EQ(b[426], 16);
    EXPECT_EQ(b[427], 0);
    EXPECT_EQ(b[564 + 7], 0x3F);
    EXPECT_EQ(b[1095], 0xAB);
}

TEST(CalibrationBlock, AnyBytesSurviveDecodeAndEncode) {
    CalibrationBytes bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 131 + 17) & 0xFF);
    EXPECT_EQ(EncodeCalibration(DecodeCalibration(bytes)), bytes);
    bytes.fill(0xFF);  // a short block's padding reads as NaN and -1, and must come back as 0xFF
    const ToolCalibration c = DecodeCalibration(bytes);
    EXPECT_EQ(c.extendedMarker, -1);
    // Holds only if NaN bit patterns are copied and not normalised.
    EXPECT_EQ(EncodeCalibration(c), bytes);
}

}  // namespace
}  // namespace velarn
