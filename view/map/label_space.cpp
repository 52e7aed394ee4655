/*
 * Keeps labels apart on a grid of character cells, stored row by row as one flag per cell; marks
 * and labels share the flags.
 */
#include "view/map/label_space.hpp"

#include <algorithm>

namespace ravo::view {

LabelSpace::LabelSpace(int cols, int rows)
    : cols_(std::max(cols, 0)), rows_(std::max(rows, 0)),
      taken_(static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_), false) {}

// Cells outside the grid are ignored.
void LabelSpace::reserve(Cell cell) {
    if (cell.col >= 0 && cell.col < cols_ && cell.row >= 0 && cell.row < rows_) {
        taken_[static_cast<std::size_t>(cell.row) * cols_ + cell.col] = true;
    }
}

// Does no range check: callers must pass a cell inside the grid.
bool LabelSpace::free(int col, int row) const {
    return !taken_[static_cast<std::size_t>(row) * cols_ + col];
}

bool LabelSpace::take(Cell start, int length) {
    if (length <= 0 || start.row < 0 || start.row >= rows_ || start.col < 0 ||
        start.col + length > cols_) {
        return false;
    }
    // The cells just before and after the label, where there are some,
    // must be free as well.
    const int end = std::min(start.col + length + 1, cols_);
    // In 10 columns, a label of 4 at column 3 checks columns 2 to 7 but takes only 3 to 6, so
    // neighbours may share one gap cell.
    for (int col = std::max(start.col - 1, 0); col < end; ++col) {
        if (!free(col, start.row)) {
            return false;
        }
    }
    for (int col = start.col; col < start.col + length; ++col) {
        reserve({col, start.row});
    }
    return true;
}

} // namespace ravo::view
