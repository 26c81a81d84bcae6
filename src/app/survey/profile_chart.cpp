#include "app/survey/profile_chart.h"

#include <QChart>
#include <QLegend>
#include <QLegendMarker>
#include <QFontMetricsF>
#include <QLineSeries>
#include <QList>
#include <QPainter>
#include <QScatterSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "core/common/vector_state.h"

namespace {

// Dropped path points stay this close to the drawn line, in pixels.
constexpr double kPathTolerance = 0.25;
// Markers closer than this share one drawn marker, in pixels.
constexpr double kMarkerCell = 0.5;
// Pixels assumed for a view that has not been laid out yet.
constexpr int kFallbackWidth = 600;
constexpr int kFallbackHeight = 400;
// Vertical room per label when the view picks the spacing, in pixels.
constexpr int kPixelsPerLabelY = 36;
// Side of a shot's marker in pixels: wide enough to show red on both sides
// of the 2-pixel path drawn over it.
constexpr int kShotMarkerSize = 5;
// Side of a flagged shot's marker, outline included, in pixels.
constexpr int kFlaggedMarkerSize = 8;
// Grid lines closer than this merge into a grey band, in pixels.
constexpr double kMinGridSpacing = 10;

void StyleAxis(QValueAxis* axis) {
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);  // labels at multiples of the increment
    axis->setMinorTickCount(0);
    QFont font = axis->labelsFont();
    font.setPointSizeF(8);
    axis->setLabelsFont(font);
    axis->setGridLineColor(QColor(0xDD, 0xDD, 0xDD));
    axis->setMinorGridLineColor(QColor(0xDD, 0xDD, 0xDD));
    axis->setLinePenColor(QColor(0x80, 0x80, 0x80));
}

// Decimals of a label precise enough for the increment (0 for 10, 1 for 0.1).
int Decimals(double increment) {
    if (!(increment > 0) || !std::isfinite(increment)) return 0;
    return std::clamp(static_cast<int>(std::ceil(-std::log10(increment) - 1e-9)), 0, 6);
}

// Parts a gap of `k` increments between two labels is cut into by grid
// lines: every increment while the lines stay apart (up to ten), else the
// largest of 5, 2 that divides k and does, else none. A range widened for
// equal scales keeps its small increment but has room for few labels.
int GridParts(int k, double labelGapPixels) {
    for (int parts : {10, 5, 2}) {
        if (parts > k || k % parts != 0) continue;
        if (labelGapPixels / parts >= kMinGridSpacing) return parts;
    }
    return 1;
}

}  // namespace

ProfileChart::ProfileChart(const QString& prefix, const QString& title, bool referenceLine,
                           QWidget* parent)
    : QChartView(new QChart,
                 parent) {  // the view owns the chart (a chart set later would orphan its own)
    QChart* c = chart();
    c->legend()->hide();
    c->setBackgroundRoundness(0);
    c->setMargins(QMargins(4, 2, 8, 4));
    QFont titleFont = c->titleFont();
    titleFont.setPointSizeF(10);
    titleFont.setBold(true);
    c->setTitleFont(titleFont);
    c->setTitle(title);
    setAccessibleName(title);  // what a screen reader calls the view

    if (referenceLine) {
        axis_ = new QLineSeries;
        axis_->setObjectName(prefix + "Axis");
        axis_->setPen(QPen(plot_colours::kAxis, 2));
        axis_->setPointsVisible(true);
        axis_->setMarkerSize(2);
        c->addSeries(axis_);
    }
    // Drawn in the order added: the ordinary markers, the smoothed path over
    // them (a hundred red markers would hide it), then the flagged shots on
    // top, larger and outlined, so that yellow shows on a white ground.
    shots_ = new QScatterSeries;
    shots_->setObjectName(prefix + "Series");
    shots_->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    shots_->setMarkerSize(kShotMarkerSize);
    shots_->setColor(plot_colours::kShot);
    shots_->setPen(Qt::NoPen);
    c->addSeries(shots_);

    smooth_ = new QLineSeries;
    smooth_->setObjectName(prefix + "Smooth");
    smooth_->setPen(QPen(plot_colours::kSmooth, 2));
    c->addSeries(smooth_);

    // A flagged shot's outline is a dark square under every yellow one, not
    // a pen around each: where flagged shots crowd (a whole well outside the
    // tolerance) their yellow joins into one band edged in dark, instead of
    // outlines drawn over the neighbours' yellow.
    flaggedOutline_ = new QScatterSeries;
    flaggedOutline_->setObjectName(prefix + "FlaggedOutline");
    flaggedOutline_->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    flaggedOutline_->setMarkerSize(kFlaggedMarkerSize);
    flaggedOutline_->setColor(plot_colours::kFlaggedOutline);
    flaggedOutline_->setPen(Qt::NoPen);
    c->addSeries(flaggedOutline_);

    flagged_ = new QScatterSeries;
    flagged_->setObjectName(prefix + "Flagged");
    flagged_->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    flagged_->setMarkerSize(kFlaggedMarkerSize - 2);
    flagged_->setColor(plot_colours::kShotOutOfTolerance);
    flagged_->setPen(Qt::NoPen);
    c->addSeries(flagged_);

    axisX_ = new QValueAxis;
    axisY_ = new QValueAxis;
    StyleAxis(axisX_);
    StyleAxis(axisY_);
    c->addAxis(axisX_, Qt::AlignBottom);
    c->addAxis(axisY_, Qt::AlignLeft);
    for (QAbstractSeries* s : c->series()) {
        s->attachAxis(axisX_);
        s->attachAxis(axisY_);
    }
    setRenderHint(QPainter::Antialiasing, true);
    setMinimumSize(160, 140);

    // The plot area is known only once the chart is laid out: the automatic
    // label spacing follows its height, and the series are decimated again
    // when it changes size.
    connect(
        c, &QChart::plotAreaChanged, this,
        [this](const QRectF& area) {
            ApplyAxes();
            if (std::abs(area.width() - filledFor_.width()) >= 1 ||
                std::abs(area.height() - filledFor_.height()) >= 1)
                FillSeries();
        },
        Qt::QueuedConnection);
}

void ProfileChart::SetTitle(const QString& title) {
    if (chart()->title() != title) {
        chart()->setTitle(title);  // a new title lays the chart out again
        setAccessibleName(title);
    }
}

void ProfileChart::SetAxisTitles(const QString& x, const QString& y) {
    if (axisX_->titleText() != x) axisX_->setTitleText(x);
    if (axisY_->titleText() != y) axisY_->setTitleText(y);
}

void ProfileChart::SetEmptyText(const QString& text) {
    if (emptyText_ == text) return;
    emptyText_ = text;
    axisX_->setVisible(text.isEmpty());
    axisY_->setVisible(text.isEmpty());
    viewport()->update();
}

void DrawPickedRing(QPainter& painter, const QPointF& centre) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(plot_colours::kPickedEdge, 5));
    painter.drawEllipse(centre, kPickedRingRadius, kPickedRingRadius);
    painter.setPen(QPen(plot_colours::kPicked, 2));
    painter.drawEllipse(centre, kPickedRingRadius, kPickedRingRadius);
    painter.restore();
}

void ProfileChart::SetPicked(int shot) {
    if (shot < 0) shot = -1;
    if (picked_ == shot) return;
    picked_ = shot;
    viewport()->update();
}

std::optional<QPointF> ProfileChart::PickedPosition() const {
    if (!emptyText_.isEmpty() || picked_ < 0 ||
        picked_ >= static_cast<int>(data_.ShotCount()))
        return std::nullopt;
    QChart* c = chart();
    const velarn::PlotPoint shot = data_.Shot(static_cast<std::size_t>(picked_));
    const QPointF at = c->mapToPosition(QPointF(shot.x, shot.y), shots_);
    // A shot outside the axes' ranges has no place in the plot area.
    if (!c->plotArea().adjusted(-1, -1, 1, 1).contains(at)) return std::nullopt;
    return viewportTransform().map(c->mapToScene(at));
}

void ProfileChart::drawForeground(QPainter* painter, const QRectF& rect) {
    QChartView::drawForeground(painter, rect);
    if (const std::optional<QPointF> at = PickedPosition()) {
        painter->save();
        painter->resetTransform();  // viewport coordinates
        DrawPickedRing(*painter, *at);
        painter->restore();
    }
    if (emptyText_.isEmpty()) return;
    painter->save();
    painter->resetTransform();
    QFont font = painter->font();
    font.setPointSizeF(10);
    painter->setFont(font);
    painter->setPen(QColor(0x50, 0x50, 0x50));
    painter->drawText(QRectF(viewport()->rect()).adjusted(12, 12, -12, -12),
                      Qt::AlignCenter | Qt::TextWordWrap, emptyText_);
    painter->restore();
}

void ProfileChart::SetMarkersVisible(bool visible) {
    shots_->setVisible(visible);
    flaggedOutline_->setVisible(visible);
    flagged_->setVisible(visible);
}

bool ProfileChart::MarkersVisible() const {
    return shots_->isVisible();
}

int ProfileChart::ShotIndex(int point) const {
    if (point < 0 || point >= static_cast<int>(shotIndex_.size())) return -1;
    return shotIndex_[point];
}

void ProfileChart::SetData(Data data) {
    data_ = std::move(data);
    Refresh();
}

void ProfileChart::Refresh() {
    // A new range restrokes the line it holds: the old path goes first, so
    // that only the new one is stroked.
    smooth_->clear();
    ApplyAxes();
    FillSeries();
}

void ProfileChart::ApplyAxes() {
    velarn::AxisScale x = data_.x, y = data_.y;
    const QRectF area = chart()->plotArea();
    // Before the first layout the plot area's shape is unknown; the layout
    // calls back here.
    if (data_.equalScales && area.width() >= 2 && area.height() >= 2)
        velarn::EqualizeScales(x, y, area.width(), area.height());
    if (data_.automaticYIncrement) y.increment = YIncrement(y.max - y.min);
    x.increment = velarn::LabelIncrement(x.min, x.max, x.increment);
    y.increment = velarn::LabelIncrement(y.min, y.max, y.increment);
    shownX_ = x;
    shownY_ = y;
    SetAxis(axisX_, x.min, x.max, x.increment, true);
    SetAxis(axisY_, y.min, y.max, y.increment, false);
}

void ProfileChart::SetAxis(QValueAxis* axis, double min, double max, double increment,
                           bool horizontal) {
    // Labels that would run into each other are thinned to every k-th
    // multiple of the increment; the grid keeps every increment (up to ten
    // lines between labels) where its lines stay apart.
    const int decimals = Decimals(increment);
    const QFontMetricsF fm(axis->labelsFont());
    double labelPixels = fm.height() + 4;
    if (horizontal) {
        const double widest = std::max(fm.horizontalAdvance(QString::number(min, 'f', decimals)),
                                       fm.horizontalAdvance(QString::number(max, 'f', decimals)));
        labelPixels = widest + 12;
    }
    const QRectF area = chart()->plotArea();
    double pixels = horizontal ? area.width() : area.height();
    if (pixels < 2) {
        pixels =
            horizontal ? std::max(width(), kFallbackWidth) : std::max(height(), kFallbackHeight);
        pixels -= 80;  // axis labels and title
    }
    const int k = velarn::LabelThinning(max - min, increment, pixels, labelPixels);
    const double interval = increment * k;

    // Each setter lays the axis out again; the spacing rarely changes.
    axis->setRange(min, max);
    if (axis->tickInterval() != interval) {
        axis->setTickInterval(interval);
        axis->setLabelFormat(QStringLiteral("%.%1f").arg(decimals));
    }
    const int minor = GridParts(k, pixels * interval / std::max(max - min, 1e-300)) - 1;
    if (axis->minorTickCount() != minor) axis->setMinorTickCount(minor);
}

double ProfileChart::YIncrement(double span) const {
    const double area = chart()->plotArea().height();
    const double pixels = area >= 2 ? area : std::max(height(), kFallbackHeight) - 80;
    const int labels = std::max(2, static_cast<int>(pixels) / kPixelsPerLabelY);
    return velarn::AutoIncrement(span, labels);
}

velarn::PixelGrid ProfileChart::Grid() const {
    // Before the first layout (a view not yet shown may still be tiny) a
    // usual view size stands in; the first layout decimates again.
    QSizeF area = chart()->plotArea().size();
    if (area.width() < 2 || area.height() < 2)
        area = QSizeF(std::max(width(), kFallbackWidth), std::max(height(), kFallbackHeight));
    return {shownX_.min, shownX_.max, shownY_.min, shownY_.max, area.width(), area.height()};
}

void ProfileChart::FillSeries() {
    velarn::ClearUpperVectorState();
    const velarn::PixelGrid grid = Grid();
    filledFor_ = QSizeF(grid.pixelsX, grid.pixelsY);

    if (axis_) {
        axis_->replace(QList<QPointF>{{data_.referenceLow.x, data_.referenceLow.y},
                                      {data_.referenceHigh.x, data_.referenceHigh.y}});
    }

    const std::vector<int32_t> pathKept =
        velarn::DecimatePolyline(data_.path, grid, kPathTolerance);
    QList<QPointF> path;
    path.reserve(static_cast<qsizetype>(pathKept.size()));
    for (int32_t i : pathKept) path.append(QPointF(data_.path[i].x, data_.path[i].y));
    smooth_->replace(path);

    if (data_.candidates.empty() && data_.places == nullptr) {
        shotIndex_ = velarn::DecimateMarkers(data_.shots, grid, kMarkerCell);
    } else {
        // The shots worth a marker (or all of them) in this view's plane.
        const bool all = data_.candidates.empty();
        std::vector<velarn::PlotPoint> few(all ? data_.ShotCount() : data_.candidates.size());
        for (std::size_t k = 0; k < few.size(); ++k)
            few[k] = data_.Shot(all ? k : static_cast<std::size_t>(data_.candidates[k]));
        shotIndex_ = velarn::DecimateMarkers(few, grid, kMarkerCell);
        if (!all)
            for (int32_t& i : shotIndex_) i = data_.candidates[static_cast<std::size_t>(i)];
    }
    QList<QPointF> shots;
    shots.reserve(static_cast<qsizetype>(shotIndex_.size()));
    QList<QPointF> flagged;
    QHash<int, QHash<QXYSeries::PointConfiguration, QVariant>> colours;
    const QHash<QXYSeries::PointConfiguration, QVariant> yellow{
        {QXYSeries::PointConfiguration::Color, plot_colours::kShotOutOfTolerance}};
    const auto isFlagged = [this](int32_t i) {
        return i < static_cast<int32_t>(data_.outOfTolerance.size()) && data_.outOfTolerance[i];
    };
    for (int32_t i : shotIndex_) {
        if (isFlagged(i)) colours.insert(static_cast<int>(shots.size()), yellow);
        const velarn::PlotPoint at = data_.Shot(static_cast<std::size_t>(i));
        shots.append(QPointF(at.x, at.y));
    }
    // Every flagged shot shows, also where later shots cover its pixel;
    // only flagged shots on one pixel share a marker.
    std::vector<velarn::PlotPoint> flaggedShots;
    for (int32_t i : velarn::FlaggedShots(data_.outOfTolerance, data_.ShotCount()))
        flaggedShots.push_back(data_.Shot(static_cast<std::size_t>(i)));
    for (int32_t i : velarn::DecimateMarkers(flaggedShots, grid, kMarkerCell))
        flagged.append(QPointF(flaggedShots[i].x, flaggedShots[i].y));
    flaggedOutline_->replace(flagged);
    flagged_->replace(flagged);
    // Red is the series colour; out-of-tolerance shots carry their own. Each
    // change of the colours restyles every marker item of the chart, so the
    // colours are handed over only when they differ (a header change moves
    // the hole but keeps them).
    shots_->replace(shots);
    FillOverlay(grid);
    if (colours != shots_->pointsConfiguration()) {
        if (colours.isEmpty())
            shots_->clearPointsConfiguration();
        else
            shots_->setPointsConfiguration(colours);
    }
}

void ProfileChart::SetOverlay(Overlay overlay) {
    overlay_ = std::move(overlay);
    QChart* c = chart();
    if (overlaySeries_ == nullptr) {
        if (overlay_.path.empty()) return;
        overlaySeries_ = new QLineSeries;
        overlaySeries_->setObjectName(smooth_->objectName().chopped(6) + QStringLiteral("Compared"));
        overlaySeries_->setPen(QPen(plot_colours::kCompared, 2, Qt::DashLine));
        c->addSeries(overlaySeries_);
        overlaySeries_->attachAxis(axisX_);
        overlaySeries_->attachAxis(axisY_);
    }
    const bool shown = !overlay_.path.empty();
    overlaySeries_->setName(overlay_.name);
    smooth_->setName(overlay_.surveyName);
    // The legend names the two paths and nothing else.
    QLegend* legend = c->legend();
    legend->setAlignment(Qt::AlignTop);
    legend->setVisible(shown);
    for (QLegendMarker* marker : legend->markers())
        marker->setVisible(marker->series() == smooth_ || marker->series() == overlaySeries_);
    overlaySeries_->setVisible(shown);
    FillOverlay(Grid());
}

void ProfileChart::FillOverlay(const velarn::PixelGrid& grid) {
    if (overlaySeries_ == nullptr) return;
    QList<QPointF> points;
    const std::vector<int32_t> kept = velarn::DecimatePolyline(overlay_.path, grid, kPathTolerance);
    points.reserve(static_cast<qsizetype>(kept.size()));
    for (int32_t i : kept) points.append(QPointF(overlay_.path[i].x, overlay_.path[i].y));
    overlaySeries_->replace(points);
}
