#pragma once
// A station's position covariance and the forms it is shown in: the
// north-east-vertical matrix, the same in the high side, lateral and along-
// hole frame, the horizontal error ellipse and the vertical sigma.

namespace velarn {

// North, east, vertical (down); in the square of a length.
struct NevCovariance {
    double nn = 0, ee = 0, vv = 0, ne = 0, nv = 0, ev = 0;

    NevCovariance& operator+=(const NevCovariance& o) {
        nn += o.nn;
        ee += o.ee;
        vv += o.vv;
        ne += o.ne;
        nv += o.nv;
        ev += o.ev;
        return *this;
    }
};

// High side, lateral (to the right looking down the hole), along hole.
struct HlaCovariance {
    double hh = 0, ll = 0, aa = 0, hl = 0, ha = 0, la = 0;
};

// The covariance in the frame of a station with `inclination` and
// `azimuth` (radians; the azimuth from the same north as the covariance's).
HlaCovariance ToHighSideLateralAlong(const NevCovariance& c, double inclination, double azimuth);

// The covariance in a frame whose north lies `angle` radians clockwise from
// the covariance's north (grid north at the grid convergence).
NevCovariance TurnNorth(const NevCovariance& c, double angle);

// Every element times `factor` (the square of a length unit's factor).
NevCovariance Scaled(const NevCovariance& c, double factor);

// The horizontal error ellipse at `k` sigma: its semi-axes, and the
// direction of the major axis in degrees clockwise from north, 0 up to 180
// (0 for a circle).
struct HorizontalEllipse {
    double semiMajor = 0;
    double semiMinor = 0;
    double majorAzimuth = 0;
};
HorizontalEllipse EllipseOf(const NevCovariance& c, double k);

// The vertical error at `k` sigma.
double VerticalSigma(const NevCovariance& c, double k);

}  // namespace velarn
