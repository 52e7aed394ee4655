// The geometry of the terminal map and what its keys do, without a terminal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view/terminal/heading_glyph.hpp"
#include "view/map/label_space.hpp"
#include "view/map/scale_step.hpp"
#include "view/terminal/view_controls.hpp"
#include "view/map/viewport.hpp"

namespace ravo::view {
namespace {

TEST(Viewport, FittingPutsTheExtentInsideTheMapAroundItsCentre) {
    Viewport view;
    view.resize(88, 40);
    Extent extent;
    extent.add(-40, -20);
    extent.add(40, 20);
    view.fit(extent);
    EXPECT_DOUBLE_EQ(view.centre_x(), 0);
    EXPECT_DOUBLE_EQ(view.centre_y(), 0);
    const Cell centre = view.cell_of(0, 0);
    // World (0, 0) is the centre of the extent and lands in the middle cell: half of 88 columns
    // and half of 40 rows.
    EXPECT_EQ(centre.col, 44);
    EXPECT_EQ(centre.row, 20);
    for (double x : {-40.0, 40.0}) {
        for (double y : {-20.0, 20.0}) {
            const Cell c = view.cell_of(x, y);
            EXPECT_TRUE(view.inside(c)) << x << "," << y;
            // Strict bounds: fitting leaves the outermost columns and rows free, so marks at the
            // extent's corners do not sit on the edge.
            EXPECT_GT(c.col, 0);
            EXPECT_LT(c.col, 87);
            EXPECT_GT(c.row, 0);
            EXPECT_LT(c.row, 39);
        }
    }
    // +y is up the screen, +x to the right; a row covers twice a column.
    EXPECT_LT(view.cell_of(0, 20).row, centre.row);
    EXPECT_GT(view.cell_of(40, 0).col, centre.col);
    // The same 20 units are measured up and to the right. Rows are doubled to compare with
    // columns, and the tolerance absorbs the rounding to whole cells.
    EXPECT_NEAR((view.cell_of(0, 0).row - view.cell_of(0, 20).row) * 2.0,
                view.cell_of(20, 0).col - view.cell_of(0, 0).col, 2.0);
}

TEST(Viewport, ZoomPanAndEmptyExtents) {
    Viewport view;
    view.resize(100, 40);
    view.fit(Extent{});
    EXPECT_DOUBLE_EQ(view.centre_x(), 0);
    // The scale is in world units per column, so zooming in lowers it. An empty extent has no size
    // to divide by the 100 columns; min_fit_span stands in for it.
    EXPECT_DOUBLE_EQ(view.scale(), Viewport::min_fit_span / 100);
    const double before = view.scale();
    view.zoom_in();
    EXPECT_LT(view.scale(), before);
    view.zoom_out();
    EXPECT_DOUBLE_EQ(view.scale(), before);
    view.pan(1, 0);
    // One pan step is a quarter of the map: 25 of 100 columns here, 10 of 40 rows below, where the
    // factor 2 is the height of a row in columns.
    EXPECT_DOUBLE_EQ(view.centre_x(), 25 * before);
    view.pan(0, -1);
    EXPECT_DOUBLE_EQ(view.centre_y(), -10 * before * 2);
    for (int i = 0; i < 100; ++i) {
        view.zoom_in();
    }
    EXPECT_DOUBLE_EQ(view.scale(), Viewport::min_scale);
}

TEST(ScaleStep, RoundsUpToOneTwoOrFiveTimesAPowerOfTen) {
    // Exact steps such as 1, 2 and 20 stay as they are; above 5 the result carries into the next
    // power of ten, as 7 to 10 and 999 to 1000.
    const std::pair<double, double> cases[] = {{0.3, 0.5}, {1, 1}, {1.2, 2}, {2, 2},   {3, 5},
                                               {7, 10},    {20, 20}, {21, 50}, {999, 1000}};
    for (const auto& [in, out] : cases) {
        EXPECT_DOUBLE_EQ(scale_step(in), out) << in;
    }
}

TEST(ScaleMarks, MultiplesOfTheStepWithinTheRangeAndNeverEndless) {
    // Both ends are inclusive: the first multiple of 20 from -25 up is -20 and the last up to 41
    // is 40. A range of the single point 0 still gets its mark.
    EXPECT_EQ(scale_marks(-25, 41, 20), (std::vector<double>{-20, 0, 20, 40}));
    EXPECT_EQ(scale_marks(0, 0, 5), (std::vector<double>{0}));
    EXPECT_TRUE(scale_marks(1, 2, 5).empty());
    EXPECT_EQ(scale_marks(0, 1000, 1, 10).size(), 10u);
    // Far out a step of 2 is lost in the precision of a double.
    EXPECT_EQ(scale_marks(1e30, 1e30 + 1e16, 2).size(), 1u);
    EXPECT_TRUE(scale_marks(0, 1, 0).empty());
}

TEST(LabelSpace, ALabelTakesFreeCellsOnTheMapOnly) {
    LabelSpace space(20, 3);
    space.reserve({5, 1});
    EXPECT_TRUE(space.take({0, 0}, 4));     // cells 0-3 of row 0, and 4 stays free after it
    EXPECT_FALSE(space.take({3, 0}, 2));    // runs into the first label
    EXPECT_FALSE(space.take({4, 0}, 2));    // would touch it with no blank between
    // This succeeds only because the refused labels above reserved nothing: the one at column 4
    // would have covered column 5. Cell 4 is the blank between the two labels.
    EXPECT_TRUE(space.take({5, 0}, 3));
    EXPECT_FALSE(space.take({2, 1}, 3));    // the blank after it is a mark
    EXPECT_FALSE(space.take({1, 1}, 5));    // covers the mark
    EXPECT_FALSE(space.take({6, 1}, 3));    // the blank before it is a mark
    EXPECT_TRUE(space.take({7, 1}, 13));    // up to the right edge
    EXPECT_FALSE(space.take({15, 2}, 6));   // past the right edge
    EXPECT_FALSE(space.take({0, 3}, 1));    // below the map
    EXPECT_FALSE(space.take({-1, 2}, 3));
}

TEST(HeadingGlyph, PointsTheNearestOfFourWays) {
    // Headings run clockwise from up and change glyph around the diagonals, as 44 and 46 show.
    // Other turns wrap: 725 is two full turns and 5 degrees, so it points up.
    const std::pair<double, char> cases[] = {{0, '^'},    {44, '^'},  {46, '>'}, {90, '>'},
                                             {180, 'v'},  {-180, 'v'}, {-90, '<'}, {-10, '^'},
                                             {270, '<'}, {725, '^'}};
    for (const auto& [heading, glyph] : cases) {
        EXPECT_EQ(heading_glyph(heading), glyph) << heading;
    }
}

// The ids rise from 2 to 7, so the lines form one report round. Remote 4 has no name, to bring out
// the fallback label.
WorldMap sample_map() {
    WorldMap map;
    map.take_line(R"({"event":"local_pose","sample_ms":1,"world":1,"x":5,"y":6,"heading":90})");
    map.take_line(R"({"event":"remote","entity":2,"generation":1,"x":10,"y":0,"player_name":"bot-2","z":0,"frame":1,"heading":0})");
    map.take_line(R"({"event":"remote","entity":4,"generation":1,"x":-10,"y":3,"player_name":"","z":0,"frame":1,"heading":0})");
    map.take_line(R"({"event":"vehicle","entity":7,"spawn":"1","model_key":1,"controlled":false,"bound":true,"x":1,"y":2,"z":0,"heading":0,"pitch":0,"roll":0,"speed":3.25,"samples":1,"latest_tick":1,"render_tick":1})");
    return map;
}

TEST(ViewControls, FollowingCyclesThroughRemotesAndVehiclesAndCentresTheView) {
    const WorldMap map = sample_map();
    ViewControls controls;
    Viewport view;
    view.resize(80, 30);
    EXPECT_TRUE(controls.auto_fit());
    EXPECT_EQ(controls.follow_label(map), "off");

    controls.follow_next(map, 1);
    EXPECT_EQ(controls.follow_label(map), "bot-2");
    controls.follow_next(map, 1);
    EXPECT_EQ(controls.follow_label(map), "#4");
    controls.follow_next(map, 1);
    EXPECT_EQ(controls.follow_label(map), "vehicle 7");
    // follow_next only picks the entity; the view moves to it in update.
    controls.update(view, map);
    EXPECT_DOUBLE_EQ(view.centre_x(), 1);
    EXPECT_DOUBLE_EQ(view.centre_y(), 2);
    // From the last vehicle the cycle wraps to the first remote, and a step of -1 wraps back.
    controls.follow_next(map, 1);
    EXPECT_EQ(controls.followed_entity(), 2u);
    controls.follow_next(map, -1);
    EXPECT_EQ(controls.followed_entity(), 7u);

    controls.follow_local();
    controls.update(view, map);
    EXPECT_EQ(controls.follow_label(map), "you");
    EXPECT_DOUBLE_EQ(view.centre_x(), 5);
    EXPECT_DOUBLE_EQ(view.centre_y(), 6);

    // Panning leaves the entity behind; fitting brings the whole world back.
    controls.pan(view, 1, 0);
    EXPECT_EQ(controls.follow(), ViewControls::Follow::none);
    EXPECT_FALSE(controls.auto_fit());
    controls.fit();
    controls.update(view, map);
    // The middle of the whole extent: x runs from -10 to 10 across the remotes, y from 0 at remote
    // 2 to 6 at the local pose.
    EXPECT_DOUBLE_EQ(view.centre_x(), 0);
    EXPECT_DOUBLE_EQ(view.centre_y(), 3);
}

TEST(ViewControls, LabelsNameTheEntity) {
    const WorldMap map = sample_map();
    EXPECT_EQ(remote_label(2, map.remotes().at(2)), "bot-2");
    EXPECT_EQ(remote_label(4, map.remotes().at(4)), "#4");
    // 3.25 is exact in binary, so one decimal is a tie, and it goes to the even digit: 3.2, not
    // 3.3.
    EXPECT_EQ(vehicle_label(7, map.vehicles().at(7)), "#7 3.2");
    VehicleMark parked;
    EXPECT_EQ(vehicle_label(8, parked), "#8");
}

} // namespace
} // namespace ravo::view
