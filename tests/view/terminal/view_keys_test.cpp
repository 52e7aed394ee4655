/*
 * Checks which keys the terminal map acts on and the two texts that describe them. One test passes
 * keys through key_action and compares the resulting action. The other compares key_help and
 * panel_key_rows word for word, so a changed binding has to be carried into both.
 */
#include "view/terminal/view_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravo::view {
namespace {

// The help and the panel name the keys the loop acts on, from one table:
// every key they name does what they say.
TEST(ViewKeys, EveryNamedKeyActs) {
    const std::vector<std::pair<int, KeyAction>> named = {
        {'q', KeyAction::quit},          {'+', KeyAction::zoom_in},
        {'-', KeyAction::zoom_out},      {'h', KeyAction::pan_left},
        {'l', KeyAction::pan_right},     {'k', KeyAction::pan_up},
        {'j', KeyAction::pan_down},      {'f', KeyAction::fit},
        {'y', KeyAction::follow_you},    {'n', KeyAction::follow_next},
        {'N', KeyAction::follow_previous}, {'0', KeyAction::stop_following},
        {' ', KeyAction::pause},
    };
    // The cast makes a failure name the key itself: as an int, 'q' would print as 113.
    for (const auto& [key, action] : named) {
        EXPECT_EQ(key_action(key), action) << static_cast<char>(key);
    }
    // A key without an action gives a result that tests false, and so does 0.
    EXPECT_FALSE(key_action('x'));
    EXPECT_FALSE(key_action(0));
}

TEST(ViewKeys, HelpAndPanelText) {
    EXPECT_EQ(key_help(),
              "Keys: q quit, + - zoom, arrows or h j k l pan, f fit, y follow you,\n"
              "n N follow the next or previous entity, 0 stop following, space pause.\n");
    // The vectors compare whole, so the number, order and spacing of the rows count too.
    EXPECT_EQ(panel_key_rows(), (std::vector<std::string>{
                                    "q quit      space pause",
                                    "+ - zoom    arrows hjkl pan",
                                    "f fit       y follow you",
                                    "n N follow next/previous",
                                    "0 stop following",
                                }));
}

} // namespace
} // namespace ravo::view
