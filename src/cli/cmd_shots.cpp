/*
 * Prints a survey as comma-separated text, one row of 32 columns for each shot. RunShots reads a
 * probe file, sorts the shots, works out their positions and prints them, in that order. Tables
 * and calls with options are handed to RunShotsTable, which prints through the same ShotColumns
 * and PrintShot, so both ways share one layout.
 */
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_prompts.h"
#include "cli/commands.h"
#include "core/exchange/survey_table.h"
#include "core/probe/probe_file.h"
#include "core/survey/trajectory.h"
#include "core/survey/workspace.h"

namespace velarn::cli {

namespace {

// The order must match the calls in PrintShot; a column added or moved in one has to be changed in
// the other.
const char* const kColumns =
    "time,accelRaw_x,accelRaw_y,accelRaw_z,magRaw_x,magRaw_y,magRaw_z,tempRaw,"
    "gravity_x,gravity_y,gravity_z,direction_east,direction_north,direction_up,"
    "easting,northing,elevation,depth,dip,azimuth,temperature,gravityMagnitude,magField,"
    "magDip,toolFaceMag,toolFaceGrav,magComponents_x,magComponents_y,magComponents_z,"
    "azimuthEdits,shotId,outOfTolerance";

}  // namespace

const char* ShotColumns() {
    return kColumns;
}

void PrintShot(std::FILE* out, const ShotRecord& s, bool sensors) {
    // Seventeen significant digits bring a double back exactly when read again. The comma comes
    // first, so time, the first column, is printed without this helper.
    auto num = [out](double v) { std::fprintf(out, ",%.17g", v); };
    // A survey from a table has no readings: their columns stay empty.
    auto reading = [out, sensors, &num](double v) {
        if (sensors)
            num(v);
        else
            std::fputc(',', out);
    };
    // Without sensors the row starts with a comma, which leaves the time column empty and the
    // others in place.
    if (sensors) std::fprintf(out, "%u", s.time);
    for (double v : s.accelRaw) reading(v);
    for (double v : s.magRaw) reading(v);
    reading(s.tempRaw);
    for (double v : s.gravity) reading(v);
    for (double v : s.direction) num(v);
    num(s.easting);
    num(s.northing);
    num(s.elevation);
    num(s.depth);
    num(s.dip);
    num(s.azimuth);
    reading(s.temperature);
    reading(s.gravityMagnitude);
    reading(s.magField);
    reading(s.magDip);
    reading(s.toolFaceMag);
    reading(s.toolFaceGrav);
    for (double v : s.magComponents) reading(v);
    std::fprintf(out, ",%d,%d,%u\n", s.azimuthEdits, s.shotId, s.outOfTolerance);
}

int RunShots(const std::vector<std::string>& args, Workspace& workspace) {
    // Tables, and anything with options, go the table way (it says the usage).
    if (args.size() != 1 || IsTableFileName(args[0])) return RunShotsTable(args, workspace);
    CliPrompts prompts;
    prompts.subject = args[0];
    std::vector<ShotRecord> shots;
    if (!ReadSurveyFile(args[0], workspace, prompts, shots, PairChoice::Raw)) return kExitFailed;
    // The trajectory is worked out over the shots in sequence, so they are sorted first.
    SortShots(shots.data(), static_cast<int32_t>(shots.size()));
    ComputeTrajectory(static_cast<int32_t>(shots.size()), shots.data(), workspace.header,
                      workspace.settings);
    std::printf("%s\n", kColumns);
    for (const ShotRecord& s : shots) PrintShot(stdout, s, true);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

}  // namespace velarn::cli
