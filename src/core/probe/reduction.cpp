#include "core/probe/reduction.h"

#include <cmath>
#include <cstdint>
#include <numbers>

#include "core/common/units.h"
#include "core/magnetics/site_location.h"

namespace velarn {

namespace {

constexpr double kNearVertical = 0.9962;    // |up| at or above: gravity tool face is 0
constexpr double kNearHorizontal = 0.2588;  // |up| below: magnetic tool face is 0

double Length(const Vec3& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// A sensor vector with no usable length (dead sensor, zeroed readings, or a
// calibration that makes it NaN) cannot be normalised.
bool Usable(double length) {
    return std::isfinite(length) && length > 0;
}

// fmax(-1, fmin(1, x)) without the two library calls: NaN gives 1, as there.
inline double ClampUnit(double x) {
    if (x <= 1.0) return x >= -1.0 ? x : -1.0;
    return 1.0;
}

double Polynomial(const double p[4], double t) {
    return ((p[0] * t + p[1]) * t + p[2]) * t + p[3];
}

}  // namespace

double Wrap360(double degrees) {
    const double y = degrees + 3600.0;
    // fmod's exact remainder without fmod, which is slow: below 2^40 every
    // multiple of 360 near y and y less it are exact doubles, and the
    // quotient's rounding misses the whole number of turns by one at most.
    if (y >= 0 && y < 0x1p40) {
        const double r = y - static_cast<double>(static_cast<int64_t>(y * (1.0 / 360.0))) * 360.0;
        if (r < 0) return r + 360.0;
        if (r >= 360.0) return r - 360.0;
        return r;
    }
    return std::fmod(y, 360.0);
}

void RebuildDirectionFromAzimuth(ShotRecord& shot) {
    const double a = shot.azimuth * kRadiansPerDegree;
    const double up = shot.direction[2];
    // Clamped so that an up component a hair above 1 cannot give NaN.
    const double s = std::sqrt(std::fmax(0.0, 1.0 - up * up));
    shot.direction[0] = std::sin(a) * s;
    shot.direction[1] = std::cos(a) * s;
}

// Dead sensors: the reading of the file goes on and no NaN enters the survey.
// - Accelerometer vector of zero length: there is no tilt. gravity and
//   gravityMagnitude are 0 (the "Accel" column shows the fault) and the hole is
//   taken as going straight down at this shot, so the trajectory keeps its depth.
// - Magnetometer vector of zero length: there is no magnetic azimuth. The
//   magnetic values and the magnetic tool face are 0 and the azimuth is 0
//   (north, no declination) unless it was entered by hand, which then works as
//   usual: hand entry is how a user repairs such a shot.
void ReduceShot(ShotRecord& shot, const ToolCalibration& c, double declination,
                const SurveySettings& settings) {
    // 1. Temperature.
    const double T = shot.tempRaw * c.tempSensorGain + c.tempSensorOffset;
    const double t = shot.tempRaw;
    const double b = T - c.magRefTemperature;

    // 2. Accelerometer, corrected readings.
    const double* polys[3] = {c.accelTempPolyX, c.accelTempPolyY, c.accelTempPolyZ};
    Vec3 x;
    for (int k = 0; k < 3; ++k)
        x[k] = shot.accelRaw[k] - Polynomial(polys[k], t) - c.accelOffset[k];

    // 3. Calibrated vector, with the higher-order terms when present.
    const bool extended = c.extendedMarker == kExtendedMarker;
    Vec3 G;
    for (int i = 0; i < 3; ++i) {
        double g =
            c.accelMatrix[i][0] * x[0] + c.accelMatrix[i][1] * x[1] + c.accelMatrix[i][2] * x[2];
        if (extended) {
            g += c.accelQuadratic[i][0] * x[0] * x[0] + c.accelQuadratic[i][1] * x[1] * x[1] +
                 c.accelQuadratic[i][2] * x[2] * x[2];
            g += c.accelCubic[i][0] * x[0] * x[0] * x[0] + c.accelCubic[i][1] * x[1] * x[1] * x[1] +
                 c.accelCubic[i][2] * x[2] * x[2] * x[2];
        }
        G[i] = g;
    }

    // 4. Unit gravity.
    const double gLength = Length(G);
    bool accelOk = Usable(gLength);
    shot.gravity = accelOk ? Vec3{G[0] / gLength, G[1] / gLength, G[2] / gLength} : Vec3{0, 0, 0};

    // 5-7. Magnetometer: temperature-corrected, aligned (transposed), axes assigned.
    Vec3 u;
    for (int k = 0; k < 3; ++k) {
        u[k] = (c.magGain[k] + c.magGainTempCoef[k] * b) * shot.magRaw[k] + c.magOffset[k] +
               c.magOffsetTempCoef[k] * b;
    }
    Vec3 W;
    for (int i = 0; i < 3; ++i)
        W[i] = c.magMatrix[0][i] * u[0] + c.magMatrix[1][i] * u[1] + c.magMatrix[2][i] * u[2];
    Vec3 B;
    for (int k = 0; k < 3; ++k) {
        const int index = c.magAxisIndex[k];
        // An index outside 0..2 in a damaged block reads no component.
        B[k] = (index >= 0 && index <= 2) ? W[index] * c.magAxisFactor[k] : 0.0;
    }

    // 8. Field along the probe axes, nT.
    for (int k = 0; k < 3; ++k) shot.magComponents[k] = B[k] * c.magScale;

    // 9. Gravity blend, each component from the unblended G.
    Vec3 blended;
    for (int i = 0; i < 3; ++i) {
        const double g = G[i], e = G[(i + 1) % 3], f = G[(i + 2) % 3];
        const double r = 1.0 - e * e - f * f;
        const double h = r >= 0 ? std::sqrt(r) * (g >= 0 ? 1.0 : -1.0) : 0.0;
        blended[i] = g * g * h + (1.0 - g * g) * g;
    }
    const double blendedLength = Length(blended);
    accelOk = accelOk && Usable(blendedLength);

    // 10. Magnitudes.
    shot.gravityMagnitude = accelOk ? blendedLength : 0.0;
    const Vec3 Bn{B[0] * c.magScale, B[1] * c.magScale, B[2] * c.magScale};
    const double field = Length(Bn);
    const double bLength = Length(B);
    const bool magOk = Usable(bLength) && std::isfinite(field);
    shot.magField = magOk ? field : 0.0;
    const Vec3 m = magOk ? Vec3{B[0] / bLength, B[1] / bLength, B[2] / bLength} : Vec3{0, 0, 0};

    // 11. Angles from gravity.
    const Vec3 n = accelOk ? Vec3{blended[0] / blendedLength, blended[1] / blendedLength,
                                  blended[2] / blendedLength}
                           : Vec3{0, 0, 1};  // straight down
    const double theta = std::acos(ClampUnit(-n[2]));
    const double phi = (n[0] != 0 || n[1] != 0) ? std::atan2(-n[0], -n[1]) : 0.0;

    // 12. Magnetic azimuth angle; without a magnetic reading the hole points north.
    const double delta = AzimuthReferenceAngle(declination, settings) * kRadiansPerDegree;
    const double sinPhi = std::sin(phi), cosPhi = std::cos(phi);
    const double sinTheta = std::sin(theta), cosTheta = std::cos(theta);
    double psi;
    if (magOk) {
        const double Y = m[0] * cosPhi - m[1] * sinPhi;
        const double X = (m[0] * sinPhi + m[1] * cosPhi) * cosTheta - m[2] * sinTheta;
        psi = (Y != 0 || X != 0) ? std::atan2(Y, X) - delta : -delta;
    } else {
        psi = std::numbers::pi;
    }
    const double sinPsi = std::sin(psi), cosPsi = std::cos(psi);

    // 13. Vertical up in probe axes, the tool-face reference, the hole direction.
    const Vec3 up{sinTheta * sinPhi, sinTheta * cosPhi, cosTheta};
    const Vec3 R{cosPhi * sinPsi + cosTheta * cosPsi * sinPhi,
                 -sinPhi * sinPsi + cosTheta * cosPsi * cosPhi, -sinTheta * cosPsi};
    const Vec3 D{sinTheta * sinPsi, -sinTheta * cosPsi, cosTheta};

    // 14. Magnetic dip.
    if (magOk) {
        const double dot = up[0] * m[0] + up[1] * m[1] + up[2] * m[2];
        const double f = std::acos(ClampUnit(dot)) * kDegreesPerRadian;
        shot.magDip = settings.DipPosDown ? f - 90.0 : 90.0 - f;
    } else {
        shot.magDip = 0;
    }

    // 15. Tool faces.
    shot.toolFaceGrav = std::fabs(D[2]) >= kNearVertical
                            ? 0.0
                            : Wrap360(-std::atan2(up[1], up[0]) * kDegreesPerRadian);
    if (!magOk || std::fabs(D[2]) < kNearHorizontal) {
        shot.toolFaceMag = 0;
    } else {
        const double s = D[2] > 0 ? 1.0 : -1.0;
        shot.toolFaceMag = Wrap360(s * std::atan2(R[1], R[0]) * kDegreesPerRadian);
    }

    // 16-17. Azimuth and dip in the configured convention.
    const double az = Wrap360(std::atan2(D[0], D[1]) * kDegreesPerRadian);
    shot.dip = DipFromUp(D[2], settings);

    // 18. Direction, keeping a hand-entered azimuth.
    shot.direction[2] = D[2];
    if (shot.azimuthEdits == 0) {
        shot.azimuth = az;
        shot.direction[0] = D[0];
        shot.direction[1] = D[1];
    } else {
        RebuildDirectionFromAzimuth(shot);
    }

    // 19.
    shot.temperature = T;
}

double DipFromUp(double up, const SurveySettings& settings) {
    const double d = std::acos(ClampUnit(up)) * kDegreesPerRadian;
    if (settings.ZeroHorizontal) return settings.DipPosDown ? d - 90.0 : 90.0 - d;
    if (settings.ZeroAngleDown) return 180.0 - d;
    return d;
}

}  // namespace velarn
