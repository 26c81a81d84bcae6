/*
 * Charts total field, dip and gravity against depth, one chart above the other, with tolerance
 * bands, flagged shots and the picked shot. Refresh rebuilds the quality data from the document's
 * shots and fills depths_ and each panel's values, which picking, ringing and hit testing then
 * index by shot number. A click goes through eventFilter and ShotAt to the document, whose
 * shotSelected signal brings the ring back through ShowPicked. AlignPlotAreas evens out the
 * margins so that equal depths line up, on the screen and again for the page while RenderPage has
 * the charts resized.
 */
#include "app/tools/quality_form.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QGraphicsLayout>
#include <QScatterSeries>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/common/qt_text.h"
#include "app/printing/print_support.h"
#include "app/survey/profile_chart.h"
#include "app/survey/survey_document.h"
#include "core/geometry/plot_geometry.h"
#include "core/survey/header_edit.h"

namespace {

constexpr int kPickPixels = 8;  // a click this close to a shot picks it
const QMargins kChartMargins(4, 2, 8, 2);

const QColor kValueLine{0x70, 0x80, 0x90};
const QColor kShotPoint{0x1F, 0x4E, 0x9A};
const QColor kBandFill{0x2E, 0x9E, 0x4F, 0x38};
const QColor kBandEdge{0x2E, 0x9E, 0x4F};

// Indexed by quantity number, so the order must follow kTotalField, kDip and the gravity quantity.
const char* const kTitles[] = {"Total field", "Magnetic dip", "Gravity magnitude"};

// A range that shows every value with a little room, never empty.
std::pair<double, double> PaddedRange(double low, double high, double minimumSpan) {
    // Written as a negation so that NaN fails it too, as does the infinity pair Refresh passes
    // when there are no values.
    if (!(low <= high)) return {0, 1};
    double span = high - low;
    // A nearly constant series is centred in the minimum span, so noise does not fill the chart:
    // 50000 to 50010 with a minimum of 20 becomes 49995 to 50015, then 49993.4 to 50016.6 with 8
    // per cent added at each end.
    if (span < minimumSpan) {
        const double middle = (low + high) / 2;
        low = middle - minimumSpan / 2;
        high = middle + minimumSpan / 2;
        span = minimumSpan;
    }
    return {low - span * 0.08, high + span * 0.08};
}

// Labels at multiples of about a seventh of the span, the ends on labels:
// the last label lies less than one step past the deepest shot, and a hole
// surveyed from the collar down starts at 0.
constexpr int kDepthLabels = 7;

velarn::AxisScale DepthScale(double low, double high) {
    if (!std::isfinite(low) || !std::isfinite(high) || !(low <= high)) return {0, 1, 0.5};
    // Shots closer together than one unit get a range of exactly 1 around their middle. Depths
    // that start at 0 or more are not pushed below 0: 0.2 to 0.4 becomes 0 to 1, not -0.2 to 0.8.
    if (high - low < 1) {
        const double middle = (low + high) / 2;
        low = low >= 0 ? std::max(0.0, middle - 0.5) : middle - 0.5;
        high = low + 1;
    }
    const double step = velarn::AutoIncrement(high - low, kDepthLabels);
    // Widens both ends to multiples of the step: with a step of 50, 12 to 330 becomes 0 to 350.
    // The 1e-9 absorbs rounding in the division, so a depth that lies on a label does not gain an
    // extra step.
    velarn::AxisScale scale{std::floor(low / step + 1e-9) * step,
                            std::ceil(high / step - 1e-9) * step, step};
    // Both ends can round to the same multiple; a range without width would leave the axis nothing
    // to show.
    if (scale.max <= scale.min) scale.max = scale.min + step;
    return scale;
}

// Decimals of a label precise enough for the step (0 for 50, 1 for 0.5).
int Decimals(double step) {
    if (!(step > 0) || !std::isfinite(step)) return 0;
    // Step 50 gives a negative count, clamped to 0; 0.05 gives 1.3, rounded up to 2. The 1e-9
    // keeps an exact power of ten such as 0.1 from gaining a decimal through rounding, and 6 is
    // the upper limit.
    return std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 6);
}

// A chart's view that rings the picked shot over the chart, drawn as in the
// display window's views (a scatter marker with a wide pen lands off centre).
// Only the screen shows it: the printout renders the scene.
class QualityChartView : public QChartView {
public:
    QualityChartView(QChart* chart, QScatterSeries* picked, QWidget* parent)
        : QChartView(chart, parent), picked_(picked) {}

protected:
    // Runs after the scene's items are painted, which puts the ring on top. The series serves as
    // storage for the position: it holds one point or none.
    void drawForeground(QPainter* painter, const QRectF& rect) override {
        QChartView::drawForeground(painter, rect);
        if (picked_->count() == 0) return;
        const QPointF at = chart()->mapToPosition(picked_->at(0), picked_);
        // One pixel of slack, so that a shot lying exactly on the edge of the plot area still gets
        // its ring.
        if (!chart()->plotArea().adjusted(-1, -1, 1, 1).contains(at)) return;
        painter->save();
        // The painter arrives in scene coordinates. Without the reset the view's transform would
        // apply twice, since the position below is already mapped to the viewport.
        painter->resetTransform();  // viewport coordinates
        DrawPickedRing(*painter, viewportTransform().map(chart()->mapToScene(at)));
        painter->restore();
    }

private:
    QScatterSeries* picked_;
};

}  // namespace

TQualityForm::TQualityForm(velarn::Workspace& workspace, SurveyDocument& document,
                           QWidget* parent)
    : TVelarnForm(parent), workspace_(workspace), document_(&document) {
    setObjectName(QStringLiteral("QualityForm"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(0);
    Summary = new QLabel(this);
    Summary->setObjectName(QStringLiteral("QualitySummary"));
    Summary->setWordWrap(true);
    Summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Summary->setContentsMargins(4, 2, 4, 4);
    layout->addWidget(Summary);
    // The panels must exist before the connections and the first Refresh, which fill every one of
    // them.
    for (int q = 0; q < kQuantities; ++q) {
        CreatePanel(q);
        layout->addWidget(panels_[q].view, 1);
    }
    connect(&document, &SurveyDocument::recomputed, this, &TQualityForm::Refresh);
    // Below two shots the document emits this signal in place of recomputed, so without it the
    // charts would keep showing shots that are gone.
    connect(&document, &SurveyDocument::tooFewShots, this, &TQualityForm::Refresh);
    connect(&document, &SurveyDocument::shotSelected, this, &TQualityForm::ShowPicked);
    setWindowTitle(Caption());
    Refresh();
}

QString TQualityForm::Caption() const {
    return QStringLiteral("Survey quality for hole ") + Q(workspace_.header.holeId);
}

// Builds the empty chart for quantity q: series, axes and view. Refresh supplies the points,
// ranges and titles, so nothing here depends on the survey.
void TQualityForm::CreatePanel(int q) {
    Panel& p = panels_[q];
    p.chart = new QChart;
    p.chart->legend()->hide();
    p.chart->setMargins(kChartMargins);
    p.chart->setBackgroundRoundness(0);
    QFont titleFont = p.chart->titleFont();
    titleFont.setPointSizeF(std::max(8.0, font().pointSizeF()));
    titleFont.setBold(true);
    p.chart->setTitleFont(titleFont);

    // The two edges are given the chart as parent because an area series does not own its boundary
    // lines and they are never added to the chart themselves.
    p.bandLow = new QLineSeries(p.chart);
    p.bandHigh = new QLineSeries(p.chart);
    p.band = new QAreaSeries(p.bandHigh, p.bandLow);
    p.band->setObjectName(QStringLiteral("Band"));
    p.band->setBrush(kBandFill);
    p.band->setPen(QPen(kBandEdge, 1, Qt::DotLine));
    p.normal = new QLineSeries;
    p.normal->setObjectName(QStringLiteral("Normal"));
    p.normal->setPen(QPen(kBandEdge, 1.5, Qt::DashLine));
    p.line = new QLineSeries;
    p.line->setObjectName(QStringLiteral("Values"));
    p.line->setPen(QPen(kValueLine, 1));
    p.points = new QScatterSeries;
    p.points->setObjectName(QStringLiteral("Shots"));
    p.points->setMarkerSize(6);
    p.points->setColor(kShotPoint);
    p.points->setBorderColor(kShotPoint);
    p.flagged = new QScatterSeries;
    p.flagged->setObjectName(QStringLiteral("Flagged"));
    p.flagged->setMarkerSize(9);
    p.flagged->setColor(plot_colours::kShotOutOfTolerance);
    p.flagged->setBorderColor(plot_colours::kFlaggedOutline);
    p.picked = new QScatterSeries;
    p.picked->setObjectName(QStringLiteral("Picked"));
    // Stays hidden for good: it carries the picked position for QualityChartView, which draws the
    // ring itself.
    p.picked->setVisible(false);
    // Series are drawn in the order added, so the band lies behind and flagged shots cover
    // ordinary ones. The chart takes ownership of what is added.
    for (QAbstractSeries* s :
         std::initializer_list<QAbstractSeries*>{p.band, p.normal, p.line, p.points, p.flagged,
                                                 p.picked})
        p.chart->addSeries(s);

    p.x = new QValueAxis;
    p.y = new QValueAxis;
    p.y->setLabelFormat(q == kTotalField ? QStringLiteral("%.0f")
                        : q == kDip      ? QStringLiteral("%.1f")
                                         : QStringLiteral("%.4f"));
    // The axes have to belong to the chart before a series can be attached to them.
    p.chart->addAxis(p.x, Qt::AlignBottom);
    p.chart->addAxis(p.y, Qt::AlignLeft);
    for (QAbstractSeries* s : p.chart->series()) {
        s->attachAxis(p.x);
        s->attachAxis(p.y);
    }

    p.view = new QualityChartView(p.chart, p.picked, this);
    p.view->setObjectName(QStringLiteral("QualityChart%1").arg(q));
    p.view->setRenderHint(QPainter::Antialiasing);
    p.view->setMinimumHeight(150);
    // Mouse presses arrive at the viewport and the resizes to watch at the view, hence two
    // filters.
    p.view->viewport()->installEventFilter(this);
    p.view->installEventFilter(this);  // its resizes move the plot areas
    p.view->setToolTip(QStringLiteral("Click a shot to pick it in the grid and the other charts"));
}

// Recomputes the quality data and refills the three charts in place. The document pointer may be
// null once the survey is gone; then only the title is updated.
void TQualityForm::Refresh() {
    setWindowTitle(Caption());
    if (!document_) return;
    const velarn::Survey& survey = document_->survey();
    const velarn::SurveySettings& s = workspace_.settings;
    quality_ = velarn::BuildSurveyQuality(survey.Shots.data(), survey.ShotCount(), s);
    const std::size_t n = quality_.depth.size();
    // The factors are divisors below, so a zero or non-finite one counts as 1. With a factor of
    // 0.3048, a depth of 30.48 is shown as 100.
    const double lf = s.LengthFactor != 0 && std::isfinite(s.LengthFactor) ? s.LengthFactor : 1.0;
    const double af = s.AngleFactor != 0 && std::isfinite(s.AngleFactor) ? s.AngleFactor : 1.0;
    depths_.resize(n);
    for (std::size_t i = 0; i < n; ++i) depths_[i] = quality_.depth[i] / lf;

    // One depth range for the three charts.
    double depthLow = 0, depthHigh = 1;
    // With no shots the range stays 0 to 1; minmax_element would return end iterators, which must
    // not be dereferenced.
    if (n > 0) {
        const auto [low, high] = std::minmax_element(depths_.begin(), depths_.end());
        depthLow = *low;
        depthHigh = *high;
    }
    const velarn::AxisScale depth = DepthScale(depthLow, depthHigh);
    // From here on the rounded ends count, so the band and normal lines run across the full width
    // of the chart.
    depthLow = depth.min;
    depthHigh = depth.max;
    const int depthTicks = velarn::LabelCount(depth.min, depth.max, depth.increment);
    const QString depthFormat = QStringLiteral("%.%1f").arg(Decimals(depth.increment));

    const QString angleUnit = Q(s.AngleUnit);
    for (int q = 0; q < kQuantities; ++q) {
        Panel& p = panels_[q];
        const std::vector<double>& source =
            q == kTotalField ? quality_.totalField : q == kDip ? quality_.dip : quality_.gravity;
        // Only the dip is an angle. Its values, band, normal and statistics must all be divided by
        // the same scale to stay comparable.
        const double scale = q == kDip ? af : 1.0;
        p.values.resize(n);
        for (std::size_t i = 0; i < n; ++i) p.values[i] = source[i] / scale;

        // Field and dip are flagged by their own band; the gravity chart
        // marks every flagged shot, to show where they are.
        QList<QPointF> line, in, out;
        line.reserve(static_cast<qsizetype>(n));
        for (std::size_t i = 0; i < n; ++i) {
            const QPointF point(depths_[i], p.values[i]);
            line.append(point);
            const bool flagged = q == kTotalField ? quality_.fieldOut[i] != 0
                                 : q == kDip      ? quality_.dipOut[i] != 0
                                                  : (quality_.fieldOut[i] || quality_.dipOut[i]);
            (flagged ? out : in).append(point);
        }
        p.line->replace(line);
        p.points->replace(in);
        p.flagged->replace(out);

        // Null for gravity, which has no band; each use below tests for null before `enabled`.
        const velarn::QualityBand* band =
            q == kTotalField ? &quality_.fieldBand : q == kDip ? &quality_.dipBand : nullptr;
        // Starts inverted so that the first value sets both ends. A NaN fails both comparisons and
        // leaves the range alone; with no values and no band, PaddedRange gets the inverted pair
        // and answers 0 to 1.
        double low = INFINITY, high = -INFINITY;
        for (double v : p.values) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
        if (band != nullptr && band->enabled) {
            const double bandLow = band->low / scale, bandHigh = band->high / scale;
            const double normal = (q == kTotalField ? s.MagFieldNormal : s.MagDipNormal) / scale;
            p.bandLow->replace({{depthLow, bandLow}, {depthHigh, bandLow}});
            p.bandHigh->replace({{depthLow, bandHigh}, {depthHigh, bandHigh}});
            p.normal->replace({{depthLow, normal}, {depthHigh, normal}});
            // Both limits count towards the range, so the band is in view even when every shot
            // lies well inside it.
            low = std::min(low, bandLow);
            high = std::max(high, bandHigh);
        } else {
            p.bandLow->clear();
            p.bandHigh->clear();
            p.normal->clear();
        }
        p.band->setVisible(band != nullptr && band->enabled);
        p.normal->setVisible(band != nullptr && band->enabled);
        // The minimum for dip is divided by the scale like the values; the other two are already
        // in the unit shown.
        const double minimumSpan = q == kTotalField ? 20.0 : q == kDip ? 0.2 / scale : 0.004;
        const auto [yLow, yHigh] = PaddedRange(low, high, minimumSpan);
        p.y->setRange(yLow, yHigh);
        // Works on the range just set and may widen it to round tick values, so it has to follow
        // setRange.
        p.y->applyNiceNumbers();
        p.x->setRange(depthLow, depthHigh);
        // The range is a whole number of steps, so evenly spaced ticks fall on its multiples: 0 to
        // 350 by 50 takes 8. The lower bound of 2 keeps a tick at each end.
        p.x->setTickCount(std::max(depthTicks, 2));
        p.x->setLabelFormat(depthFormat);

        const velarn::QualityStats& stats = q == kTotalField ? quality_.fieldStats
                                             : q == kDip     ? quality_.dipStats
                                                             : quality_.gravityStats;
        const QString unit = q == kTotalField ? QStringLiteral(" nT")
                             : q == kDip      ? angleUnit
                                              : QStringLiteral(" g");
        const int decimals = q == kTotalField ? 0 : q == kDip ? 2 : 4;
        QString title = QStringLiteral("%1: mean %2%3, spread %4%3")
                            .arg(QString::fromLatin1(kTitles[q]),
                                 Q(velarn::FormatFixed(stats.mean / scale, decimals)), unit,
                                 Q(velarn::FormatFixed(stats.spread / scale, decimals)));
        if (band != nullptr && band->enabled)
            title += QStringLiteral("; tolerance %1 to %2%3, %4 outside")
                         .arg(Q(velarn::FormatFixed(band->low / scale, decimals)),
                              Q(velarn::FormatFixed(band->high / scale, decimals)), unit)
                         .arg(out.size());
        else if (band != nullptr)
            title += QStringLiteral("; not checked");
        p.chart->setTitle(title);
        p.y->setTitleText(q == kTotalField ? QStringLiteral("nT")
                          : q == kDip      ? angleUnit
                                           : QStringLiteral("g"));
        // The charts share the depth axis: its title once, under the last.
        p.x->setTitleText(q == kGravity
                              ? QStringLiteral("Depth (%1)").arg(Q(s.LengthUnit))
                              : QString());
    }
    // RenderPage prints this text up to its first full stop, so the counts must stay in the first
    // sentence and no other full stop may come before its end.
    Summary->setText(QStringLiteral("%1 shots, %2 flagged (outside a tolerance band). Click a "
                                    "shot to pick it in the grid.")
                         .arg(n)
                         .arg(quality_.flagged));
    // The values were replaced, so the ring has to be placed again from the document's selection.
    ShowPicked(document_->SelectedShot());
    AlignLater();  // new labels may be wider or narrower
}

// Puts the alignment off until the event loop runs, when pending layout work can have been done,
// and folds several requests into one: three charts resized together are aligned once. The timer
// is bound to the form and does not fire after its destruction.
void TQualityForm::AlignLater() {
    if (alignPending_) return;
    alignPending_ = true;
    QTimer::singleShot(0, this, &TQualityForm::AlignPlotAreas);
}

void TQualityForm::AlignPlotAreas() {
    // Cleared first, so that a request made while aligning is queued and not lost.
    alignPending_ = false;
    // Each chart laid out with the usual margins first; then the charts with
    // narrower labels get wider margins, so that every plot area starts and
    // ends where the innermost one does (the axes follow the margins, not a
    // plot area set by hand).
    std::array<QRectF, kQuantities> own;
    double left = -INFINITY, right = INFINITY;
    for (int q = 0; q < kQuantities; ++q) {
        QChart* chart = panels_[q].chart;
        // Margins widened by the last run must go before measuring; otherwise they would count as
        // label width and the plots could never grow back.
        chart->setMargins(kChartMargins);
        // Forces the layout now; plotArea would otherwise still report the old margins.
        if (chart->layout() != nullptr) chart->layout()->activate();
        own[q] = chart->plotArea();
        // The innermost edges win: with left edges at 50, 62 and 58 the target is 62, and the
        // first chart's left margin grows by 12, from 4 to 16.
        left = std::max(left, own[q].left());
        right = std::min(right, own[q].right());
    }
    // The negation catches NaN as well. On this return the charts keep the usual margins, and a
    // later resize asks for the alignment again.
    if (!(right - left >= 10)) return;  // not laid out yet
    for (int q = 0; q < kQuantities; ++q) {
        QChart* chart = panels_[q].chart;
        QMargins m = kChartMargins;
        m.setLeft(m.left() + static_cast<int>(std::lround(left - own[q].left())));
        m.setRight(m.right() + static_cast<int>(std::lround(own[q].right() - right)));
        chart->setMargins(m);
        if (chart->layout() != nullptr) chart->layout()->activate();
    }
}

// An index of -1 or past the last value leaves the list empty, which takes the ring away in every
// chart.
void TQualityForm::ShowPicked(int index) {
    for (Panel& p : panels_) {
        QList<QPointF> at;
        if (index >= 0 && static_cast<std::size_t>(index) < p.values.size())
            at.append(QPointF(depths_[static_cast<std::size_t>(index)],
                              p.values[static_cast<std::size_t>(index)]));
        p.picked->replace(at);
        // The ring belongs to the view and not to a chart item, so the repaint has to be asked
        // for.
        p.view->viewport()->update();
    }
}

// Maps a shot's value to chart, then scene, then view coordinates, the system in which clicks
// arrive. A bad index gives the point (0, 0), which cannot be told from a real position, so
// callers should pass valid indexes.
QPoint TQualityForm::PositionOf(int quantity, int index) const {
    const Panel& p = panels_[quantity];
    if (index < 0 || static_cast<std::size_t>(index) >= p.values.size()) return {};
    const QPointF scene = p.chart->mapToPosition(
        QPointF(depths_[static_cast<std::size_t>(index)], p.values[static_cast<std::size_t>(index)]),
        p.line);
    return p.view->mapFromScene(p.chart->mapToScene(scene));
}

int TQualityForm::ShotAt(int quantity, const QPoint& pos) const {
    const Panel& p = panels_[quantity];
    int best = -1;
    // Squared distances are compared with 65, so a shot exactly 8 pixels away (64) still counts
    // and one at 7 by 4 (65) does not. The strict test below keeps the lower index when two shots
    // are equally near.
    double bestDistance = kPickPixels * kPickPixels + 1;
    for (std::size_t i = 0; i < p.values.size(); ++i) {
        const QPoint at = PositionOf(quantity, static_cast<int>(i));
        const double dx = at.x() - pos.x(), dy = at.y() - pos.y();
        const double d = dx * dx + dy * dy;
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

int TQualityForm::QuantityOfViewport(QObject* object) const {
    // The filters are installed while the panels are still being created, so events can come in
    // before the later ones have a view.
    for (int q = 0; q < kQuantities; ++q)
        if (panels_[q].view != nullptr && panels_[q].view->viewport() == object) return q;
    return -1;
}

bool TQualityForm::eventFilter(QObject* watched, QEvent* event) {
    // Only the views themselves are compared here; a resize of a viewport passes by without a
    // request.
    if (event->type() == QEvent::Resize)
        for (const Panel& p : panels_)
            if (watched == p.view) AlignLater();
    if (event->type() == QEvent::MouseButtonPress) {
        const int q = QuantityOfViewport(watched);
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (q >= 0 && mouse->button() == Qt::LeftButton && document_) {
            const int shot = ShotAt(q, mouse->position().toPoint());
            // The ring is not drawn from here: the document's shotSelected signal calls
            // ShowPicked, the same path a pick in another window takes.
            if (shot >= 0) document_->SelectShot(shot);
        }
    }
    // Events are passed on even after a pick, so the chart view still handles them.
    return TVelarnForm::eventFilter(watched, event);
}

void TQualityForm::showEvent(QShowEvent* event) {
    // The hole's name may have been edited while the form was hidden.
    setWindowTitle(Caption());
    TVelarnForm::showEvent(event);
}

void TQualityForm::FormActivate() {
    CurrentPrinter().setPageOrientation(QPageLayout::Portrait);
}

bool TQualityForm::PrintOn(QPrinter& printer) {
    return PrintDocument(printer);
}

// Draws the heading, then the live charts, resized for the page and put back afterwards. Nothing
// may return between the resizing and the restoring, or the screen would keep the page's shape.
void TQualityForm::RenderPage(QPainter& canvas, int width, int height, bool) {
    if (width <= 0 || height <= 0) return;
    // Lengths on the page derive from the device's resolution, so they print at the same size on
    // any printer: dpi / 4 is a quarter of an inch, 150 dots at 600 dpi.
    const int dpi = std::max(canvas.device()->logicalDpiY(), 1);
    const int margin = dpi / 4;
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setRenderHint(QPainter::TextAntialiasing, true);

    QFont font = this->font();
    font.setPointSize(10);
    canvas.setFont(font);
    canvas.setPen(Qt::black);
    const int line = QFontMetrics(font, canvas.device()).height();
    const velarn::SurveyHeader& h = workspace_.header;
    canvas.drawText(QRect(margin, margin, width - 2 * margin, line),
                    Qt::AlignLeft | Qt::TextSingleLine,
                    Caption() + QStringLiteral("  (printed at ") + PrintedAtText() +
                        QStringLiteral(")"));
    // Empty header fields are left out whole, label included.
    QStringList facts;
    if (!h.client.empty()) facts << QStringLiteral("Client: ") + Q(h.client);
    if (!h.site.empty()) facts << QStringLiteral("Site: ") + Q(h.site);
    if (!h.date.empty()) facts << QStringLiteral("Date: ") + Q(h.date);
    // Takes the summary up to its first full stop and puts the stop back, which drops the hint
    // about clicking.
    facts << Summary->text().section(QLatin1Char('.'), 0, 0) + QLatin1Char('.');
    canvas.drawText(QRect(margin, margin + line, width - 2 * margin, line),
                    Qt::AlignLeft | Qt::TextSingleLine, facts.join(QStringLiteral("   ")));

    // Each chart laid out again at the shape of its part of the page (at
    // about screen size, so its text keeps its proportion), drawn as vectors.
    const int top = margin + line * 5 / 2;
    // Two lines of text and half a line of space come first, and the rest is split evenly: height
    // 3000, margin 75 and line height 50 put the top at 200 and give slots of 908.
    const int slot = (height - top - margin) / kQuantities;
    const QRect first(margin, top, width - 2 * margin, slot);
    const double screenWidth = 900.0;
    std::array<QRectF, kQuantities> before;
    for (int q = 0; q < kQuantities; ++q) {
        const QRect target = first.adjusted(0, 0, 0, -dpi / 20);
        QChart* chart = panels_[q].chart;
        // Kept for each chart so that the screen's layout can be restored exactly after the
        // drawing.
        before[q] = chart->geometry();
        // The chart gets the target's proportions at a width of 900: a target of 1800 by 600 makes
        // it 900 by 300. Ignoring the aspect ratio in render therefore does not distort it. The
        // max guards the division against a target without width.
        chart->setGeometry(QRectF(before[q].topLeft(),
                                  QSizeF(screenWidth, screenWidth * target.height() /
                                                          std::max(target.width(), 1))));
    }
    // Must follow the resizing of all the charts, since the innermost edges depend on every one of
    // them, and come before the first is drawn.
    AlignPlotAreas();  // for the page's shape
    for (int q = 0; q < kQuantities; ++q) {
        const QRect target = first.translated(0, q * slot).adjusted(0, 0, 0, -dpi / 20);
        QChart* chart = panels_[q].chart;
        panels_[q].view->scene()->render(&canvas, QRectF(target), chart->sceneBoundingRect(),
                                         Qt::IgnoreAspectRatio);
        DrawPrintFrame(canvas, target, std::max(1, dpi / 100));
    }
    for (int q = 0; q < kQuantities; ++q) panels_[q].chart->setGeometry(before[q]);
    // The margins still fit the page here, so they are worked out again for the restored sizes.
    AlignPlotAreas();
    canvas.restore();
}
