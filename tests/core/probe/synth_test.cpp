/*
 * Runs the synthetic survey generator and the survey file reader against each other. A planned
 * curve becomes a survey, the survey becomes file text, and ReadSurveyFile turns that back into
 * shots to compare with the plan. WriteAndRead makes this round trip for both tests; it must get
 * the same Options that MakeSurvey got.
 */
#include "synth.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/common/messages.h"
#include "core/probe/probe_file.h"
#include "scratch_dir.h"

namespace velarn {
namespace {

using testing::ScratchDir;
using testing::ScriptedPrompts;

double AngleDiff(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

struct Opened {
    bool ok;
    std::vector<ShotRecord> shots;
    ScriptedPrompts prompts;
};

Opened WriteAndRead(const synth::Survey& survey, const synth::Options& o) {
    ScratchDir dir;
    const std::string path = dir.file("s.raw");
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed write shows up
    // here and the read still runs.
    EXPECT_TRUE(synth::WriteFile(path, synth::FileText(survey, o)));
    Opened r;
    Workspace ws;
    ws.settings.DataDirectory = dir.dir();
    r.ok = ReadSurveyFile(path, ws, r.prompts, r.shots);
    return r;
}

// Through the file and the reader, noise-free plans come back within 0.01 degree.
TEST(Synth, FileReducesToThePlan) {
    for (bool extended : {false, true}) {
        for (bool shortBlock : {false, true}) {
            synth::Curve curve;
            curve.count = 60;
            curve.dip = -85;
            curve.build = 25;
            curve.turn = 40;
            synth::Options o;
            o.seed = extended ? 4 : 5;
            o.extendedCalibration = extended;
            o.shortCalibration = shortBlock;
            const auto plan = synth::PlanCurve(curve);
            const auto survey = synth::MakeSurvey(plan, {}, {}, o);
            Opened r = WriteAndRead(survey, o);
            ASSERT_TRUE(r.ok);
            // The loop indexes both lists by i, so a difference in length has to stop the test
            // first.
            ASSERT_EQ(r.shots.size(), plan.size());
            for (std::size_t i = 0; i < plan.size(); ++i) {
                EXPECT_NEAR(r.shots[i].dip, plan[i].dip, 0.01) << i;
                EXPECT_LT(AngleDiff(r.shots[i].azimuth, plan[i].azimuth), 0.01) << i;
            }
        }
    }
}

TEST(Synth, VariantsReadAsTheReaderMust) {
    synth::Curve curve;
    curve.count = 20;
    const auto plan = synth::PlanCurve(curve);
    {
        synth::Options o;
        o.noDepth = true;
        o.prefixedLines = 3;
        Opened r = WriteAndRead(synth::MakeSurvey(plan, {}, {}, o), o);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.shots.size(), 20u);
        // Without depths the fifth shot comes back at depth 5.
        EXPECT_EQ(r.shots[4].depth, 5);
    }
    {
        synth::Options o;
        o.handAzimuths = 3;
        o.equalDepthShots = 2;
        o.interferenceShots = 2;
        const auto survey = synth::MakeSurvey(plan, {}, {}, o);
        Opened r = WriteAndRead(survey, o);
        ASSERT_TRUE(r.ok);
        int hand = 0, disturbed = 0;
        for (const auto& s : r.shots) {
            hand += s.azimuthEdits != 0;
            // Counts shots whose field lies above 57750, 5 percent over 55000.
            disturbed += s.magField > 55000 * 1.05;
        }
        EXPECT_EQ(hand, 3);
        EXPECT_EQ(disturbed, 2);
    }
    {
        synth::Options o;
        o.badLineAt = 7;
        o.trailingEmptyLine = true;
        Opened r = WriteAndRead(synth::MakeSurvey(plan, {}, {}, o), o);
        ASSERT_TRUE(r.ok);
        // The seven shots before the bad line are kept and the read still succeeds, with one
        // warning as the only prompt.
        EXPECT_EQ(r.shots.size(), 7u);
        EXPECT_EQ(r.prompts.log, std::vector<std::string>{"warning: " + Message(kMsgErrorInDataFile)});
    }
}

}  // namespace
}  // namespace velarn
