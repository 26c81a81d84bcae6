/*
 * Produces synthetic survey files by running the probe's measuring model backwards, from known
 * hole angles to the raw counts a sensor would have given. PlanCurve lays out the stations, and
 * MakeSurvey derives a calibration from the seed, passes each station through InvertShot and turns
 * the shots into record lines. FileText then joins header, calibration block and records, and
 * WriteFile stores the result. The calibration has to be final before the first shot is inverted,
 * since the counts match just that calibration. The random engines are local and seeded from the
 * options, so equal input gives equal output within one build.
 */
#include "synth.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>

#include "core/common/text_format.h"
#include "core/common/units.h"
#include "core/probe/calibration_block.h"
#include "core/probe/edited_data_file.h"

namespace velarn::synth {

namespace {

using Mat3 = std::array<std::array<double, 3>, 3>;

// Cofactors divided by the determinant, without a test for zero, so the caller must pass an
// invertible matrix. The accelerometer matrix has entries near 1/1000 on its diagonal and a
// determinant near 1e-9, so a check against a fixed small number would wrongly reject it.
Mat3 Inverse(const Mat3& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat3 r;
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

Vec3 Multiply(const Mat3& m, const Vec3& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

Mat3 FromArray(const double a[3][3]) {
    Mat3 m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = a[i][j];
    return m;
}

// The order of the arguments sets the sign: north x up gives east, up x north would give west.
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Coefficients run from the cubic term down to the constant, so p[3] is the value at t = 0.
double Polynomial(const double p[4], double t) { return ((p[0] * t + p[1]) * t + p[2]) * t + p[3]; }

// Probe output units: counts of about 1000 per g and per volt, so that the
// four decimals of a record line keep every angle well inside 0.01 degree.
constexpr double kCountsPerUnit = 1000.0;
// With the offset below, 20 degrees reads as (20 + 20) / 0.05 = 800 counts.
constexpr double kTempGain = 0.05;  // degrees C per count
constexpr double kTempOffset = -20.0;

}  // namespace

// Dip and azimuth change linearly with depth, counted from the first station. With a step of 10
// and a build of 2, station 5 lies 50 deeper, so its dip has changed by 2 * 0.5 = 1 degree. The
// count must not be negative.
std::vector<PlannedStation> PlanCurve(const Curve& c) {
    std::vector<PlannedStation> plan;
    plan.reserve(static_cast<std::size_t>(c.count));
    for (int i = 0; i < c.count; ++i) {
        PlannedStation s;
        s.depth = c.startDepth + i * c.step;
        const double along = (s.depth - c.startDepth) / 100.0;
        // Stops just short of vertical, where an azimuth has no meaning.
        s.dip = std::fmax(-89.9, std::fmin(89.9, c.dip + c.build * along));
        // fmod keeps the sign of its argument, so ten full turns are added first: 45 - 90 + 3600 =
        // 3555, which wraps to 315. This holds as long as the sum before the addition is not below
        // -3600.
        s.azimuth = std::fmod(c.azimuth + c.turn * along + 3600.0, 360.0);
        s.toolFace = std::fmod(i * c.toolFaceStep, 360.0);
        plan.push_back(s);
    }
    return plan;
}

// Each term takes its value from one random sequence, so the order of the draws is part of the
// result: a draw added or moved changes every later term for the same seed. The extended terms are
// drawn last, which keeps the others equal with and without them.
ToolCalibration MakeCalibration(uint32_t seed, bool extended) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> small(-1.0, 1.0);
    ToolCalibration c;
    c.calibrationTime = 1690000000 + seed;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The off-diagonal terms stay tiny beside the diagonal, which keeps both matrices
            // invertible, as InvertShot needs.
            const double misalign = i == j ? 1.0 + 0.02 * small(rng) : 0.003 * small(rng);
            // The accelerometer matrix carries the conversion from counts itself. The magnetometer
            // matrix does not, because magGain below does that.
            c.accelMatrix[i][j] = misalign / kCountsPerUnit;
            c.magMatrix[i][j] = i == j ? 1.0 + 0.01 * small(rng) : 0.004 * small(rng);
        }
        c.accelOffset[i] = 5.0 * small(rng);
        c.magGain[i] = (1.0 + 0.03 * small(rng)) / kCountsPerUnit;
        c.magGainTempCoef[i] = 2e-7 * small(rng);
        c.magOffset[i] = 0.01 * small(rng);
        c.magOffsetTempCoef[i] = 1e-5 * small(rng);
    }
    // These polynomials take raw temperature counts, not degrees. At 800 counts the four terms
    // reach at most about 0.05, 0.64, 2.4 and 1, so the drift stays near 4 counts out of 1000.
    double* polys[3] = {c.accelTempPolyX, c.accelTempPolyY, c.accelTempPolyZ};
    for (double* p : polys) {
        p[0] = 1e-10 * small(rng);
        p[1] = 1e-6 * small(rng);
        p[2] = 0.003 * small(rng);
        p[3] = 1.0 * small(rng);
    }
    c.magRefTemperature = 20.0;
    // Brings the field close to 1: 55000 / 60000 is about 0.917, or some 917 counts.
    c.magScale = 60000.0;
    c.tempSensorGain = kTempGain;
    c.tempSensorOffset = kTempOffset;
    // Sensor board axes wired in another order, some reversed.
    const int16_t permutations[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {0, 2, 1}, {1, 2, 0}, {2, 1, 0}};
    // Each row names every axis once, so InvertShot fills each sensor axis exactly once. Seed 1
    // picks {1, 0, 2}, and its lowest bit reverses the first axis alone.
    const auto& perm = permutations[seed % 6];
    for (int k = 0; k < 3; ++k) {
        c.magAxisIndex[k] = perm[k];
        c.magAxisFactor[k] = ((seed >> k) & 1) ? -1.0 : 1.0;
    }
    c.extendedMarker = extended ? kExtendedMarker : 0;
    if (extended) {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                c.accelQuadratic[i][j] = 2e-9 * small(rng);
                c.accelCubic[i][j] = 1e-13 * small(rng);
            }
        }
    }
    for (std::size_t i = 0; i < c.reserved.size(); ++i) c.reserved[i] = static_cast<uint8_t>(i * 7 + seed);
    return c;
}

// Fills the raw temperature, accelerometer and magnetometer values of the shot and leaves its
// other fields alone. Each step undoes one step of the calibration, so a change to the model on
// the reading side needs its mirror image here.
void InvertShot(const PlannedStation& station, const EarthField& field, double temperature,
                const ToolCalibration& c, ShotRecord& shot) {
    // Orientation: theta from vertical up, phi from the gravity tool face.
    const double theta = (90.0 - station.dip) * kRadiansPerDegree;
    // With tool face 0 and dip -60, phi is 90 and theta 150 degrees, so up becomes (0.5, 0,
    // -0.866): the third probe axis points down the hole.
    const double phi = (station.toolFace + 90.0) * kRadiansPerDegree;
    const double az = station.azimuth * kRadiansPerDegree;
    const double sinT = std::sin(theta), cosT = std::cos(theta);
    const double sinP = std::sin(phi), cosP = std::cos(phi);
    const Vec3 up{sinT * sinP, sinT * cosP, cosT};  // world up in probe axes
    const double psi = std::numbers::pi - az;       // true-north azimuth angle
    const double sinS = std::sin(psi), cosS = std::cos(psi);
    // Unit length and at right angles to up, so the cross product below is a unit vector as well.
    // For azimuth 0, cosS is -1 and the third component becomes sinT, which means the hole heads
    // north.
    const Vec3 north{cosP * sinS + cosT * cosS * sinP, -sinP * sinS + cosT * cosS * cosP, -sinT * cosS};
    const Vec3 east = Cross(north, up);

    // Earth field in east, north, up; magnetic north lies `declination` east of true north.
    const double inc = field.dip * kRadiansPerDegree;
    const double dec = field.declination * kRadiansPerDegree;
    const double h = field.total * std::cos(inc);
    // A positive magnetic dip points into the ground, hence the minus on the upward part. 55000 nT
    // at 65 degrees gives about 23244 horizontally and -49847 upwards.
    const double hE = h * std::sin(dec), hN = h * std::cos(dec), hU = -field.total * std::sin(inc);
    Vec3 B;
    for (int k = 0; k < 3; ++k) B[k] = (hE * east[k] + hN * north[k] + hU * up[k]) / c.magScale;

    // Temperature sensor.
    shot.tempRaw = (temperature - c.tempSensorOffset) / c.tempSensorGain;
    // Two temperature scales are in use from here on: t in raw counts for the accelerometer
    // polynomials, b in degrees from the reference for the magnetometer. Swapping them would give
    // wrong readings without any error.
    const double t = shot.tempRaw;
    const double b = temperature - c.magRefTemperature;

    // Accelerometer: calibrated vector is the unit gravity, pointing down.
    const Vec3 G{-up[0], -up[1], -up[2]};
    const Mat3 aInv = Inverse(FromArray(c.accelMatrix));
    Vec3 x = Multiply(aInv, G);
    // The square and cubic terms depend on the unknown x, so it is found by repetition: compute
    // the terms from the last x, subtract them from G and solve again. With about 1000 counts per
    // g, a square term is at most about 0.002 and a cubic one 0.0001, so x settles well within the
    // 60 rounds.
    if (c.extendedMarker == kExtendedMarker) {
        for (int iter = 0; iter < 60; ++iter) {
            Vec3 rhs;
            for (int i = 0; i < 3; ++i) {
                rhs[i] = G[i];
                for (int j = 0; j < 3; ++j) {
                    rhs[i] -= c.accelQuadratic[i][j] * x[j] * x[j] + c.accelCubic[i][j] * x[j] * x[j] * x[j];
                }
            }
            x = Multiply(aInv, rhs);
        }
    }
    const double* polys[3] = {c.accelTempPolyX, c.accelTempPolyY, c.accelTempPolyZ};
    for (int k = 0; k < 3; ++k) shot.accelRaw[k] = x[k] + Polynomial(polys[k], t) + c.accelOffset[k];

    // Magnetometer: undo the axis assignment, the transposed alignment, gains and offsets.
    Vec3 W{};
    // With seed 1, the reversed B[0] goes to sensor axis 1 and B[1] to axis 0.
    for (int k = 0; k < 3; ++k) W[c.magAxisIndex[k]] = B[k] / c.magAxisFactor[k];
    Mat3 mT;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) mT[i][j] = c.magMatrix[j][i];
    const Vec3 u = Multiply(Inverse(mT), W);
    for (int k = 0; k < 3; ++k) {
        // Solves u = raw * gain + offset for raw, both taken at this temperature. At the reference
        // temperature b is 0 and the two coefficients drop out.
        shot.magRaw[k] = (u[k] - c.magOffset[k] - c.magOffsetTempCoef[k] * b) / (c.magGain[k] + c.magGainTempCoef[k] * b);
    }
}

Survey MakeSurvey(const std::vector<PlannedStation>& plan, const EarthField& field, const SurveyHeader& header,
                  const Options& o) {
    Survey s;
    s.header = header;
    // Replaces whatever the caller's header held, so the file states the declination the readings
    // were made with.
    s.header.declination = field.declination;
    // The short block wins when both options are set, because it has no room for the extended
    // terms.
    s.calibration = MakeCalibration(o.seed, o.extendedCalibration && !o.shortCalibration);
    if (o.shortCalibration) {
        // An old block: everything from the extended marker on reads as 0xFF.
        CalibrationBytes bytes = EncodeCalibration(s.calibration);
        for (std::size_t i = kShortCalibrationBlockSize; i < bytes.size(); ++i) bytes[i] = 0xFF;
        // Decoded again so that the shots are inverted with the values as they stand in the block,
        // not with those from before encoding.
        s.calibration = DecodeCalibration(bytes);
    }
    std::mt19937 rng(o.seed * 7919u + 13u);
    std::normal_distribution<double> noise(0.0, o.noise > 0 ? o.noise : 1.0);
    const int n = static_cast<int>(plan.size());
    // Spreads the special shots over the survey: 4 among 100 gives an interval of 20. Rounding
    // down can leave room for more, so the counters below stop at the requested number. 0 means
    // off and is tested before each %, which would otherwise divide by zero.
    auto every = [n](int count) { return count > 0 ? std::max(1, n / (count + 1)) : 0; };
    const int interferenceEvery = every(o.interferenceShots);
    const int handEvery = every(o.handAzimuths);
    const int equalEvery = every(o.equalDepthShots);
    int interference = 0, hand = 0, equal = 0;

    for (int i = 0; i < n; ++i) {
        ShotRecord shot;
        shot.time = o.startTime + static_cast<uint32_t>(i) * o.timeStep;
        shot.depth = plan[i].depth;
        // A copy, so the disturbance ends with this shot.
        EarthField f = field;
        if (interferenceEvery && interference < o.interferenceShots && i > 0 && i % interferenceEvery == 0) {
            f.total *= 1.09;  // casing or a drill rod nearby
            f.dip += 4.0;
            ++interference;
        }
        // Needs an earlier shot to copy from, hence i > 0. Just the depth is repeated; the angles
        // remain those of the planned station.
        if (equalEvery && equal < o.equalDepthShots && i > 0 && i % equalEvery == 0) {
            shot.depth = s.shots.back().depth;
            ++equal;
        }
        InvertShot(plan[i], f, o.temperature + o.temperatureRise * i, s.calibration, shot);
        if (o.noise > 0) {
            for (double& v : shot.accelRaw) v += noise(rng) * o.noise;
            for (double& v : shot.magRaw) v += noise(rng) * o.noise;
        }
        // Hits the middle of each interval: 4 among 100 gives shots 10, 30, 50 and 70, away from
        // interference shots at 20, 40, 60 and 80.
        if (handEvery && hand < o.handAzimuths && i % handEvery == handEvery / 2) {
            shot.azimuthEdits = 1;
            shot.azimuth = std::round(std::fmod(plan[i].azimuth + 1.5, 360.0) * 10.0) / 10.0;
            ++hand;
        }
        shot.shotId = i;
        s.shots.push_back(shot);
    }

    for (int i = 0; i < n; ++i) {
        const ShotRecord& shot = s.shots[i];
        std::string line = FormatRecordLine(shot);
        if (o.noDepth) {
            line = StringPrintf("%10.10lu DEPTH %+7.4lf %+7.4lf %+7.4lf %+7.4lf %+7.4lf %+7.4lf %+7.4lf\n",
                                static_cast<unsigned long>(shot.time), shot.accelRaw[0], shot.accelRaw[1],
                                shot.accelRaw[2], shot.magRaw[0], shot.magRaw[1], shot.magRaw[2], shot.tempRaw);
        }
        if (o.prefixedLines > 0 && i < o.prefixedLines) {
            s.records.push_back("+ operator note: shot " + std::to_string(i + 1) + " re-taken\n");
            line = "-RETAKEN-  " + line;  // 11 characters the reader skips
        }
        s.records.push_back(line);
        // Counts shots from 1 and adds a line after that shot without replacing it; 0 matches no
        // shot.
        if (i + 1 == o.badLineAt) s.records.push_back("9999 bad record line\n");
    }
    if (o.trailingEmptyLine) s.records.push_back("\n");
    return s;
}

std::string FileText(const Survey& survey, const Options& options) {
    SurveySettings settings;
    std::string text = FormatSurveyHeader(survey.header, settings);
    std::string block = FormatCalibrationBlock(survey.calibration);
    if (options.shortCalibration) {
        // 8 lines of 50 bytes and one of 26.
        const std::size_t lineChars = 1 + 100 + 1;
        // Each full line has one leading character, 100 hex digits for 50 bytes and a newline.
        // Eight of them make 816 characters, and the ninth is cut after 1 + 52, giving 400 + 26 =
        // 426 bytes. The cut line loses its newline, so one is added.
        block = block.substr(0, 8 * lineChars) + block.substr(8 * lineChars, 1 + 52) + "\n";
    }
    text += block;
    for (const std::string& r : survey.records) text += r;
    return text;
}

// Binary mode keeps the line ends as they were formatted. The flush is checked because the result
// of fclose is dropped by the smart pointer, and a full disk may not show until the buffer is
// written out. After a failure a partial file may remain.
bool WriteFile(const std::string& path, const std::string& text) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f) return false;
    if (std::fwrite(text.data(), 1, text.size(), f.get()) != text.size()) return false;
    return std::fflush(f.get()) == 0;
}

}  // namespace velarn::synth
