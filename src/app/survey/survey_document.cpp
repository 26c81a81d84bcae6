/*
 * Owns the open survey's shots and turns each edit into a recompute and a signal. An edit goes
 * through the velarn functions with the workspace's undo record; the shot change it makes is then
 * noted in recompute_, and only after that may Recompute run, since it relies on those notes to
 * redo just what moved. Header, settings and undo are shared with the workspace by reference, so
 * the workspace must outlive this object.
 */
#include "app/survey/survey_document.h"

#include <algorithm>

namespace {
constexpr std::size_t kPathPointsPerShot = 5;
// Beyond 50,000 shots the path is sampled more coarsely: a quarter of a
// million points is still finer than any view's pixels, and every recompute
// and redraw of a long logging run pays for each point.
constexpr std::size_t kMaxPathPoints = 250000;
}  // namespace

SurveyDocument::SurveyDocument(velarn::Workspace& workspace,
                               std::vector<velarn::ShotRecord>&& shots, QObject* parent)
    : QObject(parent), workspace_(workspace) {
    // Must precede the resize, which reads the count from survey_.Shots: 10,000 shots give 50,000
    // path points, while 60,000 would give 300,000 and are held to 250,000.
    survey_.Shots = std::move(shots);
    // The path keeps the count of the survey as opened, whatever is deleted.
    survey_.PathPoints.resize(
        std::min(survey_.Shots.size() * kPathPointsPerShot, kMaxPathPoints));
}

void SurveyDocument::Recompute() {
    // On failure comparison_ keeps its last measurement and neither recomputed nor
    // comparisonChanged is emitted.
    if (!recompute_.Run(survey_, workspace_.header, workspace_.settings, geometry_)) {
        emit tooFewShots();
        return;
    }
    if (hasComparison_) {
        comparison_ = velarn::CompareWithSurvey(survey_.Shots, workspace_.header,
                                                workspace_.settings, compared_);
        // The compared path may reach beyond this survey's own extent, so the geometry is widened
        // before the views hear recomputed.
        velarn::WidenPlotGeometry(geometry_, comparison_.path, workspace_.settings);
    }
    emit recomputed();
    if (hasComparison_) emit comparisonChanged();
}

void SurveyDocument::MeasureFieldMeans(velarn::QualityStats& field,
                                       velarn::QualityStats& dip) const {
    if (!recompute_.MeasureFieldMeans(survey_, field, dip))
        velarn::MeasureField(survey_.Shots.data(), survey_.ShotCount(), field, dip, false);
}

bool SurveyDocument::UpToDate() const {
    return recompute_.UpToDate(survey_, workspace_.header, workspace_.settings);
}

velarn::SurveyStatus SurveyDocument::Status() const {
    return recompute_.Describe(survey_, workspace_.header, workspace_.settings);
}

void SurveyDocument::SetComparison(velarn::ComparedSurvey other) {
    compared_ = std::move(other);
    hasComparison_ = true;
    Recompute();
}

void SurveyDocument::ClearComparison() {
    if (!hasComparison_) return;
    hasComparison_ = false;
    compared_ = {};
    comparison_ = {};
    Recompute();
    // Recompute emits this only while a comparison is set, so clearing has to announce it here.
    emit comparisonChanged();
}

velarn::PointEditResult SurveyDocument::ApplyPointEdit(int index, const std::string& depthText,
                                                       const std::string& azimuthText) {
    const velarn::PointEditResult result = velarn::ApplyPointEdit(
        survey_, index, depthText, azimuthText, workspace_.settings, workspace_.undo);
    if (result == velarn::PointEditResult::Changed) {
        // Noted but not recomputed: until the caller runs Recompute, geometry() still shows the
        // survey before the edit.
        recompute_.Note({velarn::ShotChange::Changed, index});
        emit resultsChanged();
    }
    return result;
}

bool SurveyDocument::DeleteShot(int index) {
    DeleteInProgress = true;
    const bool deleted = velarn::DeleteShot(survey_, index, workspace_.undo);
    if (deleted) {
        recompute_.Note({velarn::ShotChange::Removed, index});
        Recompute();
    }
    // Held through Recompute, so directly connected slots of recomputed still see the flag set;
    // those of resultsChanged see it cleared.
    DeleteInProgress = false;
    if (deleted) emit resultsChanged();
    return deleted;
}

bool SurveyDocument::Undo() {
    velarn::ShotChange change;
    if (!velarn::UndoChange(survey_, workspace_.undo, &change)) return false;
    Noted(change);
    Recompute();
    emit resultsChanged();
    return true;
}

bool SurveyDocument::Redo() {
    DeleteInProgress = true;
    velarn::ShotChange change;
    const bool stepped = velarn::RedoChange(survey_, workspace_.undo, &change);
    // Cleared before the early return, so a redo with nothing to step leaves it false too.
    DeleteInProgress = false;
    if (!stepped) return false;
    Noted(change);
    Recompute();
    emit resultsChanged();
    return true;
}

void SurveyDocument::Noted(const velarn::ShotChange& change) {
    // A step that found no shot to change still recomputes everything.
    if (change.kind == velarn::ShotChange::None)
        recompute_.Invalidate();
    else
        recompute_.Note(change);
}

// selected_ is not reset by a deletion: with 10 shots and 9 selected, removing one gives -1 here.
int SurveyDocument::SelectedShot() const {
    return selected_ < survey_.ShotCount() ? selected_ : -1;
}

void SurveyDocument::SelectShot(int index) {
    if (index < 0 || index >= survey_.ShotCount()) index = -1;
    // Compares with the selection as reported, so choosing none when the stored index is past the
    // end emits nothing.
    if (index == SelectedShot()) return;
    selected_ = index;
    emit shotSelected(index);
}
