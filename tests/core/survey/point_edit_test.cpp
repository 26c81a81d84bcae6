/*
 * Exercises editing, deleting, undoing and redoing survey shots, along with number parsing, the
 * shot hint text and the prompt for a depth interval. Most edit tests build a straight hole,
 * change it through an undo stack, then compare the shots, their order or the stack itself. Edits
 * and their undo change the survey in place without reordering it, so a test that moves a shot by
 * depth calls Sort before checking the order. Entered text is in the units of the settings, while
 * stored depths and azimuths are in metres and degrees.
 */
#include "core/survey/point_edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/common/messages.h"
#include "core/survey/trajectory.h"
#include "survey_fixtures.h"

namespace velarn {
namespace {

using testing::Shot;

// Turns degrees into radians. The value counts to its last digits: at 45 degrees it lies about
// 1e-10 radians from pi / 180, more than the 1e-12 tolerance of the direction checks.
constexpr double kDeg = 0.017453292522222223;

// A straight inclined hole: shot i at depth 10 (i + 1), azimuth 45 degrees,
// dipping 60 degrees.
Survey Hole(int count) {
    Survey survey;
    // The third direction component points up, so a descending hole has a negative one: about
    // -0.866 here, with 0.5 left for the horizontal part.
    const double up = -std::sin(60 * kDeg);
    const double h = std::cos(60 * kDeg);
    for (int i = 0; i < count; ++i) {
        ShotRecord s =
            Shot(i, 10.0 * (i + 1), {std::sin(45 * kDeg) * h, std::cos(45 * kDeg) * h, up});
        // The angles are set apart from the direction, so they must agree with the 45 and 60
        // degrees used above.
        s.azimuth = 45.0;
        s.dip = -60.0;
        s.magField = 57000;
        s.magDip = 55;
        survey.Shots.push_back(s);
    }
    return survey;
}

std::vector<int32_t> Ids(const Survey& survey) {
    std::vector<int32_t> ids;
    for (const ShotRecord& s : survey.Shots) ids.push_back(s.shotId);
    return ids;
}

// Deleting and editing leave sorting to the caller, so the tests do it here.
void Sort(Survey& survey) {
    SortShots(survey.Shots.data(), survey.ShotCount());
}

SurveySettings Metres() {
    return SurveySettings{};
}

// Each factor multiplies an entered value to give the stored one: 100 ft becomes 30.48 m and 100 g
// becomes 90 degrees.
SurveySettings FeetAndGrads() {
    SurveySettings s;
    s.LengthUnit = "ft";
    s.LengthFactor = 0.3048;
    s.AngleUnit = "g";
    s.AngleFactor = 0.9;
    return s;
}

TEST(PointEdit, EditUndoRedoUndoEndsWhereItStarted) {
    Survey survey = Hole(5);
    UndoStack undo;
    // A copy, because the edit changes the shot in place.
    const ShotRecord before = survey.Shots[2];
    ASSERT_EQ(ApplyPointEdit(survey, 2, "31.5", "50", Metres(), undo), PointEditResult::Changed);
    EXPECT_EQ(survey.Shots[2].depth, 31.5);
    EXPECT_EQ(survey.Shots[2].azimuth, 50.0);
    EXPECT_EQ(survey.Shots[2].azimuthEdits, 1);

    EXPECT_TRUE(UndoChange(survey, undo));
    EXPECT_TRUE(RedoChange(survey, undo));
    EXPECT_EQ(survey.Shots[2].depth, 31.5);
    EXPECT_EQ(survey.Shots[2].azimuth, 50.0);
    EXPECT_EQ(survey.Shots[2].azimuthEdits, 1);
    EXPECT_TRUE(UndoChange(survey, undo));
    EXPECT_EQ(survey.Shots[2].depth, before.depth);
    EXPECT_EQ(survey.Shots[2].azimuth, before.azimuth);
    EXPECT_EQ(survey.Shots[2].azimuthEdits, before.azimuthEdits);
    // The horizontal parts pass through sines and cosines on the way to 50 degrees and back, so
    // they may differ by rounding. The vertical part takes no share in the turn and must match
    // exactly.
    EXPECT_NEAR(survey.Shots[2].direction[0], before.direction[0], 1e-12);
    EXPECT_NEAR(survey.Shots[2].direction[1], before.direction[1], 1e-12);
    EXPECT_EQ(survey.Shots[2].direction[2], before.direction[2]);
    // Depth and azimuth were recorded as one step, so a single undo reverts both and leaves
    // nothing more to undo.
    EXPECT_FALSE(UndoChange(survey, undo));
}

TEST(PointEdit, DepthOnlyEditRedoneCountsAsAnAzimuthEdit) {
    Survey survey = Hole(4);
    UndoStack undo;
    const Vec3 direction = survey.Shots[1].direction;
    ASSERT_EQ(ApplyPointEdit(survey, 1, "21", "", Metres(), undo), PointEditResult::Changed);
    // The reduction's direction stands while the azimuth was never edited.
    EXPECT_EQ(survey.Shots[1].direction, direction);
    EXPECT_EQ(survey.Shots[1].azimuthEdits, 0);
    UndoChange(survey, undo);
    RedoChange(survey, undo);
    EXPECT_EQ(survey.Shots[1].depth, 21.0);
    // The first pass left the count at 0 because the azimuth text was empty. Redo raises it to 1
    // all the same, so the count after a redo can differ from the count after the edit.
    EXPECT_EQ(survey.Shots[1].azimuthEdits, 1);
}

TEST(PointEdit, TwoDeletionsUndoneInReverseRestoreTheOrder) {
    Survey survey = Hole(10);
    UndoStack undo;
    const std::vector<int32_t> ids = Ids(survey);
    ASSERT_TRUE(DeleteShot(survey, 3, undo));
    Sort(survey);
    // Index 5 refers to the shortened array 0, 1, 2, 4, 5, 6, ..., so this removes shot 6.
    ASSERT_TRUE(DeleteShot(survey, 5, undo));
    Sort(survey);
    EXPECT_EQ(survey.ShotCount(), 8);
    EXPECT_EQ(Ids(survey), (std::vector<int32_t>{0, 1, 2, 4, 5, 7, 8, 9}));
    // The latest deletion comes back first, shot 6 and then shot 3, so each undo meets the array
    // as its deletion left it.
    UndoChange(survey, undo);
    Sort(survey);
    UndoChange(survey, undo);
    Sort(survey);
    EXPECT_EQ(Ids(survey), ids);
    // And forward again.
    RedoChange(survey, undo);
    // No Sort is needed between these two: taking a shot out leaves the others in order.
    RedoChange(survey, undo);
    EXPECT_EQ(Ids(survey), (std::vector<int32_t>{0, 1, 2, 4, 5, 7, 8, 9}));
}

TEST(PointEdit, DeletingTheLastShotMovesNoOtherAndUndoPutsItBack) {
    Survey survey = Hole(4);
    UndoStack undo;
    ASSERT_TRUE(DeleteShot(survey, 3, undo));
    EXPECT_EQ(Ids(survey), (std::vector<int32_t>{0, 1, 2}));
    UndoChange(survey, undo);
    EXPECT_EQ(Ids(survey), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(survey.Shots[3].depth, 40.0);
    // The undo brought the count back to 4, so valid indices run from 0 to 3 and 4 is one past the
    // end.
    EXPECT_FALSE(DeleteShot(survey, 4, undo));
    EXPECT_FALSE(DeleteShot(survey, -1, undo));
}

TEST(PointEdit, EntriesHoldTheChangedShotNotTheSurvey) {
    Survey survey = Hole(2000);
    UndoStack undo;
    ASSERT_TRUE(DeleteShot(survey, 700, undo));
    ASSERT_EQ(ApplyPointEdit(survey, 5, "", "50", Metres(), undo), PointEditResult::Changed);
    // The bound has room for one whole shot, which the deletion needs, one edit payload and 256
    // bytes of overhead. A copy of the 2000 shots would far exceed it.
    EXPECT_LT(undo.MemoryBytes(), sizeof(ShotRecord) + sizeof(PointEditPayload) + 256);
}

TEST(PointEdit, ThirdEditAfterAnUndoDropsTheRedo) {
    Survey survey = Hole(5);
    UndoStack undo;
    ApplyPointEdit(survey, 0, "", "60", Metres(), undo);
    ApplyPointEdit(survey, 1, "", "70", Metres(), undo);
    UndoChange(survey, undo);
    EXPECT_EQ(survey.Shots[1].azimuth, 45.0);
    ApplyPointEdit(survey, 2, "", "80", Metres(), undo);
    EXPECT_FALSE(undo.CanRedo());
    // Two steps remain, the edits of shots 0 and 2. The undone edit of shot 1 was discarded when
    // the third edit was recorded.
    EXPECT_EQ(undo.Top(), 2);
    EXPECT_FALSE(RedoChange(survey, undo));
    EXPECT_EQ(survey.Shots[1].azimuth, 45.0);
}

TEST(PointEdit, ShotMovedByItsDepthEditIsFoundAgainById) {
    Survey survey = Hole(5);
    UndoStack undo;
    // Shot 1 (depth 20) goes below shot 4 (depth 50).
    ASSERT_EQ(ApplyPointEdit(survey, 1, "55", "", Metres(), undo), PointEditResult::Changed);
    // Depths are now 10, 30, 40, 50 and 55, which puts shot 1 at index 4 while its undo step was
    // recorded at index 1.
    Sort(survey);
    EXPECT_EQ(Ids(survey), (std::vector<int32_t>{0, 2, 3, 4, 1}));
    UndoChange(survey, undo);
    EXPECT_EQ(survey.Shots[4].depth, 20.0);  // the moved shot, not the one now at index 1
    EXPECT_EQ(survey.Shots[1].depth, 30.0);
    Sort(survey);
    EXPECT_EQ(Ids(survey), (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

TEST(PointEdit, EditOfADeletedShotChangesNothingButStillSteps) {
    Survey survey = Hole(3);
    UndoStack undo;
    ApplyPointEdit(survey, 2, "", "90", Metres(), undo);
    // Not reachable through the commands; the step must not touch another shot.
    survey.Shots.pop_back();
    const std::vector<ShotRecord> left(survey.Shots.begin(), survey.Shots.end());
    // True means that a step was taken off the stack, not that a shot changed. Index 2 no longer
    // exists here, and neither does the shot's id.
    EXPECT_TRUE(UndoChange(survey, undo));
    ASSERT_EQ(survey.ShotCount(), 2);
    EXPECT_EQ(survey.Shots[1].azimuth, left[1].azimuth);
}

// One row of the edit table. The texts are in the units of the settings; the numbers before and
// after are in stored metres and degrees.
struct EditCase {
    const char* name;
    SurveySettings settings;
    double depth, azimuth;  // the shot's values before
    const char* depthText;
    const char* azimuthText;
    PointEditResult result;
    double wantDepth, wantAzimuth;
    int wantEdits;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of EditCase. Without
// it a failure would print the raw bytes of the struct.
void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

class ApplyPointEditCases : public ::testing::TestWithParam<EditCase> {};

TEST_P(ApplyPointEditCases, ThresholdsAndUnits) {
    const EditCase& c = GetParam();
    Survey survey = Hole(2);
    survey.Shots[0].depth = c.depth;
    survey.Shots[0].azimuth = c.azimuth;
    UndoStack undo;
    EXPECT_EQ(ApplyPointEdit(survey, 0, c.depthText, c.azimuthText, c.settings, undo), c.result);
    EXPECT_NEAR(survey.Shots[0].depth, c.wantDepth, 1e-9);
    EXPECT_NEAR(survey.Shots[0].azimuth, c.wantAzimuth, 1e-9);
    EXPECT_EQ(survey.Shots[0].azimuthEdits, c.wantEdits);
    // Only a real change is recorded. Unchanged and invalid input must leave the stack empty, or
    // the user could undo a step that did nothing.
    EXPECT_EQ(undo.Top(), c.result == PointEditResult::Changed ? 1 : 0);
}

const EditCase kEditCases[] = {
    {"BothEmpty", Metres(), 10, 45, "", "", PointEditResult::Unchanged, 10, 45, 0},
    {"BlanksAreEmpty", Metres(), 10, 45, "  ", " ", PointEditResult::Unchanged, 10, 45, 0},
    {"DepthWithinThreshold", Metres(), 10, 45, "10.0049", "", PointEditResult::Unchanged, 10, 45,
     0},
    {"DepthBeyondThreshold", Metres(), 10, 45, "10.006", "", PointEditResult::Changed, 10.006, 45,
     0},
    {"AzimuthWithinThreshold", Metres(), 10, 45, "", "45.04", PointEditResult::Unchanged, 10, 45,
     0},
    {"AzimuthBeyondThreshold", Metres(), 10, 45, "", "45.1", PointEditResult::Changed, 10, 45.1, 1},
    {"AzimuthTakenAsEntered", Metres(), 10, 45, "", "370", PointEditResult::Changed, 10, 370, 1},
    {"GradsToDegrees", FeetAndGrads(), 10, 45, "", "100", PointEditResult::Changed, 10, 90, 1},
    {"FeetToMetres", FeetAndGrads(), 10, 45, "100", "", PointEditResult::Changed, 30.48, 45, 0},
    // A depth shown in feet with two decimals and confirmed unchanged.
    {"ShownFeetDepthConfirmed", FeetAndGrads(), 12.3456, 45, "40.50", "50.0",
     PointEditResult::Unchanged, 12.3456, 45, 0},
    {"DepthNotANumber", Metres(), 10, 45, "12a", "50", PointEditResult::InvalidNumber, 10, 45, 0},
    {"AzimuthNotANumber", Metres(), 10, 45, "20", "abc", PointEditResult::InvalidNumber, 10, 45, 0},
    {"InfinityIsNotANumber", Metres(), 10, 45, "inf", "", PointEditResult::InvalidNumber, 10, 45,
     0},
};

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Edits, ApplyPointEditCases, ::testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PointEdit, AzimuthEditTurnsTheHorizontalDirection) {
    Survey survey = Hole(2);
    UndoStack undo;
    const Vec3 d = survey.Shots[0].direction;
    // The edit turns the direction about the vertical, so this horizontal length must stay the
    // same while its split between the two components changes.
    const double h = std::hypot(d[0], d[1]);
    ASSERT_EQ(ApplyPointEdit(survey, 0, "", "45.1", Metres(), undo), PointEditResult::Changed);
    EXPECT_NEAR(survey.Shots[0].direction[0], std::sin(45.1 * kDeg) * h, 1e-12);
    EXPECT_NEAR(survey.Shots[0].direction[1], std::cos(45.1 * kDeg) * h, 1e-12);
    EXPECT_EQ(survey.Shots[0].direction[2], d[2]);
}

TEST(PointEdit, PayloadHoldsTheEnteredValuesAndTheShot) {
    Survey survey = Hole(3);
    // A count other than zero shows that the payload stores the real previous count and not a
    // default.
    survey.Shots[1].azimuthEdits = 2;
    UndoStack undo;
    ASSERT_EQ(ApplyPointEdit(survey, 1, "25", "45.01", Metres(), undo), PointEditResult::Changed);
    UndoStep step;
    // Takes the step straight from the stack, bypassing UndoChange, so that its raw payload can be
    // read.
    ASSERT_TRUE(undo.Undo(step));
    EXPECT_EQ(step.kind, kUndoPointEdit);
    EXPECT_EQ(step.index, 1);
    // An ASSERT, because the copy below would read past a shorter payload.
    ASSERT_EQ(step.payloadLength, static_cast<int32_t>(sizeof(PointEditPayload)));
    PointEditPayload p;
    std::memcpy(&p, step.payload, sizeof p);
    EXPECT_EQ(p.oldDepth, 20.0);
    EXPECT_EQ(p.newDepth, 25.0);
    EXPECT_EQ(p.oldAzimuth, 45.0);
    EXPECT_EQ(p.newAzimuth, 45.01);  // entered, though too close to apply
    EXPECT_EQ(p.oldEditCount, 2);
    EXPECT_EQ(p.shotId, 1);
}

TEST(ParseFloatText, WholeTextIsOneNumber) {
    EXPECT_EQ(ParseFloatText("12.5"), 12.5);
    EXPECT_EQ(ParseFloatText("  -3 "), -3.0);
    EXPECT_EQ(ParseFloatText("+.5"), 0.5);
    EXPECT_EQ(ParseFloatText("1e3"), 1000.0);
    // Blanks around the number, one plus sign and an exponent are accepted. Trailing characters, a
    // decimal comma, doubled signs, non-finite words and overflow are not. Empty text has no value
    // here, though ApplyPointEdit takes an empty field as no change.
    for (const char* bad : {"", " ", "abc", "12a", "1,5", "--1", "+-1", "nan", "inf", "1e999"})
        EXPECT_FALSE(ParseFloatText(bad).has_value()) << bad;
}

TEST(ShotHintText, MetresAndFeet) {
    ShotRecord s = Shot(0, 12.34, {0, 0, -1});
    s.azimuth = 123.45;
    s.dip = -60.04;
    s.magDip = 54.96;
    s.magField = 57123.6;
    // Ids count from 0 but are shown from 1. The two escaped bytes are the degree sign in UTF-8.
    EXPECT_EQ(
        ShotHintText(s, Metres()),
        "Shot 1\n12.3m (Az = 123.5\xC2\xB0; Dip = -60.0\xC2\xB0;\n M-Dip = 55.0; M-Magn = 57124)");
    // Feet with degrees: 12.34 m / 0.3048 is 40.49, shown as 40.5ft. The angle unit and its factor
    // must be changed together.
    SurveySettings feet = FeetAndGrads();
    feet.AngleUnit = kDegreeSign;
    feet.AngleFactor = 1.0;
    s.shotId = 41;
    EXPECT_EQ(ShotHintText(s, feet),
              "Shot 42\n40.5ft (Az = 123.5\xC2\xB0; Dip = -60.0\xC2\xB0;\n M-Dip = 55.0; M-Magn = "
              "57124)");
}

// Records the initial text of every question.
class IncrementPrompts : public Prompts {
public:
    // Replies in the order of the questions; nullopt stands for Cancel.
    std::vector<std::optional<std::string>> answers;
    std::vector<std::string> initials, warnings;
    void ShowWarning(const std::string& text) override { warnings.push_back(text); }
    bool AskYesNo(const std::string&) override { return false; }
    Answer AskYesNoHelp(const std::string&) override { return Answer::No; }
    Answer AskYesNoCancel(const std::string&) override { return Answer::Cancel; }
    std::optional<std::string> InputText(const std::string& caption, const std::string& prompt,
                                         const std::string& initial) override {
        EXPECT_EQ(caption, "Enter depth axis scale interval");
        EXPECT_EQ(prompt, "Please enter a positive value:");
        initials.push_back(initial);
        // The text was stored just above, so the size is the number of this question counted from
        // 1. Running out of answers cancels, which keeps a loop that asks too often from hanging
        // the test.
        if (initials.size() > answers.size()) return std::nullopt;
        return answers[initials.size() - 1];
    }
    void ShowInformation(const std::string&, const std::string&) override {}
};

TEST(AskDepthIncrement, AsksUntilAPositiveNumberLeadsTheAnswer) {
    IncrementPrompts prompts;
    prompts.answers = {"abc", "-5", "0", "25x"};
    // Only the leading number counts, so 25x gives 25, unlike in ParseFloatText.
    EXPECT_EQ(AskDepthIncrement(prompts), 25.0);
    // Each new question starts with the answer just rejected.
    EXPECT_EQ(prompts.initials, (std::vector<std::string>{"", "abc", "-5", "0"}));
    // Only text without a number brings a warning; -5 and 0 simply lead to the question again.
    EXPECT_EQ(prompts.warnings, (std::vector<std::string>{"Invalid floating point number"}));
}

TEST(AskDepthIncrement, CancelGivesNothing) {
    IncrementPrompts prompts;
    prompts.answers = {"abc", std::nullopt};
    // Cancel ends the loop even after a rejected answer, without a further warning.
    EXPECT_EQ(AskDepthIncrement(prompts), std::nullopt);
    EXPECT_EQ(prompts.warnings.size(), 1u);
}

}  // namespace
}  // namespace velarn
