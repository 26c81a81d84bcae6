#pragma once
// The display window's 3-D view, drawn with QPainter: an orthographic view of
// a box with its back wall, floor and a light yellow left wall, the axes
// easting (bottom), elevation (left) and northing (depth), the reference
// line, the smoothed path and the shot markers.

#include <QPointF>
#include <QPolygonF>
#include <QString>
#include <QWidget>

class QPainter;
#include <cstdint>
#include <optional>
#include <vector>

#include "core/geometry/plot_geometry.h"

class View3D : public QWidget {
    Q_OBJECT
public:
    explicit View3D(QWidget* parent = nullptr);

    struct Data {
        // Easting, northing, elevation; index i is shot i: these, or `places`
        // when set (the survey window's geometry, which outlives the view: a
        // million shots are not copied at each change).
        std::vector<velarn::Vec3> shots;
        const std::vector<velarn::Vec3>* places = nullptr;
        const std::vector<velarn::Vec3>& Shots() const { return places != nullptr ? *places : shots; }
        std::vector<uint8_t> outOfTolerance;
        // The shots worth a marker (MarkerCandidates); empty: every shot.
        std::vector<int32_t> candidates;
        std::vector<velarn::Vec3> path;
        velarn::ReferenceLine reference;  // at easting `position`, northing `position2`
        velarn::AxisScale easting, elevation, northing;
        bool automaticElevationIncrement = true;
        bool automaticNorthingIncrement = false;
    };

    void SetData(Data data);
    const Data& data() const { return data_; }
    // Changed in place (keeping the buffers of the last plot), then Refresh.
    Data& EditData() { return data_; }
    void Refresh();

    // A line shown instead of the box ("" for none).
    void SetEmptyText(const QString& text);
    void SetMarkersVisible(bool visible);
    bool MarkersVisible() const { return markersVisible_; }

    // The view's turn, tilt and zoom (degrees, degrees, per cent).
    int Rotation() const { return rotation_; }
    int Elevation() const { return elevation_; }
    int Zoom() const { return zoom_; }
    void SetView(int rotation, int elevation, int zoom);

    static constexpr int kDefaultRotation = 315;
    static constexpr int kDefaultElevation = 345;
    static constexpr int kDefaultZoom = 80;

    // Widget position of a point (easting, northing, elevation) for the
    // current size and view.
    QPointF Project(const velarn::Vec3& point) const;

    // The shot whose marker lies under `pos` (widget coordinates), the one
    // drawn last where markers overlap; -1 for none or with the markers hidden.
    int ShotAt(const QPointF& pos) const;

    // The shot picked in any window, ringed over everything else on the
    // screen (-1 for none); the printout leaves it out.
    void SetPicked(int shot);
    int Picked() const { return picked_; }
    // The ring's centre, when one is drawn.
    std::optional<QPointF> PickedPosition() const;

    QSize sizeHint() const override { return {420, 320}; }

    // How Paint draws: the screen's colours and widths, or the printout's
    // (every line 1 wide; without colour the walls are left unfilled and the
    // reference line and path turn black, the shot markers keep theirs).
    struct Style {
        bool printing = false;
        bool colour = true;
    };
    // Draws the view at its own size in widget coordinates; a painter on
    // another device may scale it (text keeps its size relative to the view).
    void Paint(QPainter& p, const Style& style) const;

    // A second survey's path drawn after the open survey's, in its own
    // colour, with a legend naming both. An empty path takes it away.
    struct Overlay {
        std::vector<velarn::Vec3> path;  // easting, northing, elevation
        QString name;                    // the second survey
        QString surveyName;              // the open survey
    };
    void SetOverlay(Overlay overlay);
    const Overlay& overlay() const { return overlay_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Frame;  // the projection for one size
    Frame MakeFrame() const;
    void PaintOverlay(QPainter& p, const Frame& f, const Style& style) const;
    Overlay overlay_;

    // The series in widget pixels, decimated to what the pixels can tell
    // apart; made again only when the data, the size or the view change,
    // not for every paint.
    struct Drawn {
        uint64_t generation = 0;
        QSize size;
        int rotation = 0, elevation = 0, zoom = 0;
        bool markers = false;
        std::vector<QPointF> shots;    // ordinary markers, centres
        std::vector<QPointF> flagged;  // every flagged shot, centres
        QPolygonF path;
    };
    const Drawn& Series(const Frame& f) const;

    Data data_;
    uint64_t generation_ = 1;  // counts the changes of data_
    mutable Drawn drawn_;
    bool markersVisible_ = true;
    int picked_ = -1;
    QString emptyText_;
    int rotation_ = kDefaultRotation;
    int elevation_ = kDefaultElevation;
    int zoom_ = kDefaultZoom;
};
