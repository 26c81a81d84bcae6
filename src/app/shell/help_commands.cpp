/*
 * Opens the help window, which is kept and reused, and the about box, which is built anew and
 * blocks until closed.
 */
#include "app/shell/main_form.h"

#include <QTextBrowser>
#include <algorithm>
#include <cmath>
#include <ctime>

#include "app/common/qt_prompts.h"
#include "app/dialogs/about_form.h"
#include "app/dialogs/help_form.h"
#include "app/printing/preview_form.h"
#include "app/survey/display_form.h"
#include "app/survey/grid_form.h"
#include "app/tools/compare_form.h"
#include "app/tools/quality_form.h"
// The Help menu.

void TMainForm::HelpHowtoUseClick() {
    // Made on first use, with the main window as parent, which then owns it.
    if (!help_) {
        help_ = new THelpForm(this);
        help_->resize(help_->sizeHint());
    }
    help_->Browser->home();
    help_->show();
    help_->raise();
    help_->activateWindow();
}

QWidget* TMainForm::helpWindow() const {
    return help_;
}

void TMainForm::HelpAboutClick() {
    TAboutForm about(this);
    about.exec();
}
