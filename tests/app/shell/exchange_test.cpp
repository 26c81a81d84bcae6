// Station tables in the desktop program, over real files and the real
// windows: File > Import (the dialog, the survey it opens, its save), File >
// Compare With (the overlay and the separation table) and File > Export
// (the tables velarn-cli export writes).

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTableWidget>
#include <QListWidget>
#include <QtTest/QTest>
#include <cmath>
#include <map>
#include <sstream>

#include "app/dialogs/export_dialog.h"
#include "app/dialogs/import_dialog.h"
#include "app/shell/main_form.h"
#include "app/survey/display_form.h"
#include "app/survey/grid_form.h"
#include "app/survey/header_panel.h"
#include "app/survey/profile_chart.h"
#include "app/survey/survey_document.h"
#include "app/survey/view_3d.h"
#include "app/tools/compare_form.h"
#include "core/common/messages.h"
#include "core/results/save_survey.h"
#include "shell_test_support.h"

using shelltest::ModalAnswerer;
using shelltest::Scratch;
using shelltest::ScriptedPrompts;

namespace {

// Drives a real main window through imports, comparisons and exports and, where it can, takes
// velarn-cli's output for the same files and settings as the expected answer. A test puts its
// files in the scratch directory, lets Form() build the window over the shared workspace, and then
// calls the action under test. Dialogs are modal and block that call, so a ModalAnswerer has to be
// alive before it; message prompts go to the scripted prompts, which record what was asked.
// Windows close through deferred deletion, so Settle() comes between a close and the checks on
// what is left. The last two tests build the import dialog directly, without the fixture.
const QString kTables = QStringLiteral(VELARN_TEST_DATA "/tables/");
const QString kReference = QStringLiteral(VELARN_TEST_DATA "/reference/");

// Runs velarn-cli; its standard output, or "" with a test failure.
QByteArray RunCli(const QStringList& args) {
    // The checks here are EXPECT because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one. A failed run is recorded, and whatever reached
    // standard output is still returned.
    QProcess cli;
    cli.start(QStringLiteral(VELARN_CLI), args);
    EXPECT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    return cli.readAllStandardOutput();
}

// The CSV rows of velarn-cli shots as maps of column title to text.
std::vector<std::map<std::string, std::string>> CsvRows(const QByteArray& text) {
    // Splits on bare commas, with no handling of quotes, so it suits tables whose cells hold no
    // commas. Text without data lines gives no rows.
    std::vector<std::map<std::string, std::string>> rows;
    // Trimming first drops the final newline, which would otherwise add an empty last row and
    // upset the size comparisons in the callers.
    const QList<QByteArray> lines = text.trimmed().split('\n');
    if (lines.isEmpty()) return rows;
    const QList<QByteArray> titles = lines[0].split(',');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> cells = lines[i].split(',');
        std::map<std::string, std::string> row;
        // A line shorter than the titles leaves its missing columns out of the map, so a caller's
        // at() throws for them instead of reading a blank as a value.
        for (qsizetype c = 0; c < titles.size() && c < cells.size(); ++c)
            row[titles[c].trimmed().toStdString()] = cells[c].toStdString();
        rows.push_back(row);
    }
    return rows;
}

// Searches the dialog's descendants, so it works for dialogs that expose no button member. The
// result is null if there is no button box or no OK button in it; the tests dereference it
// directly.
QPushButton* OkButton(QWidget* dialog) {
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    return buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr;
}

// Gives each test its own scratch directory, workspace and prompt script, with one main window
// built over them on demand.
class ExchangeTest : public ::testing::Test {
protected:
    // Runs before any test body, so the settings file exists before the window is built. The
    // window and the command line are both given this directory.
    void SetUp() override {
        scratch.WriteFile("velarn.ini", QByteArray::fromStdString("[data]\nDataDirectory=" +
                                                                  scratch.DirWithSlash() + "\n"));
    }
    TMainForm& Form() {
        // Built on first use, which leaves a test time to write files or replace the settings
        // beforehand, as the printing test does. Later calls return the same window.
        if (!form) form = std::make_unique<TMainForm>(workspace, scratch.SettingsPath(), &prompts);
        return *form;
    }
    static void Settle() {
        // processEvents() alone does not carry out deleteLater() requests, so the second call
        // delivers those explicitly. Without it a closed window could still be found by the checks
        // that follow.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Imports `path` taking the dialog as it comes (after `adjust`).
    bool Import(const QString& path, std::function<void(TImportDialog&)> adjust = {}) {
        // Has to exist before ImportSurvey() is called, since that call does not return until the
        // dialog is closed. The adjustments run before accept(), so the import uses the adjusted
        // choices.
        ModalAnswerer answer([adjust](QWidget* modal) {
            auto* dialog = qobject_cast<TImportDialog*>(modal);
            // A failed ASSERT inside a lambda leaves just the lambda; the test body carries on
            // after the modal call returns.
            ASSERT_NE(dialog, nullptr);
            if (adjust) adjust(*dialog);
            dialog->accept();
        });
        return Form().ImportSurvey(path);
    }
    // A fixture copied in: an import moves the data directory to the table's.
    QString Copied(const QString& fixture, const QString& directory = QString()) {
        // With directory "elsewhere", a fixture ending in text_in_depth.csv becomes
        // elsewhere/text_in_depth.csv under scratch; without one it lands directly in scratch.
        const QString name = directory.isEmpty() ? QFileInfo(fixture).fileName()
                                                 : directory + "/" + QFileInfo(fixture).fileName();
        // QFile::copy() creates no directories, so the target directory must be there first.
        if (!directory.isEmpty()) QDir().mkpath(scratch.Path(directory));
        QFile::copy(fixture, scratch.Path(name));
        return scratch.Path(name);
    }
    // Passing the window's own settings to the command line keeps a difference in settings from
    // showing up as a difference in results.
    QStringList CliSettings() const { return {QStringLiteral("--settings"), scratch.Path("velarn.ini")}; }

    Scratch scratch;
    velarn::Workspace workspace;
    ScriptedPrompts prompts;
    // Declared last so that it is destroyed first: the window was handed the workspace and a
    // pointer to the prompts, and both must outlive it.
    std::unique_ptr<TMainForm> form;
};

// ---------------------------------------------------------------------------
// Import

TEST_F(ExchangeTest, ImportedTableIsPlacedAsTheCommandLinePlacesItAndShowsNoReadings) {
    const QString table = Copied(kReference + QStringLiteral("wellpathpy_report_well.csv"));
    ASSERT_TRUE(Import(table));
    TDisplayForm* display = Form().displayForm();
    ASSERT_NE(display, nullptr);

    // The command line reads the very same copy of the table, so a difference in the results comes
    // from how the two programs place it, not from their input.
    const auto cli = CsvRows(RunCli(QStringList{QStringLiteral("shots"), table} + CliSettings()));
    const auto& shots = display->survey().Shots;
    // Fatal, because the loop indexes both lists with one counter.
    ASSERT_EQ(shots.size(), cli.size());
    for (std::size_t i = 0; i < shots.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(shots[i].depth, std::stod(cli[i].at("depth")), 1e-9);
        EXPECT_NEAR(shots[i].easting, std::stod(cli[i].at("easting")), 1e-6);
        EXPECT_NEAR(shots[i].northing, std::stod(cli[i].at("northing")), 1e-6);
        EXPECT_NEAR(shots[i].elevation, std::stod(cli[i].at("elevation")), 1e-6);
    }

    // The grid: depth and angles filled, every reading cell empty.
    TGridCellModel* cells = Form().gridForm()->cells();
    // One row more than there are shots: row 0 is not a shot, and the loops below start at 1 for
    // the same reason.
    ASSERT_EQ(cells->GridRowCount(), static_cast<int>(shots.size()) + 1);
    int readingColumns = 0;
    for (int c = 1; c < cells->GridColumnCount(); ++c) {
        const int code = cells->FieldCode(c);
        // Sorts columns by field code, so the check holds whatever order the field list has. Codes
        // 2 to 7 must be filled and the codes named here must be blank; the rest, such as 14 to 16
        // and 21 to 23, are not checked.
        const bool reading = (code >= 8 && code <= 13) || (code >= 17 && code <= 20) || code >= 24;
        // Adds 0 or 1. The count is tested after the loop because a grid without reading columns
        // would pass the blank-cell checks without testing anything.
        readingColumns += reading;
        for (int r = 1; r < cells->GridRowCount(); ++r) {
            const QString text = cells->CellText(c, r).trimmed();
            if (reading) {
                EXPECT_TRUE(text.isEmpty()) << "code " << code << " row " << r << ": " << text.toStdString();
            } else if (code >= 2 && code <= 7) {
                EXPECT_FALSE(text.isEmpty()) << "code " << code << " row " << r;
            }
        }
    }
    EXPECT_GT(readingColumns, 0);  // the default field list has the magnetic fields
    // Nor does the header make up means of readings the table never had.
    const QString header = display->headerPanel()->ModelValues->text();
    EXPECT_TRUE(header.contains(QStringLiteral("no readings"))) << header.toStdString();
    EXPECT_FALSE(header.contains(QStringLiteral("total field 0 nT"))) << header.toStdString();
    // With a survey open, Open and Import are both disabled, while Compare, which needs an open
    // survey, is enabled.
    EXPECT_EQ(Form().ActionOpen->isEnabled(), false);
    EXPECT_EQ(Form().ActionImport->isEnabled(), false);
    EXPECT_EQ(Form().ActionCompare->isEnabled(), true);
    // The result name is the table's file name without directory or extension.
    EXPECT_EQ(workspace.resultName, "wellpathpy_report_well");
}

// Walks one dialog from a wrong first guess to a correct reading, then checks that the hole name
// and the typed collar reach the workspace and the shots.
TEST_F(ExchangeTest, DialogReadsHeaderLinesDipConventionHoleAndCollarAsChosen) {
    const QString table = Copied(kTables + QStringLiteral("gyro_dip_two_header_lines.txt"));
    ASSERT_TRUE(Import(table, [](TImportDialog& d) {
        // As it comes the first line is taken for the titles, and fails.
        EXPECT_FALSE(d.Reads());
        EXPECT_FALSE(OkButton(&d)->isEnabled());
        EXPECT_TRUE(d.Status->text().startsWith(QStringLiteral("line 1:"))) << d.Status->text().toStdString();
        // Changing the count reads the table again at once: the next line already expects success,
        // with no other step between.
        d.HeaderLines->setValue(2);
        EXPECT_TRUE(d.Reads()) << d.Status->text().toStdString();
        EXPECT_EQ(d.AngleKind->currentIndex(), 1);  // a "Dip" title: dip, negative down
        EXPECT_EQ(d.Preview->rowCount(), 5);
        // The preview shows the angle from vertical, not the dip in the table: a dip of -59.5 is
        // 90 - 59.5 = 30.5 degrees off vertical.
        EXPECT_EQ(d.Preview->item(1, 2)->text(), QStringLiteral("30.50"));  // -59.5 dip
        d.CollarEast->setText(QStringLiteral("5000"));
        d.CollarElevation->setText(QStringLiteral("350"));
    }));
    const velarn::Survey& s = Form().displayForm()->survey();
    ASSERT_EQ(s.ShotCount(), 5);
    EXPECT_EQ(workspace.header.holeId, "GR-7");
    EXPECT_DOUBLE_EQ(workspace.header.collarEast, 5000);
    // 60 degrees below horizontal at the collar: the first shot lies on it.
    EXPECT_NEAR(s.Shots[0].easting, 5000, 1e-9);
    // The next check takes the mean of the two dips, -60 and -59.5, over the interval: 12.5 *
    // sin(59.75 degrees) is about 10.80 m, which puts the second shot near elevation 339.20.
    EXPECT_NEAR(s.Shots[0].elevation, 350, 1e-9);
    // 12.5 m further down at about -60 degrees.
    EXPECT_NEAR(s.Shots[1].elevation, 350 - 12.5 * std::sin(59.75 * M_PI / 180), 1e-3);
    EXPECT_GT(s.Shots[1].easting, 5000);
}

// Makes each choice by hand in the dialog and spells the same choices out as an --import-format
// string, then compares the two sets of shots field by field.
TEST_F(ExchangeTest, ChoicesMadeInTheDialogReadAsTheSameImportFormatOnTheCommandLine) {
    // Titles nothing recognises, two lines above them, feet, grads and a dip
    // measured positive downward.
    const QString table = Copied(kTables + QStringLiteral("plan_feet_grads_dip_down.txt"));
    ASSERT_TRUE(Import(table, [](TImportDialog& d) {
        d.HeaderLines->setValue(2);
        EXPECT_FALSE(d.Reads());  // no title is known: the columns are to be chosen
        // The lists count columns from 0 and the format string from 1, so index 1 here is depth=2
        // there, and likewise 2 is dip=3 and 3 is azimuth=4.
        d.DepthColumn->setCurrentIndex(1);
        d.AngleColumn->setCurrentIndex(2);
        d.AngleKind->setCurrentIndex(2);  // dip, positive down
        d.AzimuthColumn->setCurrentIndex(3);
        // The "(none)" entry takes index 0 in this list, so here the index equals the format
        // string's column number: 1 is hole=1.
        d.HoleColumn->setCurrentIndex(1);  // after "(none)"
        // Chosen before the collar is typed, because a change of unit converts the collar on show:
        // 100 typed as metres would turn into 328.08 when feet are chosen.
        d.LengthUnit->setCurrentIndex(1);
        d.AngleUnit->setCurrentIndex(1);
        d.CollarEast->setText(QStringLiteral("100"));
        d.CollarNorth->setText(QStringLiteral("200"));
        d.CollarElevation->setText(QStringLiteral("300"));
        EXPECT_TRUE(d.Reads()) << d.Status->text().toStdString();
    }));
    const auto cli = CsvRows(RunCli(
        QStringList{QStringLiteral("shots"), table, QStringLiteral("--import-format"),
                    QStringLiteral("header-lines=2,depth=2,dip=3,dip-sign=positive-down,azimuth=4,"
                                   "hole=1,length-unit=ft,angle-unit=grad"),
                    QStringLiteral("--collar"), QStringLiteral("100,200,300")} +
        CliSettings()));
    EXPECT_EQ(workspace.header.holeId, "P-3");
    const auto& shots = Form().displayForm()->survey().Shots;
    // Both sizes are fatal checks, since shots[3] and the loop over the command line's rows rely
    // on them.
    ASSERT_EQ(shots.size(), 4u);
    ASSERT_EQ(cli.size(), 4u);
    // Shots are held in metres whatever the table's unit: 400 ft is 121.92 m.
    EXPECT_NEAR(shots[3].depth, 400 * 0.3048, 1e-9);
    // A full circle is 400 grads, so one grad is 0.9 degrees and 60 grads are 54 degrees.
    EXPECT_NEAR(shots[3].azimuth, 54, 1e-9);  // 60 grads
    for (std::size_t i = 0; i < shots.size(); ++i) {
        SCOPED_TRACE(i);
        // The names are the column titles of the command line's CSV, looked up with at(), so a
        // renamed column throws instead of passing unnoticed.
        for (const auto& [field, value] :
             {std::pair{"depth", shots[i].depth}, std::pair{"dip", shots[i].dip},
              std::pair{"azimuth", shots[i].azimuth}, std::pair{"easting", shots[i].easting},
              std::pair{"northing", shots[i].northing}, std::pair{"elevation", shots[i].elevation}})
            EXPECT_NEAR(value, std::stod(cli[i].at(field)), 1e-9) << field;
    }
}

TEST_F(ExchangeTest, BadTableIsNamedByLineInTheDialogAndChangesNothing) {
    Form();
    QString status;
    // Starts as true, the opposite of what is expected, so the later check fails if the dialog
    // never appeared.
    bool okEnabled = true;
    {
        ModalAnswerer answer([&](QWidget* modal) {
            auto* d = qobject_cast<TImportDialog*>(modal);
            ASSERT_NE(d, nullptr);
            status = d->Status->text();
            okEnabled = OkButton(d)->isEnabled();
            d->reject();
        });
        // The table sits in a subdirectory on purpose. An import moves the data directory to the
        // table's own, so with a table directly in scratch the check that the directory stayed put
        // could not fail.
        EXPECT_FALSE(Form().ImportSurvey(Copied(kTables + QStringLiteral("text_in_depth.csv"), "elsewhere")));
    }
    EXPECT_EQ(status.toStdString(), "line 4: the depth \"x12\" is not a number");
    EXPECT_FALSE(okEnabled);
    EXPECT_EQ(Form().displayForm(), nullptr);
    EXPECT_TRUE(Form().ActionImport->isEnabled());
    EXPECT_EQ(workspace.settings.DataDirectory, scratch.DirWithSlash());
    // The fault was shown inside the dialog, so no separate message box may have been raised for
    // it.
    EXPECT_TRUE(prompts.asked.empty());

    // A file that is not there: one warning naming it, no dialog.
    EXPECT_FALSE(Form().ImportSurvey(scratch.Path("missing.csv")));
    // Fatal, since the next line reads the first recorded prompt.
    ASSERT_EQ(prompts.Count("warning"), 1);
    EXPECT_NE(prompts.asked[0].text.find("missing.csv"), std::string::npos);
}

// Edits one station of an imported survey, undoes the edit, then saves, so the files are written
// from the survey after it has been put back.
TEST_F(ExchangeTest, ImportedSurveySavesWithoutEditedDataAndItsEditsUndo) {
    ASSERT_TRUE(Import(Copied(kTables + QStringLiteral("gyro_dip_two_header_lines.txt")),
                       [](TImportDialog& d) { d.HeaderLines->setValue(2); }));
    SurveyDocument& doc = Form().displayForm()->document();
    // Two values are kept: the azimuth of the edited shot, and the easting of a deeper shot, whose
    // position depends on the angles above it.
    const double before = doc.survey().Shots[2].azimuth;
    const double eastBefore = doc.survey().Shots[4].easting;
    ASSERT_EQ(doc.ApplyPointEdit(2, "30", "140"), velarn::PointEditResult::Changed);
    // The edit changes the station's angles; the positions below it follow when the survey is
    // recomputed.
    Form().displayForm()->RecomputeAndPlot();
    EXPECT_NEAR(doc.survey().Shots[2].azimuth, 140, 1e-9);
    EXPECT_NE(doc.survey().Shots[4].easting, eastBefore);
    // Undo has to bring back the computed positions as well as the azimuth, with no separate
    // recompute here. The easting is a recomputed value, so its tolerance is wider.
    Form().ActionEditUndoExecute();
    EXPECT_NEAR(doc.survey().Shots[2].azimuth, before, 1e-9);
    EXPECT_NEAR(doc.survey().Shots[4].easting, eastBefore, 1e-6);

    // Save: results files, no .edt, and the user is told why.
    prompts.asked.clear();
    Form().ActionSaveExecute();
    const QString base = QStringLiteral("gyro_dip_two_header_lines");
    EXPECT_FALSE(QFile::exists(scratch.Path(base + ".edt")));
    ASSERT_TRUE(QFile::exists(scratch.Path(base + ".out")));
    // The prompts were cleared just before saving, so this counts what the save itself reported.
    ASSERT_EQ(prompts.Count("info"), 1);
    EXPECT_NE(prompts.asked.back().text.find(velarn::kNoEditedDataText), std::string::npos);
    // The reading fields (11, 12 in the default list) are blank, not 0.0.
    const QList<QByteArray> lines = scratch.ReadFile(base + ".out").split('\n');
    // Guards the indexing below and shows that the file has a line for each of the table's five
    // stations.
    ASSERT_GE(lines.size(), 5);
    const QByteArray& first = lines[0];
    EXPECT_FALSE(first.contains("0.0     0.0")) << first.toStdString();
    EXPECT_TRUE(first.trimmed().startsWith("GR-7")) << first.toStdString();
    // Fifteen blanks must end the line. Splitting on the newline alone keeps them; the untrimmed
    // line is used here, while the check above trims a copy to skip leading padding.
    EXPECT_TRUE(first.endsWith(QByteArray(8 + 1 + 6, ' '))) << "[" << first.toStdString() << "]";
}

// ---------------------------------------------------------------------------
// Compare

TEST_F(ExchangeTest, SurveyComparedWithItselfIsZeroEverywhereAndTheOverlayGoesWithItsTable) {
    // Compares a file with itself, so any separation other than zero would come from the
    // comparison and not from the data.
    scratch.CopySample("curved_mining_hole.raw", "hole.raw");
    ASSERT_TRUE(Form().OpenSurvey(scratch.Path("hole.raw")));
    prompts.asked.clear();
    // No ModalAnswerer is needed: unlike a station table, a .raw file is compared without an
    // import dialog.
    ASSERT_TRUE(Form().CompareWithFile(scratch.Path("hole.raw")));
    TDisplayForm* display = Form().displayForm();
    const SurveyDocument& doc = display->document();
    ASSERT_TRUE(doc.HasComparison());
    const velarn::SurveyComparison& c = doc.comparison();
    EXPECT_EQ(c.rows.size(), 100u);
    for (const velarn::Separation& s : c.rows) {
        EXPECT_NEAR(s.distance, 0, 1e-9);
        EXPECT_NEAR(s.vertical, 0, 1e-9);
    }
    // The overlay in every view, the table, the status line.
    for (ProfileChart* chart : {display->NSChart, display->WEChart, display->PlanChart}) {
        // Fatal, because the following lines dereference the series.
        ASSERT_NE(chart->OverlaySeries(), nullptr);
        EXPECT_TRUE(chart->OverlaySeries()->isVisible());
        EXPECT_GT(chart->OverlaySeries()->count(), 10);
        // The series is named by the bare file name, without the scratch directory.
        EXPECT_EQ(chart->OverlaySeries()->name(), QStringLiteral("hole.raw"));
    }
    EXPECT_FALSE(display->ThreeDChart->overlay().path.empty());
    auto* compare = qobject_cast<TCompareForm*>(Form().compareForm());
    ASSERT_NE(compare, nullptr);
    EXPECT_EQ(compare->Table->model()->rowCount(), 100);
    // Row and column count from 0, so this is the fourth column of the sixth row, shown to three
    // decimals.
    EXPECT_EQ(compare->Table->model()->index(5, 3).data().toString(), QStringLiteral("0.000"));
    EXPECT_TRUE(display->ComparePanel->text().contains(QStringLiteral("Largest separation from hole.raw: 0.00 m")))
        << display->ComparePanel->text().toStdString();

    // Closing the table takes the overlay away.
    qobject_cast<QMdiSubWindow*>(compare->parentWidget())->close();
    // The form is not gone as soon as its subwindow is closed; the pending deletion has to run
    // before compareForm() is checked.
    Settle();
    EXPECT_EQ(Form().compareForm(), nullptr);
    EXPECT_FALSE(doc.HasComparison());
    // The charts keep their overlay series and hide it, while the 3-D view's overlay is emptied;
    // hence a visibility check here and an empty path there.
    EXPECT_FALSE(display->NSChart->OverlaySeries()->isVisible());
    EXPECT_TRUE(display->ThreeDChart->overlay().path.empty());
    EXPECT_TRUE(display->ComparePanel->text().isEmpty());
}

// Covers the life of a comparison with a table: the collar it starts from, its update after an
// edit, and its end when the survey closes.
TEST_F(ExchangeTest, ComparedTableStartsAtTheOpenCollarAndFollowsEdits) {
    scratch.CopySample("curved_mining_hole.raw", "hole.raw");
    ASSERT_TRUE(Form().OpenSurvey(scratch.Path("hole.raw")));
    // The survey's own stations as a table: the same path, from the same collar.
    const QByteArray stations = RunCli({QStringLiteral("stations"), scratch.Path("hole.raw"),
                                        QStringLiteral("--settings"), scratch.Path("velarn.ini")});
    // The titles are written out here so that the import dialog recognises them and the table
    // reads without any choice being made.
    QByteArray table = "depth,dip,azimuth\n";
    for (const auto& row : CsvRows(stations))
        table += QByteArray::fromStdString(row.at("depth") + "," + row.at("dip") + "," + row.at("azimuth") + "\n");
    scratch.WriteFile("plan.csv", table);
    ModalAnswerer answer([](QWidget* modal) {
        auto* d = qobject_cast<TImportDialog*>(modal);
        ASSERT_NE(d, nullptr);
        // The collar is already filled in from the open survey. Without it the table would start
        // somewhere else and each separation would include that offset.
        EXPECT_EQ(d->CollarEast->text(), QStringLiteral("5000.00"));
        EXPECT_EQ(d->CollarElevation->text(), QStringLiteral("350.00"));
        d->accept();
    });
    ASSERT_TRUE(Form().CompareWithFile(scratch.Path("plan.csv")));
    SurveyDocument& doc = Form().displayForm()->document();
    ASSERT_EQ(doc.comparison().rows.size(), 100u);
    // Printed to 3 decimals and 4 for the angles: within a few millimetres.
    EXPECT_LT(doc.comparison().rows[static_cast<std::size_t>(doc.comparison().largest)].distance, 0.01);

    // An edit of the open survey moves its separations.
    ASSERT_EQ(doc.ApplyPointEdit(50, "", "200"), velarn::PointEditResult::Changed);
    // Recomputing also renews the comparison, since the test does not call CompareWithFile()
    // again.
    Form().displayForm()->RecomputeAndPlot();
    // The last row is checked because a turn at station 50 carries the path further away with
    // depth, so the effect is largest near the bottom.
    EXPECT_GT(doc.comparison().rows.back().distance, 1.0);

    // Closing the survey closes the comparison with it.
    prompts.answers = {velarn::Answer::No};
    // The answer is queued before this call because closing a survey with an unsaved edit asks a
    // question, and the scripted prompts have to have the reply ready.
    Form().ActionCloseExecute();
    Settle();
    EXPECT_EQ(Form().compareForm(), nullptr);
    EXPECT_EQ(Form().MdiArea->subWindowList().size(), 0);
}

TEST_F(ExchangeTest, SeparationTableSharesTheGridsColumnAndCoversNeitherGridNorViews) {
    scratch.CopySample("curved_mining_hole.raw", "hole.raw");
    // A fixed size keeps the layout, and with it the geometry compared below, independent of the
    // screen's defaults.
    Form().resize(1280, 800);
    Form().show();
    // Waits until the window is really on screen; geometry read earlier could still change when it
    // is first laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form()));
    ASSERT_TRUE(Form().OpenSurvey(scratch.Path("hole.raw")));
    Settle();
    auto subWindowOf = [](QWidget* w) { return qobject_cast<QMdiSubWindow*>(w->parentWidget()); };
    QMdiSubWindow* grid = subWindowOf(Form().gridForm());
    QMdiSubWindow* display = subWindowOf(Form().displayForm());
    // A copy, not a reference, since it must keep the geometry from before the comparison for the
    // checks at the end.
    const QRect gridBefore = grid->geometry();

    ASSERT_TRUE(Form().CompareWithFile(scratch.Path("hole.raw")));
    Settle();
    QMdiSubWindow* compare = subWindowOf(Form().compareForm());
    ASSERT_NE(compare, nullptr);
    EXPECT_FALSE(compare->geometry().intersects(grid->geometry()));
    EXPECT_FALSE(compare->geometry().intersects(display->geometry()));
    // Below the grid, across its column, and tall enough for rows of its own.
    EXPECT_EQ(compare->geometry().left(), gridBefore.left());
    // Left edge, width and bottom all match the grid's former rectangle. As the two windows do not
    // overlap, the grid must have given up the lower part of its column.
    EXPECT_EQ(compare->geometry().width(), gridBefore.width());
    EXPECT_EQ(compare->geometry().bottom(), gridBefore.bottom());
    EXPECT_GT(compare->geometry().height(), gridBefore.height() / 3);
    // Measured on the viewport, which leaves out headers and scroll bars: more than five whole
    // rows must fit.
    EXPECT_GT(qobject_cast<TCompareForm*>(Form().compareForm())->Table->viewport()->height(),
              5 * qobject_cast<TCompareForm*>(Form().compareForm())->Table->rowHeight(0));

    // The grid has its whole column back when the comparison ends.
    compare->close();
    Settle();
    // Exact equality: position and size both have to come back, not just the height.
    EXPECT_EQ(grid->geometry(), gridBefore);
}

// What fraction of an image's pixels are of the compared survey's blue.
double ComparedBlue(const QImage& image) {
    // Counted in 64 bits and divided as doubles, so a large page cannot overflow. An image with no
    // pixels would give 0/0, which is why the callers first assert that the image is not null.
    qint64 blue = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Each matching pixel adds 1. A colour such as (30, 100, 200) counts; pure blue (0, 0,
            // 255) fails on green and a mid grey (128, 128, 128) on red, so text and grid lines in
            // grey are left out.
            blue += c.blue() > 160 && c.red() < 70 && c.green() > 70 && c.green() < 150;
        }
    return static_cast<double>(blue) / (static_cast<double>(image.width()) * image.height());
}

TEST_F(ExchangeTest, PrintedDisplayCarriesTheComparedSurvey) {
    // Skipped rather than failed when the converter is missing, since the page cannot be examined
    // without it.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty())
        GTEST_SKIP() << "poppler-utils not installed";
    scratch.CopySample("curved_mining_hole.raw", "hole.raw");
    // Written again in full, data directory included, because the printing option must be in place
    // before the first Form() call below builds the window.
    scratch.WriteFile("velarn.ini", QByteArray::fromStdString("[data]\nDataDirectory=" +
                                                              scratch.DirWithSlash() +
                                                              "\n[display]\nPrintColour=y\n"));
    Form().resize(1280, 800);
    Form().show();
    ASSERT_TRUE(Form().OpenSurvey(scratch.Path("hole.raw")));
    // Without colour printing the page would hold no blue, and the later checks would fail for a
    // reason unrelated to the comparison.
    ASSERT_TRUE(workspace.settings.PrintColour);
    // The same hole turned 15 degrees: drawn clear of the open survey's path.
    QByteArray table = "depth,dip,azimuth\n";
    for (const auto& row : CsvRows(RunCli(QStringList{QStringLiteral("stations"), scratch.Path("hole.raw")} +
                                          CliSettings())))
        table += QByteArray::fromStdString(row.at("depth") + "," + row.at("dip") + "," +
                                           std::to_string(std::stod(row.at("azimuth")) + 15) + "\n");
    scratch.WriteFile("turned.csv", table);
    TDisplayForm* display = Form().displayForm();

    // The page as printed to PDF and drawn back as an image.
    auto printed = [&](const QString& name) {
        // Returns the page as an image. Failures inside are non-fatal because the lambda returns a
        // value; a page that could not be made gives a null image, which the callers assert
        // against.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(scratch.Path(name + ".pdf"));
        printer.setPageOrientation(QPageLayout::Landscape);
        EXPECT_TRUE(display->PrintOn(printer));
        QProcess raster;
        // The -singlefile option keeps the page number out of the output name, so the image is
        // found at exactly name.png. Sixty dots per inch is enough to count coloured pixels.
        raster.start(QStandardPaths::findExecutable(QStringLiteral("pdftoppm")),
                     {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"),
                      QStringLiteral("-singlefile"), scratch.Path(name + ".pdf"), scratch.Path(name)});
        EXPECT_TRUE(raster.waitForFinished(60000));
        return QImage(scratch.Path(name + ".png"));
    };
    const QImage alone = printed(QStringLiteral("alone"));
    ASSERT_FALSE(alone.isNull());
    // The baseline: nothing on the page matches the colour before the comparison, so the blue
    // found later belongs to the compared survey.
    EXPECT_EQ(ComparedBlue(alone), 0);

    // The turned table opens the import dialog, which is accepted unchanged.
    ModalAnswerer answer([](QWidget* modal) { static_cast<QDialog*>(modal)->accept(); });
    ASSERT_TRUE(Form().CompareWithFile(scratch.Path("turned.csv")));
    // Shots, flagged shots, path, reference line and the compared survey:
    // four series besides the flagged squares, within what a printout draws.
    for (ProfileChart* chart : {display->NSChart, display->WEChart, display->PlanChart}) {
        qsizetype drawn = 0;
        for (const QAbstractSeries* series : chart->chart()->series())
            drawn += !series->objectName().contains(QLatin1String("Flagged"));
        EXPECT_LE(drawn, 4) << chart->objectName().toStdString();
    }
    // Cleared so that the check after printing covers the prompts raised by printing alone.
    prompts.asked.clear();
    const QImage compared = printed(QStringLiteral("compared"));
    ASSERT_FALSE(compared.isNull());
    EXPECT_TRUE(prompts.asked.empty());
    // A fraction, so it does not depend on the page size: on a 700 by 500 image it asks for more
    // than 35 pixels.
    EXPECT_GT(ComparedBlue(compared), 0.0001);
    // In the three profiles and the 3-D view: each quarter of the views has some.
    const int w = compared.width(), h = compared.height();
    // Four rectangles of half the width and height. The threshold is very low, for thin lines: in
    // a 350 by 250 quarter 0.00002 is 1.75 pixels, so two are enough.
    int quartersWithBlue = 0;
    for (const QRect& quarter : {QRect(0, 0, w / 2, h / 2), QRect(w / 2, 0, w / 2, h / 2),
                                 QRect(0, h / 2, w / 2, h / 2), QRect(w / 2, h / 2, w / 2, h / 2)})
        quartersWithBlue += ComparedBlue(compared.copy(quarter)) > 0.00002;
    EXPECT_EQ(quartersWithBlue, 4);
}

// ---------------------------------------------------------------------------
// Export

TEST_F(ExchangeTest, ExportWritesTheTablesOfVelarnCliExport) {
    scratch.CopySample("curved_mining_hole.raw", "hole.raw");
    ASSERT_TRUE(Form().OpenSurvey(scratch.Path("hole.raw")));
    {
        ModalAnswerer answer([&](QWidget* modal) {
            // Finds the fields by object name, so those names must stay as they are in the dialog.
            auto find = [&](const char* name) { return modal->findChild<QLineEdit*>(QString::fromLatin1(name)); };
            ASSERT_NE(find("CollarFile"), nullptr);
            // The proposed file is built from the survey's own name and directory: hole.raw gives
            // hole_collar.csv beside it.
            EXPECT_EQ(find("CollarFile")->text(), scratch.Path("hole_collar.csv"));
            EXPECT_EQ(find("HoleId")->text(), QStringLiteral("DDH-0412"));
            // A negative interval must block OK, and a valid one must release it again; the 7.5
            // left in the field is what gets exported.
            find("Interval")->setText(QStringLiteral("-3"));
            EXPECT_FALSE(OkButton(modal)->isEnabled());
            find("Interval")->setText(QStringLiteral("7.5"));
            EXPECT_TRUE(OkButton(modal)->isEnabled());
            static_cast<QDialog*>(modal)->accept();
        });
        Form().ActionExportExecute();
    }
    // The command line writes to names of its own, so the window's files are still there to
    // compare. Its printed output is not needed, but a failing exit is still recorded.
    RunCli({QStringLiteral("export"), scratch.Path("hole.raw"), QStringLiteral("--collar"),
            scratch.Path("cli_collar.csv"), QStringLiteral("--survey"), scratch.Path("cli_survey.csv"),
            QStringLiteral("--interval"), QStringLiteral("7.5"), QStringLiteral("--settings"),
            scratch.Path("velarn.ini")});
    const QByteArray collar = scratch.ReadFile("hole_collar.csv");
    const QByteArray survey = scratch.ReadFile("hole_survey.csv");
    // Comparing two files alone would also pass if both were empty; this check and the line count
    // below rule that out.
    EXPECT_TRUE(collar.startsWith("hole,easting,northing,elevation"));
    EXPECT_EQ(collar, scratch.ReadFile("cli_collar.csv"));
    EXPECT_EQ(survey, scratch.ReadFile("cli_survey.csv"));
    EXPECT_GT(survey.count('\n'), 50);
    ASSERT_EQ(prompts.Count("info"), 1);
}

TEST_F(ExchangeTest, ExportOfSeveralSurveysIsByteForByteTheCommandLines) {
    scratch.CopySample("curved_mining_hole.raw", "hole.raw");
    scratch.CopySample("hand_azimuths.edt", "hand.edt");
    // Small enough to check by hand: one hole with three stations, the last at a depth of 95.
    scratch.WriteFile("gyro.csv", "hole,md,inc,azi\nGY-2,0,0,10\nGY-2,40,12,20\nGY-2,95,25,31.5\n");
    ASSERT_TRUE(Form().OpenSurvey(scratch.Path("hole.raw")));
    int listed = 0;
    {
        ModalAnswerer answer([&](QWidget* modal) {
            auto* d = qobject_cast<TExportDialog*>(modal);
            ASSERT_NE(d, nullptr);
            EXPECT_TRUE(d->AddSurvey(scratch.Path("hand.edt")));
            // A file that cannot be added returns false and raises a warning but leaves the dialog
            // usable, so the additions after it still work.
            EXPECT_FALSE(d->AddSurvey(scratch.Path("missing.raw")));
            {
                // The table's import dialog, taken as it comes.
                ModalAnswerer importing([](QWidget* inner) {
                    // This second answerer serves the dialog that opens from inside the export
                    // dialog, and its block ends it as soon as the table has been added.
                    auto* i = qobject_cast<TImportDialog*>(inner);
                    ASSERT_NE(i, nullptr);
                    EXPECT_TRUE(i->Reads());
                    i->accept();
                });
                EXPECT_TRUE(d->AddSurvey(scratch.Path("gyro.csv")));
            }
            // The open survey's file is accepted a second time, which makes it the fourth entry,
            // at index 3.
            EXPECT_TRUE(d->AddSurvey(scratch.Path("hole.raw")));
            // One too many: taken off again.
            d->Surveys->item(3)->setSelected(true);
            d->RemoveButton->click();
            // Read while the dialog still exists; the count is checked after it has closed.
            listed = d->Surveys->count();
            d->Interval->setText(QStringLiteral("10"));
            d->accept();
        });
        Form().ActionExportExecute();
    }
    EXPECT_EQ(listed, 3);  // the open survey, hand.edt, gyro.csv
    ASSERT_EQ(prompts.Count("warning"), 1);  // missing.raw, named
    EXPECT_NE(prompts.asked[0].text.find("missing.raw"), std::string::npos);
    // Files are given in the order of the dialog's list, since the tables are compared byte for
    // byte and the order of rows counts.
    RunCli({QStringLiteral("export"), scratch.Path("hole.raw"), scratch.Path("hand.edt"),
            scratch.Path("gyro.csv"), QStringLiteral("--collar"), scratch.Path("cli_collar.csv"),
            QStringLiteral("--survey"), scratch.Path("cli_survey.csv"), QStringLiteral("--interval"),
            QStringLiteral("10"), QStringLiteral("--settings"), scratch.Path("velarn.ini")});
    const QByteArray collar = scratch.ReadFile("hole_collar.csv");
    // One title line and one line for each of the three holes.
    EXPECT_EQ(collar.count('\n'), 4);
    // No collar was entered for this table, so its coordinates are zero; the length is the depth
    // of its last station.
    EXPECT_TRUE(collar.contains("\nGY-2,0.000,0.000,0.000,95.000,")) << collar.toStdString();
    EXPECT_EQ(collar, scratch.ReadFile("cli_collar.csv"));
    EXPECT_EQ(scratch.ReadFile("hole_survey.csv"), scratch.ReadFile("cli_survey.csv"));
}

}  // namespace

namespace {

// The preview shows what the import will read: a vertical station keeps the
// azimuth its table gives (its direction alone has none).
TEST(ImportDialogPreview, AVerticalStationShowsTheTablesAzimuth) {
    TImportDialog::Defaults defaults;
    TImportDialog dialog(QStringLiteral("plan.csv"),
                         "depth,inclination,azimuth\n0,0,120\n10,2.5,120\n20,5,121.5\n",
                         defaults, nullptr);
    ASSERT_TRUE(dialog.Reads()) << dialog.Status->text().toStdString();
    ASSERT_EQ(dialog.Preview->rowCount(), 3);
    // The first station has an inclination of 0, the case where an azimuth worked out from the
    // direction would be lost.
    EXPECT_EQ(dialog.Preview->item(0, 3)->text(), QStringLiteral("120.00"));
    EXPECT_EQ(dialog.Preview->item(1, 3)->text(), QStringLiteral("120.00"));
    EXPECT_EQ(dialog.Preview->item(2, 3)->text(), QStringLiteral("121.50"));
    const std::vector<velarn::ShotRecord> shots =
        velarn::ShotsFromStations(dialog.table().stations, 1.0, velarn::SurveySettings{});
    // The values the import produces must agree with the preview. Compared exactly, because the
    // table's azimuth has to come through unaltered.
    EXPECT_EQ(shots[0].azimuth, 120);
}

// The collar a comparison starts from is the open survey's, shown in the
// survey's display unit: switching the table's unit shows it again in the
// new unit, so it is never read in the wrong one.
TEST(ImportDialogCollar, SwitchingTheLengthUnitConvertsTheShownCollar) {
    TImportDialog::Defaults defaults;
    defaults.feet = true;
    // Held in metres even when the dialog shows feet: 5000 / 0.3048 is 16404.20 after rounding to
    // two decimals.
    defaults.collar = {5000, 10000, 350};
    TImportDialog dialog(QStringLiteral("plan.csv"), "depth,dip,azimuth\n0,-60,45\n10,-60,45\n",
                         defaults, nullptr);
    EXPECT_EQ(dialog.CollarEast->text(), QStringLiteral("16404.20"));

    dialog.LengthUnit->setCurrentIndex(0);  // the table is in metres
    EXPECT_EQ(dialog.CollarEast->text(), QStringLiteral("5000.00"));
    EXPECT_EQ(dialog.CollarNorth->text(), QStringLiteral("10000.00"));
    EXPECT_EQ(dialog.CollarElevation->text(), QStringLiteral("350.00"));
    velarn::Collar collar = dialog.CollarMetres();
    // Exact equality shows that the rounded text is not read back: 16404.20 ft would give
    // 5000.00016 m.
    EXPECT_EQ(collar.easting, 5000);
    EXPECT_EQ(collar.northing, 10000);
    EXPECT_EQ(collar.elevation, 350);

    // A collar typed in feet and then read in metres keeps where it was.
    dialog.LengthUnit->setCurrentIndex(1);
    // Selects the whole text so that the typing replaces it. Key events make the line edit report
    // a user's edit (textEdited), which setText() does not.
    QTest::keyClick(dialog.CollarEast, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(dialog.CollarEast, QStringLiteral("1000"));
    dialog.LengthUnit->setCurrentIndex(0);
    EXPECT_EQ(dialog.CollarEast->text(), QStringLiteral("304.80"));
    collar = dialog.CollarMetres();
    // The typed 1000 ft is 304.8 m, now the true value of this field.
    EXPECT_DOUBLE_EQ(collar.easting, 304.8);
    // The northing was not typed over, so a change to feet and back must leave it exact; the
    // rounded 32808.40 ft would have come back as 10000.00032.
    EXPECT_EQ(collar.northing, 10000);
}

}  // namespace
