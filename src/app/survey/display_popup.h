#pragma once
// The popup menu of the three 2-D views and of the grid: edit or delete the
// shot under the mouse, choose the label spacing of the depth axes. It also
// keeps which shot is pointed at and which was picked for the commands.

#include <QMenu>
#include <QPointer>
#include <functional>
#include <memory>

#include "core/common/prompts.h"
#include "core/settings/settings_store.h"

class SurveyDocument;

class TDisplayPopup : public QMenu {
    Q_OBJECT
public:
    TDisplayPopup(SurveyDocument& document, QWidget* parent = nullptr);
    ~TDisplayPopup() override;

    // The settings file for the increment choices and the boxes to ask and
    // tell through; without them the settings change in memory only and the
    // platform's boxes are used.
    void SetServices(velarn::SettingsStore* store, velarn::Prompts* prompts);
    // The two windows one of which comes to the front after Edit or Delete.
    void SetWindows(QWidget* display, QWidget* grid);
    // Runs the display window's recompute (which brings it to the front).
    std::function<void()> recomputeAndPlot;

    QAction* DisplayPopupEdit = nullptr;
    QAction* DisplayPopupDelete = nullptr;
    QMenu* DepthIncrementSubmenu = nullptr;
    QAction* UseMyIncrement = nullptr;
    QAction* SpecifyIncrement = nullptr;
    QAction* DisplayPopupCancel = nullptr;

    // Index into the survey's shots, -1 for none.
    int HoverIndex = -1;
    int SelectedIndex = -1;
    bool LastClickInChart = false;

    // Edit and Delete are offered only while a shot is pointed at.
    void SetPointing(bool onShot);

    void DisplayPopupEditClick();
    void DisplayPopupDeleteClick();
    void UseMyIncrementClick();
    void SpecifyIncrementClick();

    velarn::Prompts& prompts() { return *prompts_; }

private:
    void BringResultWindowToFront();
    void Recompute();

    SurveyDocument& document_;
    velarn::SettingsStore* store_ = nullptr;
    std::unique_ptr<velarn::Prompts> ownPrompts_;
    velarn::Prompts* prompts_ = nullptr;
    QPointer<QWidget> display_;
    QPointer<QWidget> grid_;
};

// Makes the MDI child holding `form` the active one.
void BringFormToFront(QWidget* form);
