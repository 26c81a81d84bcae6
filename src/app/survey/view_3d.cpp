#include "app/survey/view_3d.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "app/survey/profile_chart.h"
#include "core/common/units.h"
#include "core/common/vector_state.h"

namespace {

// Room around the box for the labels and titles, in pixels.
constexpr double kMarginLeft = 58;
constexpr double kMarginRight = 40;
constexpr double kMarginTop = 10;
constexpr double kMarginBottom = 36;
// Side of a flagged shot's marker, outline included, in pixels.
constexpr double kFlaggedMarker = 7;
constexpr double kTickLength = 5;
constexpr int kMaxTicks = 200;

const QColor kWall(0xF6, 0xF6, 0xF6);
const QColor kWallEdge(0x90, 0x90, 0x90);
const QColor kGrid(0xDD, 0xDD, 0xDD);

// Tick values of a scale: multiples of its increment inside the range.
std::vector<double> Ticks(const velarn::AxisScale& s, double increment) {
    std::vector<double> ticks;
    if (!(increment > 0) || !(s.max > s.min)) return ticks;
    double first = std::ceil(s.min / increment - 1e-9) * increment;
    for (int i = 0; i < kMaxTicks; ++i) {
        const double v = first + i * increment;
        if (v > s.max + increment * 1e-9) break;
        ticks.push_back(std::fabs(v) < increment * 1e-9 ? 0.0 : v);
    }
    return ticks;
}

QString TickText(double value, double increment) {
    int decimals = 0;
    if (increment > 0)
        decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(increment) - 1e-9)), 0, 6);
    return QString::number(value, 'f', decimals);
}

}  // namespace

// Box coordinates run from -1 to 1 on each axis: x easting, y elevation
// (up), z northing (into the screen).
struct View3D::Frame {
    double cosA = 1, sinA = 0, cosT = 1, sinT = 0;
    double scale = 1, cx = 0, cy = 0;
    velarn::AxisScale e, v, n;

    // Screen position of box coordinates.
    QPointF Box(double x, double y, double z) const {
        const double sx = x * cosA + z * sinA;
        const double away = -x * sinA + z * cosA;
        const double sy = y * cosT + away * sinT;
        return {cx + scale * sx, cy - scale * sy};
    }
    static double Norm(double value, const velarn::AxisScale& s) {
        return 2 * (value - s.min) / (s.max - s.min) - 1;
    }
    QPointF Point(double easting, double northing, double elevation) const {
        return Box(Norm(easting, e), Norm(elevation, v), Norm(northing, n));
    }

    // Point as one affine map, for the million shots of a long run (the
    // same position to a small fraction of a pixel).
    struct Affine {
        double e0, n0, v0;      // the scales' minimums
        double x0, xe, xn;      // screen x
        double y0, ye, yn, yv;  // screen y
        QPointF operator()(double easting, double northing, double elevation) const {
            const double de = easting - e0, dn = northing - n0, dv = elevation - v0;
            return {x0 + xe * de + xn * dn, y0 + ye * de + yn * dn + yv * dv};
        }
    };
    Affine Linear() const {
        const double ke = 2 / (e.max - e.min), kn = 2 / (n.max - n.min), kv = 2 / (v.max - v.min);
        return {e.min,
                n.min,
                v.min,
                cx - scale * (cosA + sinA),
                scale * cosA * ke,
                scale * sinA * kn,
                cy + scale * (cosT - sinA * sinT + cosA * sinT),
                scale * sinA * sinT * ke,
                -scale * cosA * sinT * kn,
                -scale * cosT * kv};
    }
};

namespace {
// std::round for a pixel position, without the library call; positions too
// large for it (or not numbers) stay as they are.
double RoundPixel(double x) {
    if (!(std::fabs(x) < 1e15)) return x;
    return static_cast<double>(static_cast<int64_t>(x + (x < 0 ? -0.5 : 0.5)));
}
}  // namespace

View3D::View3D(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("3-D View"));
    setMinimumSize(160, 140);
}

void View3D::SetData(Data data) {
    data_ = std::move(data);
    Refresh();
}

void View3D::Refresh() {
    ++generation_;
    update();
}

void View3D::SetEmptyText(const QString& text) {
    if (emptyText_ == text) return;
    emptyText_ = text;
    update();
}

void View3D::SetMarkersVisible(bool visible) {
    markersVisible_ = visible;
    update();
}

void View3D::SetView(int rotation, int elevation, int zoom) {
    rotation_ = rotation;
    elevation_ = elevation;
    zoom_ = zoom;
    update();
}

View3D::Frame View3D::MakeFrame() const {
    Frame f;
    const double a = (360 - rotation_) * velarn::kRadiansPerDegree;
    const double t = (360 - elevation_) * velarn::kRadiansPerDegree;
    f.cosA = std::cos(a);
    f.sinA = std::sin(a);
    f.cosT = std::cos(t);
    f.sinT = std::sin(t);
    auto safe = [](velarn::AxisScale s) {
        if (!(s.max > s.min) || !std::isfinite(s.min) || !std::isfinite(s.max)) {
            const double mid = std::isfinite(s.min) ? s.min : 0;
            s.min = mid - 0.5;
            s.max = mid + 0.5;
        }
        return s;
    };
    f.e = safe(data_.easting);
    f.v = safe(data_.elevation);
    f.n = safe(data_.northing);

    // Fit the box's eight corners into the room left for it, then zoom.
    double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
    for (int i = 0; i < 8; ++i) {
        const QPointF p = f.Box(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1);
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    const double roomW = std::max(10.0, width() - kMarginLeft - kMarginRight);
    const double roomH = std::max(10.0, height() - kMarginTop - kMarginBottom);
    // The default zoom fills the room, keeping the box's proportions; the
    // user's zoom scales from there.
    f.scale = std::min(roomW / (maxX - minX), roomH / (maxY - minY)) * zoom_ / kDefaultZoom;
    const double midX = (minX + maxX) / 2 * f.scale, midY = (minY + maxY) / 2 * f.scale;
    f.cx = kMarginLeft + roomW / 2 - midX;
    f.cy = kMarginTop + roomH / 2 - midY;
    return f;
}

QPointF View3D::Project(const velarn::Vec3& point) const {
    return MakeFrame().Point(point[0], point[1], point[2]);
}

int View3D::ShotAt(const QPointF& pos) const {
    if (!markersVisible_ || !emptyText_.isEmpty() || data_.Shots().empty()) return -1;
    const Frame f = MakeFrame();
    constexpr double kReach = 4.5;  // pixels around a 5-pixel marker
    double best = kReach * kReach;
    int found = -1;
    for (int i = static_cast<int>(data_.Shots().size()) - 1; i >= 0; --i) {
        const velarn::Vec3& v = data_.Shots()[static_cast<std::size_t>(i)];
        const QPointF at = f.Point(v[0], v[1], v[2]);
        const double dx = at.x() - pos.x(), dy = at.y() - pos.y();
        const double d2 = dx * dx + dy * dy;
        if (d2 < best) {
            best = d2;
            found = i;
        }
    }
    return found;
}

void View3D::SetPicked(int shot) {
    if (shot < 0) shot = -1;
    if (picked_ == shot) return;
    picked_ = shot;
    update();
}

std::optional<QPointF> View3D::PickedPosition() const {
    if (!emptyText_.isEmpty() || picked_ < 0 || picked_ >= static_cast<int>(data_.Shots().size()))
        return std::nullopt;
    return Project(data_.Shots()[static_cast<std::size_t>(picked_)]);
}

void View3D::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Paint(p, Style());
}

void View3D::Paint(QPainter& p, const Style& style) const {
    // Fonts are sized for this widget's screen, whatever device p draws on.
    const double fontScale = static_cast<double>(logicalDpiY()) / p.device()->logicalDpiY();
    auto lineColour = [&](const QColor& c) { return style.colour ? c : QColor(Qt::black); };
    auto lineWidth = [&](double w) { return style.printing ? 1.0 : w; };
    p.fillRect(rect(), Qt::white);
    if (!emptyText_.isEmpty()) {
        QFont font = p.font();
        font.setPointSizeF(10);
        p.setFont(font);
        p.setPen(QColor(0x50, 0x50, 0x50));
        p.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap,
                   emptyText_);
        return;
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    const Frame f = MakeFrame();

    auto face = [&](std::array<QPointF, 4> corners, const QColor& fill) {
        p.setPen(QPen(kWallEdge, 1));
        p.setBrush(style.colour ? QBrush(fill) : QBrush(Qt::NoBrush));
        p.drawPolygon(corners.data(), 4);
    };
    // Back wall (far northing), floor (least elevation), left wall (least easting).
    face({f.Box(-1, -1, 1), f.Box(1, -1, 1), f.Box(1, 1, 1), f.Box(-1, 1, 1)}, kWall);
    face({f.Box(-1, -1, -1), f.Box(1, -1, -1), f.Box(1, -1, 1), f.Box(-1, -1, 1)}, kWall);
    face({f.Box(-1, -1, -1), f.Box(-1, -1, 1), f.Box(-1, 1, 1), f.Box(-1, 1, -1)},
         plot_colours::kLeftWall);

    // As many elevation labels as the box's vertical edge has room for. An
    // increment that leaves fewer than three labels on its axis is divided
    // as on the flat views (a short easting edge showed one "0").
    const QPointF edge = f.Box(-1, 1, -1) - f.Box(-1, -1, -1);
    const int elevationLabels = std::max(2, static_cast<int>(std::hypot(edge.x(), edge.y()) / 24));
    const double eInc = velarn::LabelIncrement(
        f.e.min, f.e.max, f.e.increment > 0 ? data_.easting.increment : 1);
    const double vInc = data_.automaticElevationIncrement
                            ? velarn::AutoIncrement(f.v.max - f.v.min, elevationLabels)
                            : velarn::LabelIncrement(f.v.min, f.v.max, data_.elevation.increment);
    const double nInc = data_.automaticNorthingIncrement
                            ? velarn::AutoIncrement(f.n.max - f.n.min, 6)
                            : velarn::LabelIncrement(f.n.min, f.n.max, data_.northing.increment);
    const std::vector<double> eTicks = Ticks(f.e, eInc);
    const std::vector<double> vTicks = Ticks(f.v, vInc);
    const std::vector<double> nTicks = Ticks(f.n, nInc);

    // Grid lines on the walls.
    p.setPen(QPen(kGrid, 1));
    for (double e : eTicks) {
        const double x = Frame::Norm(e, f.e);
        p.drawLine(f.Box(x, -1, 1), f.Box(x, 1, 1));
        p.drawLine(f.Box(x, -1, -1), f.Box(x, -1, 1));
    }
    for (double v : vTicks) {
        const double y = Frame::Norm(v, f.v);
        p.drawLine(f.Box(-1, y, 1), f.Box(1, y, 1));
        p.drawLine(f.Box(-1, y, -1), f.Box(-1, y, 1));
    }
    for (double n : nTicks) {
        const double z = Frame::Norm(n, f.n);
        p.drawLine(f.Box(-1, -1, z), f.Box(1, -1, z));
        p.drawLine(f.Box(-1, -1, z), f.Box(-1, 1, z));
    }

    // Labels along three edges, each pushed outward from the box; a label
    // that would overlap one already drawn (of its own axis, or of another
    // where two edges meet at a corner) is left out.
    QFont labelFont = font();
    labelFont.setPointSizeF(8 * fontScale);
    p.setFont(labelFont);
    const QFontMetricsF fm(labelFont, p.device());
    auto outward = [&](double dx, double dy, double dz) {
        const QPointF a = f.Box(0, 0, 0), b = f.Box(dx, dy, dz);
        QPointF d = b - a;
        const double len = std::hypot(d.x(), d.y());
        return len > 0 ? d / len : QPointF(0, 1);
    };
    QRectF labelsBounds;
    std::vector<QRectF> drawnLabels;
    auto axisLabels = [&](const std::vector<double>& ticks, double increment, auto edgePoint,
                          QPointF out) {
        labelsBounds = QRectF();
        p.setPen(QPen(Qt::black, 1));
        struct Label {
            double value;
            QString text;
            QRectF box;
        };
        std::vector<Label> labels;
        for (double value : ticks) {
            const QPointF at = edgePoint(value);
            const QPointF tickEnd = at + out * kTickLength;
            p.drawLine(at, tickEnd);
            const QString text = TickText(value, increment);
            QRectF box(0, 0, fm.horizontalAdvance(text) + 2, fm.height());
            // Anchor the box on the side that faces the tick.
            const QPointF anchor = tickEnd + out * 2;
            double left = anchor.x() - box.width() / 2 + out.x() * box.width() / 2;
            double top = anchor.y() - box.height() / 2 + out.y() * box.height() / 2;
            box.moveTo(left, top);
            labels.push_back({value, text, box});
        }
        // Crowded labels are thinned to the multiples of 2, 5, 10, ... times
        // the increment (-60 -40 -20 0, not -70 -50 -30 -10).
        auto labelled = [&](double value, int k) {
            return std::fmod(std::fabs(std::round(value / increment)), k) == 0;
        };
        int k = 1;
        for (int step : {1, 2, 5, 10, 20, 50, 100}) {
            k = step;
            QRectF last;
            bool apart = true;
            for (const Label& l : labels) {
                if (!labelled(l.value, k)) continue;
                if (!last.isNull() && l.box.adjusted(-3, -1, 3, 1).intersects(last)) apart = false;
                last = l.box;
            }
            if (apart) break;
        }
        for (const Label& l : labels) {
            if (!labelled(l.value, k)) continue;
            const QRectF room = l.box.adjusted(-3, -1, 3, 1);
            if (std::any_of(drawnLabels.begin(), drawnLabels.end(),
                            [&](const QRectF& other) { return room.intersects(other); }))
                continue;
            p.drawText(l.box, Qt::AlignCenter, l.text);
            drawnLabels.push_back(l.box);
            labelsBounds = labelsBounds.isNull() ? l.box : labelsBounds.united(l.box);
        }
    };
    // Easting along the front edge of the floor.
    const QPointF eOut = outward(0, 0, -1);
    axisLabels(
        eTicks, eInc, [&](double e) { return f.Box(Frame::Norm(e, f.e), -1, -1); }, eOut);
    const QRectF eBounds = labelsBounds;
    // Northing along the right edge of the floor.
    const QPointF nOut = outward(1, 0, 0);
    axisLabels(
        nTicks, nInc, [&](double n) { return f.Box(1, -1, Frame::Norm(n, f.n)); }, nOut);
    const QRectF nBounds = labelsBounds;
    // Elevation along the front edge of the left wall.
    const QPointF vOut = outward(-1, 0, 0);
    axisLabels(
        vTicks, vInc, [&](double v) { return f.Box(-1, Frame::Norm(v, f.v), -1); }, vOut);
    const QRectF vBounds = labelsBounds;

    // Axis titles.
    QFont titleFont = labelFont;
    titleFont.setBold(true);
    p.setFont(titleFont);
    const QFontMetricsF tm(titleFont, p.device());
    {
        const QPointF mid = f.Box(0, -1, -1);
        const double gap = eBounds.isNull() ? kTickLength + 4 : 0;
        QPointF at = mid + eOut * (kTickLength + 4 + gap);
        if (!eBounds.isNull())
            at.setY(std::max(at.y(), eBounds.bottom()) + tm.ascent());
        else
            at.setY(at.y() + tm.ascent());
        const QString text = QStringLiteral("Easting");
        p.drawText(QPointF(at.x() - tm.horizontalAdvance(text) / 2,
                           std::min(at.y(), height() - tm.descent() - 1)),
                   text);
    }
    {
        const QPointF mid = f.Box(1, -1, 0);
        QPointF at = mid + nOut * (kTickLength + 4);
        double x = nBounds.isNull() ? at.x() : std::max(at.x(), nBounds.right()) + 4;
        x = std::min(x, width() - tm.horizontalAdvance(QStringLiteral("N")) - 2);
        p.drawText(QPointF(x, at.y() + tm.ascent()), QStringLiteral("N"));
    }
    {
        const QPointF mid = f.Box(-1, 0, -1);
        const QString text = QStringLiteral("Elevation");
        double x = vBounds.isNull() ? mid.x() - kTickLength - 4 : vBounds.left() - 4;
        x = std::max(x, tm.height());
        p.save();
        p.translate(x - tm.descent(), mid.y() + tm.horizontalAdvance(text) / 2);
        p.rotate(-90);
        p.drawText(QPointF(0, 0), text);
        p.restore();
    }

    // The series: reference line, smoothed path, shot markers.
    p.setClipRect(rect());
    const velarn::ReferenceLine& r = data_.reference;
    if (!data_.Shots().empty()) {
        const QPointF a = f.Point(r.position, r.position2, r.low);
        const QPointF b = f.Point(r.position, r.position2, r.high);
        p.setPen(QPen(lineColour(plot_colours::kAxis), lineWidth(2)));
        p.drawLine(a, b);
        p.setPen(Qt::NoPen);
        p.setBrush(lineColour(plot_colours::kAxis));
        p.drawRect(QRectF(a.x() - 1, a.y() - 1, 2, 2));
        p.drawRect(QRectF(b.x() - 1, b.y() - 1, 2, 2));
    }

    // Ordinary markers, the smoothed path over them, then the flagged shots
    // on top, larger and outlined, so that both stay visible.
    const Drawn& d = Series(f);
    if (!d.shots.empty()) {
        p.setRenderHint(QPainter::Antialiasing, false);
        // 5 pixels: red shows on both sides of the 2-pixel path drawn over it.
        for (const QPointF& m : d.shots)
            p.fillRect(QRectF(m.x() - 2, m.y() - 2, 5, 5), plot_colours::kShot);
        p.setRenderHint(QPainter::Antialiasing, true);
    }

    if (d.path.size() > 1) {
        p.setPen(QPen(lineColour(plot_colours::kSmooth), lineWidth(2), Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(d.path);
    }

    if (!d.flagged.empty()) {
        p.setRenderHint(QPainter::Antialiasing, false);
        // Every dark square first, then every yellow one inside: crowded
        // flagged shots join into a yellow band edged in dark.
        const double half = kFlaggedMarker / 2;
        for (const QColor& colour : {plot_colours::kFlaggedOutline, plot_colours::kShotOutOfTolerance}) {
            const double inset = colour == plot_colours::kFlaggedOutline ? 0 : 1;
            for (const QPointF& m : d.flagged)
                p.fillRect(QRectF(m.x() - half + inset, m.y() - half + inset,
                                  kFlaggedMarker - 2 * inset, kFlaggedMarker - 2 * inset),
                           colour);
        }
    }
    PaintOverlay(p, f, style);
    if (!style.printing)
        if (const std::optional<QPointF> at = PickedPosition()) DrawPickedRing(p, *at);
}

const View3D::Drawn& View3D::Series(const Frame& f) const {
    Drawn& d = drawn_;
    if (d.generation == generation_ && d.size == size() && d.rotation == rotation_ &&
        d.elevation == elevation_ && d.zoom == zoom_ && d.markers == markersVisible_)
        return d;
    d.generation = generation_;
    d.size = size();
    d.rotation = rotation_;
    d.elevation = elevation_;
    d.zoom = zoom_;
    d.markers = markersVisible_;
    velarn::ClearUpperVectorState();
    d.shots.clear();
    d.flagged.clear();
    d.path.clear();
    const velarn::PixelGrid identity{0, 1, 0, 1, 1, 1};

    if (markersVisible_ && !data_.Shots().empty()) {
        // Markers on whole pixels; of those on one pixel only the last
        // shows. Flagged shots are all kept, whatever covers them.
        // Only the shots worth a marker are projected (a long logging run has
        // many to a pixel).
        const Frame::Affine at = f.Linear();
        auto pixel = [&](std::size_t i) {
            const QPointF q = at(data_.Shots()[i][0], data_.Shots()[i][1], data_.Shots()[i][2]);
            return velarn::PlotPoint{RoundPixel(q.x()), RoundPixel(q.y())};
        };
        const bool all = data_.candidates.empty();
        const std::size_t count = all ? data_.Shots().size() : data_.candidates.size();
        std::vector<velarn::PlotPoint> markers(count);
        for (std::size_t k = 0; k < count; ++k)
            markers[k] = pixel(all ? k : static_cast<std::size_t>(data_.candidates[k]));
        // Pixels map to themselves; the view's size bounds the cells looked up.
        const double w = std::max(1, width()), h = std::max(1, height());
        const velarn::PixelGrid pixels{0, w, 0, h, w, h};
        const std::vector<int32_t> drawn = velarn::DecimateMarkers(markers, pixels, 1);
        d.shots.reserve(drawn.size());
        for (int32_t i : drawn) d.shots.emplace_back(markers[i].x, markers[i].y);
        std::vector<velarn::PlotPoint> flagged;
        for (int32_t i : velarn::FlaggedShots(data_.outOfTolerance, data_.Shots().size()))
            flagged.push_back(pixel(static_cast<std::size_t>(i)));
        for (int32_t i : velarn::DecimateMarkers(flagged, pixels, 1))
            d.flagged.emplace_back(flagged[i].x, flagged[i].y);
    }

    if (data_.path.size() > 1) {
        std::vector<velarn::PlotPoint> screen(data_.path.size());
        const Frame::Affine at = f.Linear();
        for (size_t i = 0; i < data_.path.size(); ++i) {
            const QPointF q = at(data_.path[i][0], data_.path[i][1], data_.path[i][2]);
            screen[i] = {q.x(), q.y()};
        }
        const std::vector<int32_t> kept = velarn::DecimatePolyline(screen, identity, 0.25);
        d.path.reserve(static_cast<qsizetype>(kept.size()));
        for (int32_t i : kept) d.path.append(QPointF(screen[i].x, screen[i].y));
    }
    return d;
}

void View3D::SetOverlay(Overlay overlay) {
    overlay_ = std::move(overlay);
    update();
}

void View3D::PaintOverlay(QPainter& p, const Frame& f, const Style& style) const {
    if (overlay_.path.size() < 2 || !emptyText_.isEmpty()) return;
    const QColor colour = style.colour ? plot_colours::kCompared : QColor(Qt::black);
    std::vector<velarn::PlotPoint> screen(overlay_.path.size());
    for (size_t i = 0; i < overlay_.path.size(); ++i) {
        const velarn::Vec3& v = overlay_.path[i];
        const QPointF q = f.Point(v[0], v[1], v[2]);
        screen[i] = {q.x(), q.y()};
    }
    const velarn::PixelGrid identity{0, 1, 0, 1, 1, 1};
    QPolygonF line;
    for (int32_t i : velarn::DecimatePolyline(screen, identity, 0.25))
        line.append(QPointF(screen[i].x, screen[i].y));
    p.setPen(QPen(colour, style.printing ? 1.0 : 2.0, Qt::DashLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(line);

    // The legend, top right: a line of each colour and the survey's name.
    p.setClipping(false);
    QFont font = this->font();
    font.setPointSizeF(8 * static_cast<double>(logicalDpiY()) / p.device()->logicalDpiY());
    p.setFont(font);
    const QFontMetricsF fm(font, p.device());
    const QString names[2] = {overlay_.surveyName, overlay_.name};
    const QColor colours[2] = {style.colour ? plot_colours::kSmooth : QColor(Qt::black), colour};
    const double sample = 18, rowHeight = fm.height() + 2;
    double textWidth = 0;
    for (const QString& n : names) textWidth = std::max(textWidth, fm.horizontalAdvance(n));
    const QRectF box(width() - textWidth - sample - 16, 4, textWidth + sample + 12,
                     2 * rowHeight + 4);
    p.setPen(QPen(kWallEdge, 1));
    p.setBrush(QColor(0xFF, 0xFF, 0xFF, 0xE0));
    p.drawRect(box);
    for (int row = 0; row < 2; ++row) {
        const double y = box.top() + 2 + rowHeight * row + rowHeight / 2;
        p.setPen(QPen(colours[row], 2, row == 0 ? Qt::SolidLine : Qt::DashLine));
        p.drawLine(QPointF(box.left() + 4, y), QPointF(box.left() + 4 + sample, y));
        p.setPen(Qt::black);
        p.drawText(QRectF(box.left() + sample + 8, y - rowHeight / 2, textWidth + 2, rowHeight),
                   Qt::AlignVCenter | Qt::AlignLeft, names[row]);
    }
}
