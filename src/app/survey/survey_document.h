#pragma once
// The open survey and the one way to change it. The display window, the
// grid and the edit commands all go through it; the windows redraw when it
// says the survey was recomputed, the main window marks the results unsaved
// when it says they changed.

#include <QObject>
#include <string>
#include <vector>

#include "core/exchange/survey_overlay.h"
#include "core/geometry/plot_geometry.h"
#include "core/survey/incremental_recompute.h"
#include "core/survey/point_edit.h"
#include "core/survey/survey_model.h"
#include "core/survey/workspace.h"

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
    // True when Recompute would change nothing: no edit since the last.
    bool UpToDate() const;
    // What the status line says about the survey (as DescribeSurvey).
    velarn::SurveyStatus Status() const;
    // The survey's field and dip means, as MeasureField finds them (no
    // spread), from the readings the recompute keeps when it can.
    void MeasureFieldMeans(velarn::QualityStats& field, velarn::QualityStats& dip) const;

    // The edits. Each that changes the shots emits resultsChanged; the point
    // edit leaves the recompute to the caller (the grid waits for Enter),
    // the others recompute at once.
    velarn::PointEditResult ApplyPointEdit(int index, const std::string& depthText,
                                           const std::string& azimuthText);
    bool DeleteShot(int index);
    bool Undo();
    bool Redo();

    // A second survey compared with this one: drawn over it in the views
    // and measured against it at every recompute (so that edits show in the
    // separations). Setting or clearing it recomputes.
    void SetComparison(velarn::ComparedSurvey other);
    void ClearComparison();
    bool HasComparison() const { return hasComparison_; }
    const velarn::ComparedSurvey& compared() const { return compared_; }
    const velarn::SurveyComparison& comparison() const { return comparison_; }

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
    void comparisonChanged();  // set, cleared, or measured again

private:
    void Noted(const velarn::ShotChange& change);

    velarn::Workspace& workspace_;
    velarn::Survey survey_;
    velarn::PlotGeometry geometry_;
    // Told of every change made here, so that a recompute after one of them
    // redoes only what it moved.
    velarn::IncrementalRecompute recompute_;
    int selected_ = -1;
    bool hasComparison_ = false;
    velarn::ComparedSurvey compared_;
    velarn::SurveyComparison comparison_;
};
