// The two survey windows as they open in the main window on usual screens:
// every grid column in view beside the plot, the header's texts whole.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTableView>
#include <QTest>

#include "display_form.h"
#include "grid_form.h"
#include "header_panel.h"
#include "main_form.h"
#include "shell_test_support.h"

namespace {

// One screen to test. The name becomes the test's suffix, so it may hold only letters, digits and
// underscores and must differ from the others.
struct ScreenCase {
    const char* name;
    QSize size;
};

class SurveyWindowsOnScreen : public ::testing::TestWithParam<ScreenCase> {};

// The text fits the edit without scrolling.
bool ShowsWhole(const QLineEdit* edit) {
    // With a contents width of 100 and no text margins the room is 96, so a text 96 wide still
    // passes and one of 97 does not.
    const int room = edit->contentsRect().width() - edit->textMargins().left() -
                     edit->textMargins().right() - 4;  // the edit's own inner margins
    return edit->fontMetrics().horizontalAdvance(edit->text()) <= room;
}

TEST_P(SurveyWindowsOnScreen, EveryGridColumnAndTheCommentShow) {
    shelltest::Scratch scratch;
    shelltest::ScriptedPrompts prompts;
    scratch.CopySample("magnetic_interference.raw", "m.raw");
    velarn::Workspace workspace;
    TMainForm form(workspace, scratch.SettingsPath(), &prompts);
    form.resize(GetParam().size);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(form.OpenSurvey(scratch.Path("m.raw")));
    // The layout requests posted while the survey opened are worked off here. The geometry read
    // below would otherwise be that of a window still being arranged.
    QCoreApplication::processEvents();

    TGridForm* grid = form.gridForm();
    ASSERT_NE(grid, nullptr);
    QTableView* view = grid->DataGrid;
    const int last = view->model()->columnCount() - 1;
    // Nine columns at least. An empty or shortened grid would pass the width check without proving
    // anything.
    ASSERT_GE(last, 8);
    // The position counts from the viewport's left edge and takes in any scrolling, so adding the
    // section's width gives the right edge to compare with the viewport's width.
    const int right = view->horizontalHeader()->sectionViewportPosition(last) +
                      view->horizontalHeader()->sectionSize(last);
    EXPECT_LE(right, view->viewport()->width())
        << "the last column ends at " << right << " of " << view->viewport()->width();
    // Each window wholly inside the area, side by side.
    const QRect area = form.MdiArea->viewport()->rect();
    for (QMdiSubWindow* sub : form.MdiArea->subWindowList())
        EXPECT_TRUE(area.contains(sub->geometry())) << sub->windowTitle().toStdString();

    // The default list order is that of creation, so this relies on the display window being added
    // to the area first. Any other widget there makes the cast null, which the next line reports.
    auto* display = qobject_cast<TDisplayForm*>(form.MdiArea->subWindowList().at(0)->widget());
    ASSERT_NE(display, nullptr);
    const HeaderPanel* header = display->headerPanel();
    EXPECT_EQ(header->CommentEdit->text(), "Casing to 15 m, rods nearby");
    for (const QLineEdit* edit : {header->CommentEdit, header->ClientEdit, header->SiteEdit,
                                  header->DateEdit, header->DeclEdit})
        EXPECT_TRUE(ShowsWhole(edit)) << edit->objectName().toStdString() << " "
                                      << edit->text().toStdString() << " in "
                                      << edit->width();
}

INSTANTIATE_TEST_SUITE_P(Screens, SurveyWindowsOnScreen,
                         ::testing::Values(ScreenCase{"Laptop1280x800", QSize(1280, 800)},
                                           ScreenCase{"Desktop1920x1080", QSize(1920, 1080)}),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) {
                             // Names the tests after the screen, as in Laptop1280x800, instead of
                             // by a bare index.
                             return info.param.name;
                         });

}  // namespace
