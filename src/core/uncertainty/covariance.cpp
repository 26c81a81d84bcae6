/*
 * Turns a station's position covariance into other frames and into error figures at k sigma. The
 * functions share no state, and each off-diagonal element is stored once but stands for both of
 * its mirrored places in the matrix.
 */
#include "core/uncertainty/covariance.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velarn {

HlaCovariance ToHighSideLateralAlong(const NevCovariance& c, double inclination, double azimuth) {
    const double si = std::sin(inclination), ci = std::cos(inclination);
    const double sa = std::sin(azimuth), ca = std::cos(azimuth);
    // The frame's axes in NEV (Williamson A-28), and the products in the
    // order of the ISCWSA workbooks' TOTALS sheet.
    const double h[3] = {ci * ca, ci * sa, -si};
    const double l[3] = {-sa, ca, 0};
    const double a[3] = {si * ca, si * sa, ci};
    // The bilinear form x'Cy: one axis given twice yields its variance, two different axes their
    // covariance.
    auto form = [&c](const double* x, const double* y) {
        return x[0] * (c.nn * y[0] + c.ne * y[1] + c.nv * y[2]) +
               x[1] * (c.ne * y[0] + c.ee * y[1] + c.ev * y[2]) +
               x[2] * (c.nv * y[0] + c.ev * y[1] + c.vv * y[2]);
    };
    return {form(h, h), form(l, l), form(a, a), form(h, l), form(h, a), form(l, a)};
}

NevCovariance TurnNorth(const NevCovariance& c, double angle) {
    const double co = std::cos(angle), s = std::sin(angle);
    NevCovariance t;
    // A quarter turn shows the signs: co = 0 and s = 1 swap nn and ee, negate ne, and give nv = ev
    // and ev = -nv.
    t.nn = co * co * c.nn + 2 * co * s * c.ne + s * s * c.ee;
    t.ee = s * s * c.nn - 2 * co * s * c.ne + co * co * c.ee;
    t.ne = co * s * (c.ee - c.nn) + (co * co - s * s) * c.ne;
    t.vv = c.vv;
    t.nv = co * c.nv + s * c.ev;
    t.ev = co * c.ev - s * c.nv;
    return t;
}

NevCovariance Scaled(const NevCovariance& c, double factor) {
    return {c.nn * factor, c.ee * factor, c.vv * factor,
            c.ne * factor, c.nv * factor, c.ev * factor};
}

HorizontalEllipse EllipseOf(const NevCovariance& c, double k) {
    // mean + radius and mean - radius are the horizontal block's eigenvalues: nn = ee = 5 and ne =
    // 3 give 8 and 2, with the major axis at 45 degrees.
    const double mean = (c.nn + c.ee) / 2;
    const double radius = std::hypot((c.nn - c.ee) / 2, c.ne);
    HorizontalEllipse e;
    e.semiMajor = k * std::sqrt(std::max(mean + radius, 0.0));
    // Rounding can take a degenerate ellipse's minor variance below zero.
    e.semiMinor = k * std::sqrt(std::max(mean - radius, 0.0));
    if (radius > 0) {
        double degrees = 0.5 * std::atan2(2 * c.ne, c.nn - c.ee) * 180 / std::numbers::pi;
        if (degrees < 0) degrees += 180;
        e.majorAzimuth = degrees >= 180 ? degrees - 180 : degrees;
    }
    return e;
}

double VerticalSigma(const NevCovariance& c, double k) {
    return k * std::sqrt(std::max(c.vv, 0.0));
}

}  // namespace velarn
