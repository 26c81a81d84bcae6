// The result grid over a real survey: its texts, the out-of-tolerance rows,
// the mouse selection and the clipboard commands.

#include "app/survey/grid_form.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest/QTest>
#include <memory>

#include "app/survey/display_form.h"
#include "app/survey/display_popup.h"
#include "app/survey/header_panel.h"
#include "app/survey/survey_document.h"
#include "core/common/units.h"
#include "core/probe/probe_file.h"
#include "core/results/result_fields.h"
#include "core/survey/trajectory.h"
#include "shell_test_support.h"

namespace {

// Each test calls Open once per sample and then works on the three members it fills: the workspace
// with header and settings, the display window that owns the survey, and the grid built on both.
// Nothing is read from the grid's own copy of a number; the tests compare its texts with the
// survey or with the formatter.
class GridFormTest : public ::testing::Test {
protected:
    // Reads a sample into a display window with its grid, as the main window
    // does. `configure` adjusts the settings once the shots are reduced.
    void Open(const char* sample,
              const std::function<void(velarn::Workspace&, const std::vector<velarn::ShotRecord>&)>&
                  configure = {}) {
        std::vector<velarn::ShotRecord> shots;
        shelltest::ScriptedPrompts prompts;
        ASSERT_TRUE(velarn::ReadSurveyFile(std::string(VELARN_SAMPLES "/") + sample, workspace,
                                           prompts, shots, velarn::PairChoice::Raw));
        // The shots can still be read here because the next step moves them into the display.
        // Settings have to be in place by now too, so that the windows are built and recomputed
        // with them.
        if (configure) configure(workspace, shots);
        // The local vector is given up here. From now on the shots are reached through survey(),
        // which needs a live display.
        display = std::make_unique<TDisplayForm>(workspace, std::move(shots));
        grid = std::make_unique<TGridForm>(workspace, *display);
        // Recomputing comes last, when both windows exist, so what the tests read was worked out
        // with the settings that configure left.
        display->RecomputeAndPlot();
    }
    void TearDown() override {
        // The grid was built on the display, so it goes first, the reverse of the order in Open.
        grid.reset();
        display.reset();
    }
    const velarn::Survey& survey() { return display->survey(); }
    // Two numberings meet in these tests. CellText(c, r) and the selection rectangles count the
    // fixed column and the title row as 0, while index(row, column) counts data cells only. So
    // CellText(2, 3) is index(2, 1): the third shot, second field.
    TGridCellModel& cells() { return *grid->cells(); }

    velarn::Workspace workspace;
    std::unique_ptr<TDisplayForm> display;
    std::unique_ptr<TGridForm> grid;
};

TEST_F(GridFormTest, CellsHoldTheResultFieldTextsOfEveryShot) {
    for (const char* sample : {"curved_mining_hole.raw", "oil_gas_well_ft.raw"}) {
        SCOPED_TRACE(sample);
        // Open reads into the same member each time, so without a fresh workspace the header and
        // settings of the first sample would still be there for the second.
        workspace = velarn::Workspace{};
        Open(sample, [](velarn::Workspace& w, const std::vector<velarn::ShotRecord>&) {
            // Every field, one out of range, and the field codes of both modes.
            w.settings.DataFormat = "!1 !2 !27 !7 !20 !21 !22 !23 !3 !4 !5";
        });
        // The codes expected in column order. The out-of-range !27 keeps its column but becomes
        // code 0, so the columns after it do not shift.
        const std::vector<int> codes = {1, 2, 0, 7, 20, 21, 22, 23, 3, 4, 5};
        // Eleven fields and the fixed column make 12 columns; the title row adds one to the shots
        // in the same way.
        ASSERT_EQ(cells().GridColumnCount(), 1 + int(codes.size()));
        ASSERT_EQ(cells().GridRowCount(), 1 + survey().ShotCount());
        // The fixed column is the view's vertical header, not a model column, so its width is read
        // there.
        EXPECT_EQ(grid->DataGrid->verticalHeader()->width(), 10);

        EXPECT_EQ(cells().CellText(0, 0), "");
        for (int i = 0; i < int(codes.size()); ++i) {
            // A title depends on the mode as well as on the code, so it is looked up with the
            // workspace's MiningMode. Code 0 has no title, and the padding of the others is
            // trimmed off.
            const QString title =
                codes[i] == 0 ? QString()
                              : QString::fromStdString(velarn::ResultFieldTitle(
                                                           codes[i], workspace.settings.MiningMode))
                                    .trimmed();
            EXPECT_EQ(cells().CellText(i + 1, 0), title) << "column " << i + 1;
            // headerData counts data columns from 0, so section i must carry the same text as grid
            // column i + 1.
            EXPECT_EQ(cells().headerData(i, Qt::Horizontal).toString(), title);
        }
        const auto& shots = survey().Shots;
        for (int s = 0; s < survey().ShotCount(); ++s) {
            EXPECT_EQ(cells().CellText(0, s + 1), "");
            for (int i = 0; i < int(codes.size()); ++i) {
                // The first shot follows the collar station; later ones are
                // measured from it.
                const velarn::ShotRecord collar =
                    velarn::MakeCollarStation(shots[0], workspace.header);
                // Shot 0 gets the collar as the station before it and a null third argument. Shot
                // 3 gets shots[2] as the station before it and the collar as the third.
                const std::string expected = velarn::FormatResultField(
                    shots[s], s > 0 ? &shots[s - 1] : &collar, s > 0 ? &collar : nullptr,
                    codes[i], workspace.header, workspace.settings);
                // Unlike the titles, the cell text is compared untrimmed, so its padding has to
                // match the formatter's as well. The assertion stops at the first difference
                // instead of reporting every cell of a long survey.
                ASSERT_EQ(cells().CellText(i + 1, s + 1).toStdString(), expected)
                    << "shot " << s << " code " << codes[i];
            }
        }
        // The next round replaces the workspace and then the display, so both windows of this
        // sample must be gone before that, the grid first.
        grid.reset();
        display.reset();
    }
}

TEST_F(GridFormTest, OutOfToleranceRowsAreYellowWithBlueTextUnlessSelected) {
    Open("magnetic_interference.raw",
         [](velarn::Workspace& w, const std::vector<velarn::ShotRecord>& shots) {
             // Tolerance band around the first shot's field: the disturbed
             // shots of this hole fall outside it.
             w.settings.CheckField = true;
             // The band is centred on the first shot's own field, so that shot lies within it and
             // there is at least one clean row to compare with.
             w.settings.MagFieldNormal = shots.front().magField;
             w.settings.MagFieldSpread = 1;
         });
    int flagged = 0;
    int firstFlagged = -1, firstClean = -1;
    for (int s = 0; s < survey().ShotCount(); ++s) {
        const bool out = survey().Shots[s].outOfTolerance != 0;
        flagged += out;
        if (out && firstFlagged < 0) firstFlagged = s;
        if (!out && firstClean < 0) firstClean = s;
        const QModelIndex index = cells().index(s, 1);
        // A clean row must give an invalid value, not white: the view then paints its ordinary
        // background.
        EXPECT_EQ(cells().data(index, Qt::BackgroundRole).isValid(), out) << "shot " << s;
        if (out) {
            EXPECT_EQ(cells().data(index, Qt::BackgroundRole).value<QBrush>().color(),
                      QColor(0xFF, 0xFF, 0x00));
            EXPECT_EQ(cells().data(index, Qt::ForegroundRole).value<QBrush>().color(),
                      QColor(0x00, 0x00, 0xFF));
        }
    }
    // Without one row of each kind the pixel checks below would have an index of -1 and prove
    // nothing.
    ASSERT_GT(flagged, 0);
    ASSERT_GE(firstClean, 0);

    // What is drawn: a flagged row's unselected cell is yellow, a selected
    // one is not; a clean row is not.
    grid->resize(700, 2400);
    grid->show();
    grid->DataGrid->scrollToTop();
    // Grid column 2 is data column 1. The selection therefore covers pixel(firstFlagged, 1), while
    // column 0 of the same row stays unselected for the comparison.
    grid->SetSelection(QRect(QPoint(2, firstFlagged + 1), QPoint(2, firstFlagged + 1)));
    QCoreApplication::processEvents();
    const QImage image = grid->DataGrid->viewport()->grab().toImage();
    auto pixel = [&](int row, int column) {
        const QRect cell = grid->DataGrid->visualRect(cells().index(row, column));
        // Samples near the top right corner of the cell, to read the background and not a digit. A
        // cell at x = 100 with a width of 60 is read at x = 156, inside its last pixel, 159.
        return image.pixelColor(cell.left() + cell.width() - 4, cell.top() + 3);
    };
    EXPECT_EQ(pixel(firstFlagged, 0), QColor(0xFF, 0xFF, 0x00));
    EXPECT_NE(pixel(firstFlagged, 1), QColor(0xFF, 0xFF, 0x00));
    EXPECT_NE(pixel(firstClean, 0), QColor(0xFF, 0xFF, 0x00));
}

TEST_F(GridFormTest, CopyJoinsCellsByTabsAndRowsByLineFeeds) {
    Open("curved_mining_hole.raw");
    auto cell = [&](int c, int r) { return cells().CellText(c, r); };

    // A block of two rows and three columns.
    grid->SetSelection(QRect(QPoint(2, 4), QPoint(4, 5)));
    grid->EditCopy();
    EXPECT_EQ(QApplication::clipboard()->text(), cell(2, 4) + "\t" + cell(3, 4) + "\t" +
                                                     cell(4, 4) + "\n" + cell(2, 5) + "\t" +
                                                     cell(3, 5) + "\t" + cell(4, 5));

    // Whole rows start at the empty fixed column; the whole grid at the titles.
    grid->SetSelection(QRect(QPoint(0, 3), QPoint(cells().GridColumnCount() - 1, 3)));
    // The fixed column's text is empty, so a whole row begins with the tab that follows it.
    EXPECT_TRUE(grid->SelectionText().startsWith("\t" + cell(1, 3) + "\t"));
    EXPECT_FALSE(grid->SelectionText().contains('\n'));

    grid->EditSelectAll();
    const QStringList lines = grid->SelectionText().split('\n');
    // One line for each grid row, the title row included. A line feed after the last row would
    // make split return one more, empty, line.
    ASSERT_EQ(lines.size(), cells().GridRowCount());
    // This sample's field list has nine fields, so with the fixed column a line has ten cells and
    // nine tabs.
    EXPECT_EQ(lines.first(), "\t" + cell(1, 0) + "\t" + cell(2, 0) + "\t" + cell(3, 0) + "\t" +
                                 cell(4, 0) + "\t" + cell(5, 0) + "\t" + cell(6, 0) + "\t" +
                                 cell(7, 0) + "\t" + cell(8, 0) + "\t" + cell(9, 0));
    EXPECT_FALSE(lines.last().isEmpty());
}

TEST_F(GridFormTest, CutAndPasteChangeOnlyTheShownTextUntilTheNextFill) {
    Open("curved_mining_hole.raw");
    const QString original = cells().CellText(2, 3);
    // Grid row 3 is Shots[2], because row 0 holds the titles.
    const double depth = survey().Shots[2].depth;

    // The block is three columns by four rows, yet the clipboard below receives a single text: a
    // cut takes the cell at the top left of the selection, where a copy takes the whole block.
    grid->SetSelection(QRect(QPoint(2, 3), QPoint(4, 6)));
    grid->EditCut();
    EXPECT_EQ(QApplication::clipboard()->text(), original);
    EXPECT_EQ(cells().CellText(2, 3), "");

    // 23 characters are pasted and the cell keeps the first 19, so the length limit is checked
    // together with the paste.
    QApplication::clipboard()->setText("12345678901234567890123");
    grid->EditPaste();
    EXPECT_EQ(cells().CellText(2, 3), "1234567890123456789");
    // The exact comparison of doubles is deliberate: the paste must not write to the survey at
    // all, not even the same depth after rounding.
    EXPECT_EQ(survey().Shots[2].depth, depth);

    // Filling writes the texts again from the survey, which cut and paste left alone, so the first
    // text comes back.
    grid->FillGrid();
    EXPECT_EQ(cells().CellText(2, 3), original);
}

TEST_F(GridFormTest, MouseSelectsCellsRowsAndTheWholeGrid) {
    Open("curved_mining_hole.raw");
    grid->resize(900, 600);
    grid->show();
    // Cell and header positions are only meaningful once the window has been laid out and shown,
    // and the clicks below are aimed by them.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    QTableView* view = grid->DataGrid;
    const int lastColumn = cells().GridColumnCount() - 1;
    auto cellCentre = [&](int c, int r) {
        // Grid numbers become model numbers by taking one off each, with the order turned round:
        // cell (3, 2) is index(1, 2).
        return view->visualRect(cells().index(r - 1, c - 1)).center();
    };
    auto rowHeader = [&](int r) {
        // The header is 10 pixels wide, so x = 5 is its middle. Sections count from 0 without the
        // title row, so grid row 4 is section 3.
        return QPoint(5, view->verticalHeader()->sectionViewportPosition(r - 1) + 10);
    };

    // A click in a data cell selects that cell alone.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cellCentre(3, 2));
    EXPECT_EQ(grid->Selection(), QRect(QPoint(3, 2), QPoint(3, 2)));
    EXPECT_FALSE(grid->RowSelecting);

    // A click in the fixed column selects the whole row.
    QTest::mouseClick(view->verticalHeader()->viewport(), Qt::LeftButton, {}, rowHeader(4));
    EXPECT_EQ(grid->Selection(), QRect(QPoint(0, 4), QPoint(lastColumn, 4)));
    // The anchor is kept as a grid row. The Shift-click that follows extends from it, so rows 4
    // and 7 give the range 4 to 7.
    EXPECT_EQ(grid->AnchorRow, 4);

    // Shift-click in the fixed column widens the row range.
    QTest::mouseClick(view->verticalHeader()->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      rowHeader(7));
    EXPECT_EQ(grid->Selection(), QRect(QPoint(0, 4), QPoint(lastColumn, 7)));

    // Dragging down the fixed column selects a range of whole rows.
    QTest::mousePress(view->verticalHeader()->viewport(), Qt::LeftButton, {}, rowHeader(2));
    // A move names no button of its own; the held one is in the buttons state. Without LeftButton
    // there this would be mere hovering and not a drag.
    QMouseEvent move(QEvent::MouseMove, rowHeader(5),
                     view->verticalHeader()->viewport()->mapToGlobal(rowHeader(5)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->verticalHeader()->viewport(), &move);
    QTest::mouseRelease(view->verticalHeader()->viewport(), Qt::LeftButton, {}, rowHeader(5));
    // The plain press set a new anchor at row 2. If the old anchor 4 had stayed, the range would
    // have been 4 to 5.
    EXPECT_EQ(grid->Selection(), QRect(QPoint(0, 2), QPoint(lastColumn, 5)));

    // The top-left corner selects the whole grid, titles included.
    auto* corner = view->findChild<QAbstractButton*>();
    ASSERT_NE(corner, nullptr);
    QTest::mouseClick(corner, Qt::LeftButton);
    EXPECT_TRUE(grid->AllSelected);
    EXPECT_EQ(grid->Selection(),
              QRect(QPoint(0, 0), QPoint(lastColumn, cells().GridRowCount() - 1)));
}

TEST_F(GridFormTest, F3AndShiftF3GoToTheNextAndPreviousFlaggedShot) {
    Open("magnetic_interference.raw",
         [](velarn::Workspace& w, const std::vector<velarn::ShotRecord>& shots) {
             w.settings.CheckField = true;
             w.settings.MagFieldNormal = shots.front().magField;
             w.settings.MagFieldSpread = 1;
         });
    std::vector<int> flagged;
    for (int s = 0; s < survey().ShotCount(); ++s)
        if (survey().Shots[s].outOfTolerance) flagged.push_back(s);
    // The forward loop below reads the first three flagged shots.
    ASSERT_GE(flagged.size(), 3u);
    // The search starts on shot 0. Were that shot flagged itself, the first F3 would go past it
    // and not to flagged[0].
    ASSERT_GT(flagged.front(), 0);
    grid->resize(700, 400);
    grid->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    QTableView* view = grid->DataGrid;
    auto currentShot = [&] { return view->currentIndex().row(); };
    auto press = [&](Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(view, Qt::Key_F3, modifiers);
    };

    // From the first row in the depth column: the flagged shots in order,
    // the column kept, the row scrolled into view, one cell selected.
    grid->SetSelection(QRect(QPoint(2, 1), QPoint(2, 1)));
    // Shot numbers count from 0 and the selection from the title row, so shot 6 would be current
    // row 6 and grid row 7. Depth is grid column 2 and therefore current column 1.
    for (int expected : {flagged[0], flagged[1], flagged[2]}) {
        press(Qt::NoModifier);
        EXPECT_EQ(currentShot(), expected);
        EXPECT_EQ(view->currentIndex().column(), 1);
        EXPECT_EQ(grid->Selection(), QRect(QPoint(2, expected + 1), QPoint(2, expected + 1)));
        EXPECT_TRUE(view->viewport()->rect().intersects(view->visualRect(view->currentIndex())));
    }
    press(Qt::ShiftModifier);
    EXPECT_EQ(currentShot(), flagged[1]);

    // Round the ends, both ways.
    press(Qt::ShiftModifier);
    // The press before this one went from flagged[1] to flagged[0]; this one has nothing flagged
    // above it and goes round to the last.
    press(Qt::ShiftModifier);
    EXPECT_EQ(currentShot(), flagged.back());
    press(Qt::NoModifier);
    EXPECT_EQ(currentShot(), flagged.front());
}

TEST_F(GridFormTest, F3WithoutFlaggedShotsLeavesTheSelection) {
    Open("curved_mining_hole.raw");
    grid->SetSelection(QRect(QPoint(3, 5), QPoint(3, 5)));
    // The result -1 means that no flagged shot was found. Both directions are tried, since going
    // round the ends must also stop when there is nothing to find.
    EXPECT_EQ(grid->GoToFlaggedShot(true), -1);
    EXPECT_EQ(grid->GoToFlaggedShot(false), -1);
    EXPECT_EQ(grid->Selection(), QRect(QPoint(3, 5), QPoint(3, 5)));
}

TEST_F(GridFormTest, AnEditWaitingForEnterShowsOnlyInItsOwnCell) {
    Open("curved_mining_hole.raw", [](velarn::Workspace& w, const std::vector<velarn::ShotRecord>&) {
        w.settings.DataFormat = "!1 !2 !7 !22 !3 !4 !5";  // dogleg reads the shot before
    });
    // Grid columns of the third and fourth field in the list above; the two assertions fail first
    // if that list is changed without them.
    const int azimuth = 3, dogleg = 4;
    ASSERT_EQ(cells().FieldCode(azimuth), 7);
    ASSERT_EQ(cells().FieldCode(dogleg), 22);
    auto row = [&](int r) {
        QStringList texts;
        // The texts start at grid column 1, so the text of column c is at c - 1 in the list;
        // azimuth, column 3, is shown[2].
        for (int c = 1; c < cells().GridColumnCount(); ++c) texts << cells().CellText(c, r);
        return texts;
    };
    const QStringList edited = row(4), next = row(5);

    // The text is only waiting now. Row 4 must differ in this one cell, and its dogleg must still
    // be the old one.
    grid->DataGridSetEditText(azimuth, 4, QStringLiteral("123.0"));
    QStringList shown = edited;
    shown[azimuth - 1] = QStringLiteral("123.0");
    EXPECT_EQ(row(4), shown);
    EXPECT_EQ(row(5), next);

    grid->DataGridKeyDown(Qt::Key_Return);
    EXPECT_NE(row(4)[dogleg - 1], edited[dogleg - 1]);
    // Row 5 was not edited, but its dogleg is measured from the shot in row 4, so the new azimuth
    // changes it as well.
    EXPECT_NE(row(5)[dogleg - 1], next[dogleg - 1]);
    // Once taken over, the value is shown by the field's formatter, with the sign that was not
    // typed.
    EXPECT_EQ(cells().CellText(azimuth, 4).trimmed(), QStringLiteral("+123.0"));
}

// Enter (or leaving the grid) recomputes what was typed, and nothing when
// nothing was: a long survey would stall for a second at every Enter.
TEST_F(GridFormTest, EnterRecomputesOnlyAfterAnEdit) {
    Open("curved_mining_hole.raw", [](velarn::Workspace& w, const std::vector<velarn::ShotRecord>&) {
        w.settings.DataFormat = "!1 !2 !7 !3 !4 !5";
    });
    ASSERT_EQ(cells().FieldCode(3), 7);  // the azimuth
    // The spy is made after Open, so the recompute done there is not in the count.
    QSignalSpy recomputed(&display->document(), &SurveyDocument::recomputed);
    grid->DataGridKeyDown(Qt::Key_Return);
    EXPECT_EQ(recomputed.count(), 0);
    grid->DataGridSetEditText(3, 4, QStringLiteral("123.0"));
    grid->DataGridKeyDown(Qt::Key_Return);
    EXPECT_EQ(recomputed.count(), 1);
    EXPECT_EQ(cells().CellText(3, 4).trimmed(), QStringLiteral("+123.0"));
    grid->DataGridKeyDown(Qt::Key_Return);
    // The first Enter used up the edit; a second one finds nothing waiting, and the count stays at
    // 1.
    EXPECT_EQ(recomputed.count(), 1);
}

TEST_F(GridFormTest, AGridThatOutlivesItsSurveyShowsNoRows) {
    Open("curved_mining_hole.raw");
    grid->resize(500, 300);
    grid->show();
    // The survey goes while its grid is still on screen, the opposite of the order in TearDown.
    display.reset();
    EXPECT_EQ(cells().rowCount(), 0);
    EXPECT_EQ(cells().CellText(2, 1), QString());
    // Grabbing makes the grid paint itself, so drawing without a survey is tried as well as
    // reading its cells.
    EXPECT_FALSE(grid->grab().isNull());
}

TEST(GridForm, OneShotSurveyShowsTheTitlesAndItsRow) {
    velarn::Workspace workspace;
    velarn::ShotRecord shot;
    shot.depth = 12.5;
    shot.direction = {0, 0, -1};
    std::vector<velarn::ShotRecord> shots{shot};
    // Declared before the grid, so it is destroyed after it.
    TDisplayForm display(workspace, std::move(shots));
    TGridForm grid(workspace, display);
    display.RecomputeAndPlot();
    grid.show();
    const TGridCellModel& cells = *grid.cells();
    ASSERT_EQ(cells.GridRowCount(), 2);
    ASSERT_GT(cells.GridColumnCount(), 2);
    for (int c = 1; c < cells.GridColumnCount(); ++c) {
        // A column whose code is 0 shows no field and has no title to check.
        if (cells.FieldCode(c) == 0) continue;
        EXPECT_FALSE(cells.headerData(c - 1, Qt::Horizontal).toString().isEmpty()) << c;
        if (cells.FieldCode(c) == 2) {
            // The depth 12.5 is shown with two decimals.
            EXPECT_EQ(cells.CellText(c, 1).trimmed(), "12.50");
        }
    }
    EXPECT_EQ(grid.DataGrid->model()->rowCount(), 1);
}

TEST_F(GridFormTest, CaptionNamesTheHole) {
    Open("curved_mining_hole.raw");
    grid->show();
    EXPECT_EQ(grid->windowTitle(),
              QString::fromStdString("Results for hole " + workspace.header.holeId + "."));
    // With an empty hole number the caption would match above without naming any hole.
    EXPECT_FALSE(workspace.header.holeId.empty());
}

}  // namespace

// A cell editor opens with its whole value selected, however it was opened:
// what the user types replaces the value, never a part of it.
struct CellTypingCase {
    const char* name;
    bool doubleClick;  // a double click (else a single click) opens the editor
    const char* typed;
    // The azimuth the survey must hold after Enter.
    double azimuth;
};

// The fixture already derives from Test, so the parameter comes in through WithParamInterface, and
// Open and the accessors are used as they are.
class CellTypingTest : public GridFormTest, public ::testing::WithParamInterface<CellTypingCase> {};

TEST_P(CellTypingTest, TypedTextReplacesTheWholeValue) {
    const CellTypingCase& c = GetParam();
    Open("curved_mining_hole.raw", [](velarn::Workspace& w, const std::vector<velarn::ShotRecord>&) {
        w.settings.DataFormat = "!1 !2 !7 !3";
    });
    grid->resize(600, 400);
    grid->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    QTableView* view = grid->DataGrid;
    const int shot = 4;
    // Shot 4 counts from 0, and data column 2 is grid column 3, the azimuth.
    const QPoint at = view->visualRect(cells().index(shot, 2)).center();
    ASSERT_EQ(cells().FieldCode(3), 7);
    // The first click opens the editor; a double click's second click lands
    // on the editor, over the digits.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    if (c.doubleClick) {
        // Aims just past the width of "+13", inside the number. A line edit answers a double click
        // by selecting the word under the pointer, which could be only one side of the decimal
        // point; typing would then replace just that side.
        const QPoint digits(editor->fontMetrics().horizontalAdvance(QStringLiteral("+13")) + 2,
                            editor->height() / 2);
        QTest::mouseDClick(editor, Qt::LeftButton, {}, digits);
    }
    QTest::keyClicks(editor, QString::fromLatin1(c.typed));
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(survey().Shots[shot].azimuth, c.azimuth);
    // The count shows that the value came in as an edit, which the azimuth alone would not if the
    // shot already had that value.
    EXPECT_GT(survey().Shots[shot].azimuthEdits, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Opened, CellTypingTest,
    ::testing::Values(CellTypingCase{"ClickThenWholeNumber", false, "140", 140.0},
                      CellTypingCase{"DoubleClickThenWholeNumber", true, "140", 140.0},
                      CellTypingCase{"DoubleClickThenDecimal", true, "135.2", 135.2},
                      CellTypingCase{"DoubleClickThenPlusSign", true, "+128.5", 128.5}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// The fixed column and the title row are part of the grid: both give the
// popup menu, and hovering the fixed column points at its shot.
TEST_F(GridFormTest, FixedColumnAndTitleRowGiveThePopupAndTheHoveredShot) {
    Open("curved_mining_hole.raw");
    grid->resize(600, 400);
    grid->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    QHeaderView* rows = grid->DataGrid->verticalHeader();
    QHeaderView* titles = grid->DataGrid->horizontalHeader();
    TDisplayPopup* popup = display->DisplayPopup;
    ASSERT_NE(popup, nullptr);

    // Section 3 is shot 3 counted from 0, the fourth row; the extra 3 pixels put the point inside
    // it.
    const QPoint third(rows->width() / 2, rows->sectionViewportPosition(3) + 3);
    QTest::mouseMove(rows->viewport(), third);
    QApplication::processEvents();
    EXPECT_EQ(popup->HoverIndex, 3);

    for (QWidget* where : {rows->viewport(), titles->viewport()}) {
        const QPoint at = where == rows->viewport() ? third : QPoint(10, titles->height() / 2);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, where->mapToGlobal(at));
        QApplication::sendEvent(where, &menu);
        EXPECT_TRUE(popup->isVisible()) << (where == rows->viewport() ? "fixed column" : "title row");
        // Hidden again so that the next round sees the popup only if its own event opened it.
        popup->hide();
    }
    // The title row belongs to no shot, and its menu came last: the shot chosen in the fixed
    // column is still the selected one.
    EXPECT_EQ(popup->SelectedIndex, 3);
}

}  // namespace

namespace {

// A hand-entered azimuth is never reduced again, whatever path it took: an
// edit, a deletion taken back, a unit change and a new declination.
TEST_F(GridFormTest, HandEnteredAzimuthStaysThroughDeleteUndoUnitsAndDeclination) {
    Open("curved_mining_hole.raw", [](velarn::Workspace& w, const std::vector<velarn::ShotRecord>&) {
        w.settings.DataFormat = "!1 !2 !7 !3";
    });
    SurveyDocument& doc = display->document();
    const int shot = 70;
    ASSERT_EQ(doc.ApplyPointEdit(shot, "", "138"), velarn::PointEditResult::Changed);
    // Enter settles the edit before the shot is deleted, so the undo has to bring back a
    // recomputed, hand-entered value.
    grid->DataGridKeyDown(Qt::Key_Return);
    ASSERT_TRUE(doc.DeleteShot(shot));
    ASSERT_TRUE(doc.Undo());
    workspace.settings.LengthUnit = "ft";
    workspace.settings.LengthFactor = velarn::kMetresPerFoot;
    display->RecomputeAndPlot();

    QLineEdit* decl = display->headerPanel()->DeclEdit;
    decl->setFocus();
    // The keys go to the edit as a user would type them; with the old text selected they replace
    // it and are not added to it.
    decl->selectAll();
    QTest::keyClicks(decl, QStringLiteral("3.5"));
    QTest::keyClick(decl, Qt::Key_Return);
    QApplication::processEvents();

    // Makes sure that the new declination arrived, since otherwise an unchanged azimuth would
    // prove nothing.
    ASSERT_NEAR(workspace.header.declination, 3.5, 1e-12);
    EXPECT_EQ(survey().Shots[shot].azimuth, 138);
    // A declination of 3.5 applied to the typed value would show here as +141.5 or +134.5.
    EXPECT_EQ(cells().CellText(3, shot + 1).trimmed(), QStringLiteral("+138.0"));
}

}  // namespace
