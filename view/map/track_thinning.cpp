/*
 * Cuts tracks down to what a picture needs, in three steps meant to run in order: drop points that
 * nearly coincide, split the point budget by the lengths that remain, then sample each track down
 * to its share.
 */
#include "view/map/track_thinning.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ravo::view {

void drop_close_points(std::vector<Pixel>& points, double min_step) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Pixel p = points[i];
        if (kept > 0 && std::hypot(p.x - points[kept - 1].x, p.y - points[kept - 1].y) < min_step) {
            if (i + 1 < points.size()) {
                continue;
            }
            // The final point takes the slot of its close neighbour, so a track that stands still
            // ends as its last point alone.
            --kept;
        }
        points[kept++] = p;
    }
    points.resize(kept);
}

std::vector<std::size_t> point_shares(const std::vector<std::vector<Pixel>>& tracks, std::size_t budget) {
    std::vector<std::size_t> order(tracks.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return tracks[a].size() < tracks[b].size(); });
    std::vector<std::size_t> shares(tracks.size());
    std::size_t left = budget;
    for (std::size_t k = 0; k < order.size(); ++k) {
        // With a budget of 10 and sizes 2, 9 and 9, the shortest takes 2 and the others get 4
        // each.
        const std::size_t fair = std::max<std::size_t>(left / (order.size() - k), 1);
        const std::size_t share = std::min(tracks[order[k]].size(), fair);
        shares[order[k]] = share;
        // The minimum of one point can overdraw the budget; std::min keeps the unsigned `left`
        // from wrapping.
        left -= std::min(left, share);
    }
    return shares;
}

void thin(std::vector<Pixel>& points, std::size_t count) {
    if (points.size() <= count) {
        return;
    }
    if (count <= 1) {
        points = {points.back()};
        return;
    }
    std::vector<Pixel> kept;
    kept.reserve(count);
    const std::size_t last = points.size() - 1;
    for (std::size_t i = 0; i < count; ++i) {
        // Five points out of nine take the indices 0, 2, 4, 6 and 8.
        kept.push_back(points[i * last / (count - 1)]);
    }
    points = std::move(kept);
}

} // namespace ravo::view
