// What a screen reader or a GUI test tool sees through the accessibility
// interfaces: the views' and fields' names, the grid's cells and rows, and a
// header value set from outside applied like a typed one.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <memory>
#include <vector>

#include "app/survey/display_form.h"
#include "app/survey/grid_form.h"
#include "app/survey/header_panel.h"
#include "app/survey/profile_chart.h"
#include "app/survey/view_3d.h"
#include "core/probe/probe_file.h"
#include "shell_test_support.h"

namespace {

// Asks for the name the way an assistive tool does. The placeholder makes a widget without an
// interface fail with a clear text, instead of looking like one with an empty name.
QString Name(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

// Builds the survey views directly on a sample, without the main form, and reads them through Qt's
// accessibility interfaces. SetUp loads the shots, sets a field tolerance that flags some of them,
// and then creates the display and the grid on the same workspace. The grid is constructed on the
// display, so it must come second and go first.
class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<velarn::ShotRecord> shots;
        shelltest::ScriptedPrompts prompts;
        ASSERT_TRUE(velarn::ReadSurveyFile(VELARN_SAMPLES "/magnetic_interference.raw", workspace,
                                           prompts, shots, velarn::PairChoice::Raw));
        // The field check on around the first shot: the disturbed shots are flagged.
        workspace.settings.CheckField = true;
        // Read from the first shot before the vector is moved into the display. Centring the
        // tolerance on this shot keeps its own field inside.
        workspace.settings.MagFieldNormal = shots.front().magField;
        workspace.settings.MagFieldSpread = 1;
        display = std::make_unique<TDisplayForm>(workspace, std::move(shots));
        grid = std::make_unique<TGridForm>(workspace, *display);
        // Runs after both views exist, so the results and flags are worked out with the grid in
        // place.
        display->RecomputeAndPlot();
    }
    void TearDown() override {
        // The grid holds on to the display it was built from, so it is destroyed before it.
        grid.reset();
        display.reset();
    }
    HeaderPanel& header() { return *display->headerPanel(); }

    velarn::Workspace workspace;
    std::unique_ptr<TDisplayForm> display;
    std::unique_ptr<TGridForm> grid;
};

TEST_F(AccessibilityTest, ViewsFieldsAndStatusPanelsHaveNames) {
    EXPECT_EQ(Name(display->NSChart), "North-South Profile (m)");
    EXPECT_EQ(Name(display->WEChart), "East-West Profile (m)");
    EXPECT_EQ(Name(display->PlanChart), "Plan Profile (m)");
    EXPECT_EQ(Name(display->ThreeDChart), "3-D View");
    EXPECT_EQ(Name(&header()), "Survey header");
    // Pairs each edit with its expected name, so a new header field needs one more entry here to
    // be covered.
    const std::vector<std::pair<QWidget*, const char*>> fields = {
        {header().HoleIDValue, "Hole ID"},     {header().ClientEdit, "Client"},
        {header().SiteEdit, "Site"},           {header().OperatorEdit, "Operator"},
        {header().DateEdit, "Date"},           {header().DeclEdit, "Declination"},
        {header().PlndDipEdit, "Planned Dip"}, {header().PlndAzEdit, "Planned Azimuth"},
        {header().CollarNEdit, "Collar North"}, {header().CollarEEdit, "Collar East"},
        {header().CollarElvEdit, "Collar Elevation"}, {header().CommentEdit, "Comment"}};
    for (const auto& [widget, name] : fields) EXPECT_EQ(Name(widget), name);
    // A field's value is its text.
    QAccessibleInterface* comment = QAccessible::queryAccessibleInterface(header().CommentEdit);
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->text(QAccessible::Value), "Casing to 15 m, rods nearby");

    EXPECT_EQ(Name(display->StatusBar), "Survey status");
    EXPECT_EQ(Name(display->ShotsPanel), "Shots");
    EXPECT_EQ(Name(display->TolerancePanel), "Magnetic checks");
    EXPECT_EQ(Name(grid->DataGrid), "Results");
}

TEST_F(AccessibilityTest, GridCellsGiveTheirTextAndRowsTheirShot) {
    grid->resize(700, 500);
    // Shown and exposed first, so that the table is laid out before its cells are queried.
    grid->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid->DataGrid);
    ASSERT_NE(table, nullptr);
    QAccessibleTableInterface* cells = table->tableInterface();
    ASSERT_NE(cells, nullptr);
    const TGridCellModel& model = *grid->cells();
    ASSERT_EQ(cells->rowCount(), model.rowCount());
    ASSERT_EQ(cells->columnCount(), model.columnCount());
    int flaggedRow = -1;
    // Stops at the first flagged row. The -1 remains if there is none, and the assert below then
    // fails before it is used as an index.
    for (int r = 0; r < model.rowCount() && flaggedRow < 0; ++r)
        if (model.OutOfTolerance(r)) flaggedRow = r;
    ASSERT_GE(flaggedRow, 0);
    for (int r : {0, 4, flaggedRow}) {
        for (int c = 0; c < model.columnCount(); ++c) {
            QAccessibleInterface* cell = cells->cellAt(r, c);
            ASSERT_NE(cell, nullptr);
            // The two calls count differently: cellAt takes row then column from zero, while
            // CellText takes column then row from one, after the fixed heading cells. Cell 0,0 is
            // therefore CellText(1, 1).
            EXPECT_EQ(cell->text(QAccessible::Name), model.CellText(c + 1, r + 1)) << r << "," << c;
        }
    }
    // The flag is shown by colour on screen, so the description has to carry it in words.
    EXPECT_EQ(cells->cellAt(flaggedRow, 1)->text(QAccessible::Description),
              "Outside the magnetic tolerance");
    EXPECT_TRUE(cells->cellAt(0, 1)->text(QAccessible::Description).isEmpty() ||
                model.OutOfTolerance(0));

    // The row headers (the empty fixed column on screen) name the shots.
    std::vector<QString> rowNames;
    // Qt lists headers and cells together as children of the table, so the row headers are picked
    // out by their role.
    for (int i = 0; i < table->childCount(); ++i) {
        QAccessibleInterface* child = table->child(i);
        if (child && child->role() == QAccessible::RowHeader)
            rowNames.push_back(child->text(QAccessible::Name));
    }
    ASSERT_GE(rowNames.size(), 3u);
    const auto& shots = display->survey().Shots;
    for (size_t r = 0; r < 3; ++r)
        EXPECT_EQ(rowNames[r], QStringLiteral("Shot %1").arg(shots[r].shotId)) << r;
}

TEST_F(AccessibilityTest, HeaderValueSetThroughTheInterfaceIsAppliedLikeATypedOne) {
    display->resize(1000, 760);
    display->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(display.get()));
    // Taken before the edit, because the test checks the change in azimuth and not its absolute
    // value.
    const double azimuth = display->survey().Shots[5].azimuth;
    const double before = workspace.header.declination;

    // Set the text, then Enter: the declination goes in and every shot turns.
    QAccessibleInterface* decl = QAccessible::queryAccessibleInterface(header().DeclEdit);
    ASSERT_NE(decl, nullptr);
    ASSERT_NE(decl->editableTextInterface(), nullptr);
    header().DeclEdit->setFocus();
    // Setting the value changes only the text in the edit. It reaches the header when Enter ends
    // the edit, as with typing.
    decl->setText(QAccessible::Value, QStringLiteral("12.5"));
    QTest::keyClick(header().DeclEdit, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(workspace.header.declination, 12.5);
    // Each azimuth turns by the difference between the declinations: going from 2 to 12.5 would
    // add 10.5 degrees, not 12.5.
    EXPECT_NEAR(display->survey().Shots[5].azimuth - azimuth, 12.5 - before, 1e-6);
    // Once applied, the edit shows the value again in its display form, with the degree sign.
    EXPECT_EQ(header().DeclEdit->text(), QString::fromUtf8("12.5\u00B0"));

    // Replace the comment's text, then leave the edit: the comment is stored.
    QAccessibleInterface* comment = QAccessible::queryAccessibleInterface(header().CommentEdit);
    ASSERT_NE(comment, nullptr);
    header().CommentEdit->setFocus();
    QAccessibleEditableTextInterface* text = comment->editableTextInterface();
    ASSERT_NE(text, nullptr);
    // The range covers the whole old text; a shorter one would leave its tail behind the new
    // words.
    text->replaceText(0, header().CommentEdit->text().size(), QStringLiteral("Gyro next week"));
    // Moving the focus away ends the edit, which is what stores the comment.
    header().ClientEdit->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(workspace.header.comment, "Gyro next week");

    // The panel's own fill is no edit: leaving an edit it filled stores nothing.
    workspace.header.client = "changed elsewhere";
    // Filling puts the new value into the edit without marking it as modified. If it did mark it,
    // passing through the edit would count as a user's change and write to the header.
    header().Fill();
    header().SiteEdit->setFocus();
    header().ClientEdit->setFocus();
    QCoreApplication::processEvents();
    EXPECT_FALSE(header().ClientEdit->isModified());
    EXPECT_EQ(workspace.header.client, "changed elsewhere");
}

}  // namespace
