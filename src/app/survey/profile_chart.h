#pragma once
// One 2-D view of the display window (north-south profile, west-east profile
// or plan) on Qt Charts: an optional vertical reference line, the smoothed
// path and the shot markers, over two value axes with exact ranges.

#include <QChartView>
#include <QColor>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/geometry/plot_geometry.h"

class QLineSeries;
class QScatterSeries;
class QValueAxis;

// The named colours of the views (as in HTML).
namespace plot_colours {
inline const QColor kAxis{0x00, 0x80, 0x00};                // green
inline const QColor kSmooth{0x80, 0x00, 0x80};              // purple
inline const QColor kShot{0xFF, 0x00, 0x00};                // red
inline const QColor kShotOutOfTolerance{0xFF, 0xFF, 0x00};  // yellow
inline const QColor kLeftWall{0xFF, 0xFF, 0xE0};            // light yellow
inline const QColor kFlaggedOutline{0x30, 0x30, 0x30};      // around a flagged shot
inline const QColor kCompared{0x00, 0x70, 0xD0};            // a second survey drawn over it
// The picked shot's ring: a bright core on a dark edge, so that it shows on
// white, on the red and yellow markers and on the purple path alike.
inline const QColor kPicked{0x00, 0xD0, 0xFF};      // cyan
inline const QColor kPickedEdge{0x00, 0x00, 0x00};  // black
}  // namespace plot_colours

// The ring around the picked shot, centred on `centre` (painter coordinates).
void DrawPickedRing(QPainter& painter, const QPointF& centre);
inline constexpr double kPickedRingRadius = 7;

class ProfileChart : public QChartView {
    Q_OBJECT
public:
    // The series are named `prefix` + "Axis" (only with a reference line),
    // "Smooth" and "Series" (the shots), e.g. NSAxis, NSSmooth, NSSeries.
    ProfileChart(const QString& prefix, const QString& title, bool referenceLine,
                 QWidget* parent = nullptr);

    struct Data {
        // The shots, index i being the survey's shot i: these points, or
        // coordinates `xAxis` and `yAxis` of `places` when set (the survey
        // window's geometry, which outlives the view: a million shots are
        // not copied at each change).
        std::vector<velarn::PlotPoint> shots;
        const std::vector<velarn::Vec3>* places = nullptr;
        int xAxis = 0, yAxis = 1;
        std::size_t ShotCount() const { return places != nullptr ? places->size() : shots.size(); }
        velarn::PlotPoint Shot(std::size_t i) const {
            if (places == nullptr) return shots[i];
            const velarn::Vec3& p = (*places)[i];
            return {p[static_cast<std::size_t>(xAxis)], p[static_cast<std::size_t>(yAxis)]};
        }
        std::vector<uint8_t> outOfTolerance;
        // The shots worth a marker (MarkerCandidates); empty: every shot.
        std::vector<int32_t> candidates;
        std::vector<velarn::PlotPoint> path;
        velarn::PlotPoint referenceLow, referenceHigh;
        velarn::AxisScale x, y;
        bool automaticYIncrement = false;  // the view picks the vertical label spacing
        // One unit as long across as up and down: the shorter range is
        // widened about its centre once the plot area is known.
        bool equalScales = false;
    };

    // Replaces what the view shows. The series receive only the points the
    // plot area's pixels can tell apart.
    void SetData(Data data);
    // What the view shows, to be changed in place (keeping the buffers of
    // the last plot) and then shown with Refresh.
    Data& EditData() { return data_; }
    void Refresh();

    void SetTitle(const QString& title);
    void SetAxisTitles(const QString& x, const QString& y);
    // A line shown across the view instead of a plot ("" for none).
    void SetEmptyText(const QString& text);
    const QString& EmptyText() const { return emptyText_; }
    void SetMarkersVisible(bool visible);
    bool MarkersVisible() const;

    QLineSeries* AxisSeries() const { return axis_; }
    QLineSeries* SmoothSeries() const { return smooth_; }
    QScatterSeries* ShotSeries() const { return shots_; }
    // The flagged shots again, larger and outlined, above the path: the
    // yellow squares, and the dark ones under them that make the outline.
    QScatterSeries* FlaggedSeries() const { return flagged_; }
    QScatterSeries* FlaggedOutlineSeries() const { return flaggedOutline_; }
    QValueAxis* AxisX() const { return axisX_; }
    QValueAxis* AxisY() const { return axisY_; }

    // The survey's shot index of point `point` of ShotSeries, -1 for none.
    int ShotIndex(int point) const;

    // The shot picked in any window, ringed over everything else in the
    // view (-1 for none). The ring is the screen's only: printouts and
    // exports draw the scene, not the view.
    void SetPicked(int shot);
    int Picked() const { return picked_; }
    // The ring's centre in viewport coordinates, when one is drawn.
    std::optional<QPointF> PickedPosition() const;

    // A second survey's path drawn over the view in its own colour, with a
    // legend naming both surveys. An empty path takes it away.
    struct Overlay {
        std::vector<velarn::PlotPoint> path;
        QString name;        // the second survey
        QString surveyName;  // the open survey
    };
    void SetOverlay(Overlay overlay);
    // Created with the first overlay; nullptr before.
    QLineSeries* OverlaySeries() const { return overlaySeries_; }

protected:
    void drawForeground(QPainter* painter, const QRectF& rect) override;

private:
    void ApplyAxes();
    void FillSeries();
    velarn::PixelGrid Grid() const;
    double YIncrement(double span) const;
    void SetAxis(QValueAxis* axis, double min, double max, double increment, bool horizontal);

    Data data_;
    QLineSeries* axis_ = nullptr;
    QLineSeries* smooth_ = nullptr;
    QScatterSeries* shots_ = nullptr;
    QScatterSeries* flaggedOutline_ = nullptr;  // dark squares under flagged_
    QScatterSeries* flagged_ = nullptr;
    QValueAxis* axisX_ = nullptr;
    QValueAxis* axisY_ = nullptr;
    std::vector<int32_t> shotIndex_;  // drawn marker -> shot index
    QSizeF filledFor_;                // plot area size the series were decimated for
    velarn::AxisScale shownX_, shownY_;  // the ranges drawn (data_'s, widened for equal scales)
    QString emptyText_;
    int picked_ = -1;

    void FillOverlay(const velarn::PixelGrid& grid);
    Overlay overlay_;
    QLineSeries* overlaySeries_ = nullptr;
};
