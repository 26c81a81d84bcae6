#pragma once
// The open survey and the one way to change it. The display window, the
// grid and the edit commands all go through it; the windows redraw when it
// says the survey was recomputed, the main window marks the results unsaved
// when it says they changed.

#include <QObject>
#include <string>
#include <vector>

#include "core/plot_geometry.h"
#include "core/point_edit.h"
#include "core/survey_model.h"
#include "core/workspace.h"

class SurveyDocument : public QObject {
    Q_OBJECT
public:
    SurveyDocument(velarn::Workspace& workspace, std::vector<velarn::ShotRecord>&& shots,
                   QObject* parent = nullptr);

    velarn::Survey& survey() { return survey_; }
    const velarn::Survey& survey() const { return survey_; }
    const velarn::PlotGeometry& geometry() const { return geometry_; }
    velarn::Workspace& workspace() { return workspace_; }

    // Sorts, places and checks the shots and builds the views' geometry,
    // then emits recomputed. Below 2 shots nothing can be placed: it emits
    // tooFewShots, so the grid still lists what is left.
    void Recompute();

    // The edits. Each that changes the shots emits resultsChanged; the point
    // edit leaves the recompute to the caller (the grid waits for Enter),
    // the others recompute at once.
    velarn::PointEditResult ApplyPointEdit(int index, const std::string& depthText,
                                           const std::string& azimuthText);
    bool DeleteShot(int index);
    bool Undo();
    bool Redo();

    // True while a shot is being removed: picking in the views waits.
    bool DeleteInProgress = false;

    // The shot the user picked in one window, shown picked in the others
    // (-1 for none). Kept by index into the sorted shots; an index past the
    // end after a deletion means none.
    int SelectedShot() const;
    // Emits shotSelected when the selection changes.
    void SelectShot(int index);

signals:
    void shotSelected(int index);
    void recomputed();
    void tooFewShots();
    void resultsChanged();

private:
    velarn::Workspace& workspace_;
    velarn::Survey survey_;
    velarn::PlotGeometry geometry_;
    int selected_ = -1;
};
