/*
 * Maps world positions to terminal cells and back, from a centre, a scale and a grid size. fit
 * works with the current grid size, so call resize before it.
 */
#include "view/map/viewport.hpp"

#include <algorithm>
#include <cmath>

namespace ravo::view {

namespace {

// A row is about twice as tall as a column is wide.
constexpr double row_aspect = 2;
// Part of the map left free around a fitted extent, on each side.
constexpr double fit_margin = 0.08;

// The clamp comes before the cast because converting a double that an int cannot hold is
// undefined. NaN ends up at 1000000, outside any ordinary map.
int floor_int(double v) {
    if (!std::isfinite(v)) {
        return v < 0 ? -1000000 : 1000000;
    }
    return static_cast<int>(std::clamp(std::floor(v), -1e6, 1e6));
}

} // namespace

void Viewport::resize(int cols, int rows) {
    // At least one cell each way keeps the divisions in fit from dividing by zero.
    cols_ = std::max(cols, 1);
    rows_ = std::max(rows, 1);
}

void Viewport::fit(const Extent& extent) {
    if (extent.empty()) {
        centre_x_ = centre_y_ = 0;
        set_scale(min_fit_span / cols_);
        return;
    }
    centre_x_ = (extent.min_x + extent.max_x) / 2;
    centre_y_ = (extent.min_y + extent.max_y) / 2;
    const double width = std::max(extent.max_x - extent.min_x, min_fit_span);
    const double height = std::max(extent.max_y - extent.min_y, min_fit_span);
    const double usable = 1 - 2 * fit_margin;
    const double per_col = width / (cols_ * usable);
    const double per_row = height / (rows_ * usable);
    // An extent of 100 by 100 on 80 by 24 cells needs 1.49 units per column for its width but 2.48
    // for its height; the larger one shows both.
    set_scale(std::max(per_col, per_row / row_aspect));
}

void Viewport::pan(int right, int up) {
    centre_x_ += right * pan_fraction * cols_ * scale_;
    centre_y_ += up * pan_fraction * rows_ * scale_ * row_aspect;
}

void Viewport::centre_on(double x, double y) {
    if (std::isfinite(x) && std::isfinite(y)) {
        centre_x_ = x;
        centre_y_ = y;
    }
}

Cell Viewport::cell_of(double x, double y) const {
    return {floor_int((x - centre_x_) / scale_ + cols_ / 2.0),
            floor_int(rows_ / 2.0 - (y - centre_y_) / (scale_ * row_aspect))};
}

double Viewport::x_of_col(int col) const { return centre_x_ + (col - cols_ / 2.0) * scale_; }

double Viewport::y_of_row(int row) const {
    return centre_y_ + (rows_ / 2.0 - row) * scale_ * row_aspect;
}

void Viewport::set_scale(double scale) {
    // A scale that is not finite leaves the old one in place, since std::clamp would let NaN
    // through.
    if (std::isfinite(scale)) {
        scale_ = std::clamp(scale, min_scale, max_scale);
    }
}

} // namespace ravo::view
