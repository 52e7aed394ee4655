#pragma once

// Which part of the world the terminal map shows: a centre and a scale,
// mapped onto a grid of character cells that are about twice as tall as
// they are wide. +y points up the screen, +x to the right.

#include "view/map/world_map.hpp"

namespace ravo::view {

struct Cell {
    int col = 0;
    int row = 0;
};

class Viewport {
public:
    // Scales outside these bounds (world units per column) are not offered.
    static constexpr double min_scale = 0.01;
    static constexpr double max_scale = 100000;
    // How much a zoom step changes the scale, and a pan step moves (in map
    // widths or heights).
    static constexpr double zoom_factor = 1.5;
    static constexpr double pan_fraction = 0.25;

    // The area of the map in cells.
    void resize(int cols, int rows);
    int cols() const { return cols_; }
    int rows() const { return rows_; }

    // Centres `extent` and scales it to fill the map with a margin; an empty
    // extent centres the origin, a point or a line gets at least
    // `min_fit_span` world units across.
    static constexpr double min_fit_span = 20;
    void fit(const Extent& extent);
    void zoom_in() { set_scale(scale_ / zoom_factor); }
    void zoom_out() { set_scale(scale_ * zoom_factor); }
    // Moves the view by a quarter of the map in the given direction
    // (-1, 0 or +1 on each axis; +1 is right / up).
    void pan(int right, int up);
    void centre_on(double x, double y);

    double centre_x() const { return centre_x_; }
    double centre_y() const { return centre_y_; }
    // World units per column; a row covers twice as much.
    double scale() const { return scale_; }

    // The cell showing world point (x, y); it may lie outside the map.
    Cell cell_of(double x, double y) const;
    bool inside(Cell c) const { return c.col >= 0 && c.col < cols_ && c.row >= 0 && c.row < rows_; }
    // The world coordinates of a cell's left edge and of a row's top edge.
    double x_of_col(int col) const;
    double y_of_row(int row) const;

private:
    void set_scale(double scale);

    int cols_ = 80;
    int rows_ = 24;
    double centre_x_ = 0;
    double centre_y_ = 0;
    double scale_ = 1;
};

} // namespace ravo::view
