#pragma once
// Synthetic probe data files: a planned hole, a calibration block and an earth
// field turned into raw readings by inverting the calibration, so that the
// reduction gives back the planned angles.

#include <cstdint>
#include <string>
#include <vector>

#include "core/survey/survey_model.h"

namespace velarn::synth {

// One planned station. Dip in the default convention (0 horizontal, negative
// down), azimuth from true north, gravity tool face; all in degrees.
struct PlannedStation {
    double depth = 0;
    double dip = -90;
    double azimuth = 0;
    double toolFace = 0;
};

// A curve: from (dip, azimuth), dip changes by `build` and azimuth by `turn`
// degrees per 100 depth units, one station every `step`.
struct Curve {
    double startDepth = 10;
    double step = 10;
    int count = 100;
    double dip = -60;
    double azimuth = 45;
    double build = 0;
    double turn = 0;
    double toolFaceStep = 37;  // the probe turns between shots
};

std::vector<PlannedStation> PlanCurve(const Curve& curve);

struct EarthField {
    double total = 55000;  // nT
    double dip = 65;       // degrees, positive down (northern hemisphere)
    double declination = 8;
};

struct Options {
    uint32_t seed = 1;
    bool extendedCalibration = false;  // higher-order accelerometer terms
    bool shortCalibration = false;     // the old 426-byte block
    double noise = 0;                  // standard deviation of raw readings, counts
    double temperature = 25;           // degrees C at the first shot
    double temperatureRise = 0.02;     // per shot
    uint32_t startTime = 1700000000;
    uint32_t timeStep = 30;
    // Variants the reader must handle.
    bool noDepth = false;         // records without depths
    int prefixedLines = 0;        // this many "+" and "-" prefixed lines
    int handAzimuths = 0;         // shots with a hand-entered azimuth
    int interferenceShots = 0;    // shots whose field is disturbed by steel
    int equalDepthShots = 0;      // shots repeating the previous depth
    int badLineAt = -1;           // a line in no accepted form after this many records
    bool trailingEmptyLine = false;
};

struct Survey {
    SurveyHeader header;
    ToolCalibration calibration;
    std::vector<ShotRecord> shots;    // raw readings, depth, time, hand azimuths
    std::vector<std::string> records;  // the record lines as written
};

// A realistic calibration block with small misalignments, offsets, gains,
// temperature terms and an axis permutation with signs.
ToolCalibration MakeCalibration(uint32_t seed, bool extended);

// Raw readings that reduce to the planned orientation under `calibration`.
void InvertShot(const PlannedStation& station, const EarthField& field, double temperature,
                const ToolCalibration& calibration, ShotRecord& shot);

Survey MakeSurvey(const std::vector<PlannedStation>& plan, const EarthField& field, const SurveyHeader& header,
                  const Options& options);

// The whole probe data file text.
std::string FileText(const Survey& survey, const Options& options);

bool WriteFile(const std::string& path, const std::string& text);

}  // namespace velarn::synth
