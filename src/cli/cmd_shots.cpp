#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_prompts.h"
#include "cli/commands.h"
#include "core/probe_file.h"
#include "core/trajectory.h"
#include "core/workspace.h"

namespace velarn::cli {

namespace {

const char* const kColumns =
    "time,accelRaw_x,accelRaw_y,accelRaw_z,magRaw_x,magRaw_y,magRaw_z,tempRaw,"
    "gravity_x,gravity_y,gravity_z,direction_east,direction_north,direction_up,"
    "easting,northing,elevation,depth,dip,azimuth,temperature,gravityMagnitude,magField,"
    "magDip,toolFaceMag,toolFaceGrav,magComponents_x,magComponents_y,magComponents_z,"
    "azimuthEdits,shotId,outOfTolerance";

void PrintShot(std::FILE* out, const ShotRecord& s) {
    std::fprintf(out, "%u", s.time);
    auto num = [out](double v) { std::fprintf(out, ",%.17g", v); };
    for (double v : s.accelRaw) num(v);
    for (double v : s.magRaw) num(v);
    num(s.tempRaw);
    for (double v : s.gravity) num(v);
    for (double v : s.direction) num(v);
    num(s.easting);
    num(s.northing);
    num(s.elevation);
    num(s.depth);
    num(s.dip);
    num(s.azimuth);
    num(s.temperature);
    num(s.gravityMagnitude);
    num(s.magField);
    num(s.magDip);
    num(s.toolFaceMag);
    num(s.toolFaceGrav);
    for (double v : s.magComponents) num(v);
    std::fprintf(out, ",%d,%d,%u\n", s.azimuthEdits, s.shotId, s.outOfTolerance);
}

}  // namespace

int RunShots(const std::vector<std::string>& args, Workspace& workspace) {
    if (args.size() != 1) {
        std::cerr << "usage: velarn-cli shots FILE\n";
        return kExitUsage;
    }
    CliPrompts prompts;
    prompts.subject = args[0];
    std::vector<ShotRecord> shots;
    if (!ReadSurveyFile(args[0], workspace, prompts, shots, PairChoice::Raw)) return kExitFailed;
    SortShots(shots.data(), static_cast<int32_t>(shots.size()));
    ComputeTrajectory(static_cast<int32_t>(shots.size()), shots.data(), workspace.header, workspace.settings);
    std::printf("%s\n", kColumns);
    for (const ShotRecord& s : shots) PrintShot(stdout, s);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

}  // namespace velarn::cli
