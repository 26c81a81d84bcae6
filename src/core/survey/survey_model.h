#pragma once
// The in-memory model of one survey and of the program-wide objects that steer
// its processing. Internal units: metres, degrees, nanotesla, degrees Celsius.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/survey/sliding_array.h"

namespace velarn {

using Vec3 = std::array<double, 3>;

// One survey station. Plain value: the sort and the undo stack copy whole records.
struct ShotRecord {
    uint32_t time = 0;          // seconds on the probe's clock
    Vec3 accelRaw{};            // raw accelerometer X, Y, Z
    Vec3 magRaw{};              // raw magnetometer X, Y, Z
    double tempRaw = 0;         // raw temperature sensor reading
    Vec3 gravity{};             // calibrated accelerometer vector, unit length
    Vec3 direction{};           // unit vector along the hole: east, north, up
    double easting = 0;
    double northing = 0;
    double elevation = 0;
    double depth = 0;           // measured depth, metres
    double dip = 0;             // degrees, in the configured dip convention
    double azimuth = 0;         // degrees, declination included, or hand-entered
    double temperature = 0;     // degrees Celsius
    double gravityMagnitude = 0;
    double magField = 0;        // nT
    double magDip = 0;          // degrees
    double toolFaceMag = 0;     // degrees
    double toolFaceGrav = 0;    // degrees
    Vec3 magComponents{};       // nT along probe X, Y, Z
    int16_t azimuthEdits = 0;   // non-zero: azimuth entered by hand
    // Position among the file's record lines. 32 bits so that files of more
    // than 32,767 records keep unique identifiers; no file stores it.
    int32_t shotId = 0;
    uint8_t outOfTolerance = 0;
    // Read from a station table: depth and angles only, no probe readings
    // behind them. The reading fields of such a shot show empty, never 0.
    bool noReadings = false;
};

struct HEADER_ITEM {
    uint32_t time = 0;
    std::string client;
    std::string site;
    std::string date;
    std::string operator_;  // "operator" is a C++ keyword
    std::string comment;
};

struct SurveyHeader : HEADER_ITEM {
    std::string holeId;
    std::string serialNo;
    double declination = 0;
    double collarEast = 0;
    double collarNorth = 0;
    double collarElevation = 0;
    double plannedDip = 0;
    double plannedAzimuth = 0;
};

// The probe's calibration. On disk it is a 1096-byte little-endian block
// (see calibration_block.h); this is its decoded form.
struct ToolCalibration {
    uint32_t calibrationTime = 0;
    double accelMatrix[3][3]{};
    double accelOffset[3]{};
    double accelTempPolyX[4]{};  // t^3, t^2, t, 1
    double accelTempPolyY[4]{};
    double accelTempPolyZ[4]{};
    double magGain[3]{};
    double magGainTempCoef[3]{};
    double magOffset[3]{};
    double magOffsetTempCoef[3]{};
    double magMatrix[3][3]{};  // applied transposed
    double magRefTemperature = 0;
    double magScale = 0;  // nT per volt
    double tempSensorGain = 0;
    double tempSensorOffset = 0;
    int16_t magAxisIndex[3]{};
    double magAxisFactor[3]{};
    int16_t extendedMarker = -1;  // 16: higher-order accelerometer terms present
    double accelQuadratic[3][3]{};
    double accelCubic[3][3]{};
    std::array<uint8_t, 524> reserved{};  // carried unchanged
};

inline constexpr int16_t kExtendedMarker = 16;

// Angle unit label for degrees. Held as UTF-8 in memory; the Windows settings
// file stores it as the single byte 0xB0.
inline constexpr const char* kDegreeSign = "\xC2\xB0";

struct SurveySettings {
    std::string LengthUnit = "m";
    double LengthFactor = 1.0;
    std::string AngleUnit = kDegreeSign;
    double AngleFactor = 1.0;
    bool MiningMode = true;
    bool ZeroHorizontal = true;
    bool ZeroAngleDown = true;
    bool DipPosDown = false;
    bool ElevationPositiveUp = true;
    bool HighResAngle = false;
    bool LinkadeProc = false;
    double MagFieldNormal = 60000;
    double MagFieldSpread = 0;
    double MagDipNormal = 0;
    double MagDipSpread = 0;
    bool CheckField = false;
    bool CheckDip = false;
    std::string DataFormat = "!1 !2 !3 !4 !5 !6 !7 !11 !12";
    char FileFormat = 'A';
    std::string DataDirectory;
    std::string SyncDirectory;
    double Threshold = 50;
    int32_t TimeInterval = 10;
    double DepthInterval = 10;
    bool PrintColour = false;
    bool EqualScales = true;
    bool WantsUserIncrement = false;
    double UserDepthIncrement = 100.0;
    int32_t Port = 1;
    std::string DumpSpeed = "3";
    // Azimuths to grid north rather than true north: the site's grid
    // convergence comes off the declination. Off unless the user chose it.
    bool GridNorth = false;
    double GridConvergence = 0;  // degrees, at the site in its UTM zone; 0 without one
};

inline constexpr int kMaxOutputFields = 30;

struct OutputFieldList {
    int32_t count = 0;
    std::array<int32_t, kMaxOutputFields> codes{};
    bool spaceDelimited = true;
};

// The open survey, owned by the display window.
struct Survey {
    SlidingArray<ShotRecord> Shots;
    std::vector<Vec3> PathPoints;  // 5 per shot at creation (at most 250,000), never resized

    int32_t ShotCount() const { return static_cast<int32_t>(Shots.size()); }
    int32_t PathPointCount() const { return static_cast<int32_t>(PathPoints.size()); }
};

}  // namespace velarn
