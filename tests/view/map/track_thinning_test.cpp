// Thinning a track to what the picture shows and its size bound allows.

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "view/map/track_thinning.hpp"

namespace ravo::view {
namespace {

std::vector<Pixel> line_of(std::size_t n, double step) {
    std::vector<Pixel> points;
    for (std::size_t i = 0; i < n; ++i) {
        points.push_back({static_cast<double>(i) * step, 0});
    }
    return points;
}

TEST(TrackThinning, CloseAndThinnedPointsKeepTheTracksEnds) {
    // Half-pixel steps: every other point goes, the final one stays.
    std::vector<Pixel> close = line_of(11, 0.3);
    drop_close_points(close, 0.5);
    ASSERT_FALSE(close.empty());
    EXPECT_DOUBLE_EQ(close.front().x, 0);
    EXPECT_DOUBLE_EQ(close.back().x, 3);
    EXPECT_EQ(close.size(), 6u);
    for (std::size_t i = 1; i + 1 < close.size(); ++i) {
        EXPECT_GE(close[i].x - close[i - 1].x, 0.5);
    }

    for (const std::size_t count : {1u, 2u, 7u, 1000u, 5000u}) {
        std::vector<Pixel> points = line_of(5000, 1);
        thin(points, count);
        ASSERT_EQ(points.size(), count);
        EXPECT_DOUBLE_EQ(points.back().x, 4999) << count;
        if (count > 1) {
            EXPECT_DOUBLE_EQ(points.front().x, 0) << count;
            // Evenly: no gap more than twice the mean.
            for (std::size_t i = 1; i < points.size(); ++i) {
                EXPECT_LE(points[i].x - points[i - 1].x, 2.0 * 4999 / static_cast<double>(count - 1)) << count;
            }
        }
    }
}

TEST(TrackThinning, ShortTracksKeepTheirPointsAndTheLongOnesShareTheRest) {
    const std::vector<std::vector<Pixel>> tracks = {line_of(10, 1), line_of(5000, 1), line_of(1, 1),
                                                    line_of(3000, 1)};
    EXPECT_EQ(point_shares(tracks, 100000), (std::vector<std::size_t>{10, 5000, 1, 3000}));
    const std::vector<std::size_t> shares = point_shares(tracks, 1011);
    EXPECT_EQ(shares, (std::vector<std::size_t>{10, 500, 1, 500}));
    // However small the budget, every track keeps a point.
    EXPECT_EQ(point_shares(tracks, 2), (std::vector<std::size_t>{1, 1, 1, 1}));
}

} // namespace
} // namespace ravo::view
