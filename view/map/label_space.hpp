#pragma once

// Which cells of the map are taken, so that a label never covers a mark or
// another label: a label that does not fit whole is left out.

#include <vector>

#include "view/map/viewport.hpp"

namespace ravo::view {

class LabelSpace {
public:
    LabelSpace(int cols, int rows);

    // A mark's cell: no label may cover it.
    void reserve(Cell cell);
    // Takes `length` cells from `start` along its row when all of them are
    // on the map and free, and the cells just before and after it too (so
    // that nothing runs into the label); returns whether it did.
    bool take(Cell start, int length);

private:
    bool free(int col, int row) const;

    int cols_;
    int rows_;
    std::vector<bool> taken_;
};

} // namespace ravo::view
