// How names and texts from the stream are shown: control characters as
// placeholders, texts cut to the cells they may take.

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "view/map/display_text.hpp"

namespace ravo::view {
namespace {

using namespace std::string_literals;

// No byte that a terminal would act on: no C0 control, no DEL, no C1
// control in UTF-8 (C2 80 to C2 9F), no lone byte of 0x80 or more that is
// not part of a sequence.
void expect_inert(const std::string& shown, const std::string& from) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto c = static_cast<unsigned char>(shown[i]);
        EXPECT_FALSE(c < 0x20 || c == 0x7f) << "byte " << i << " of the text shown for " << from;
        if (c == 0xc2 && i + 1 < shown.size()) {
            EXPECT_FALSE(static_cast<unsigned char>(shown[i + 1]) < 0xa0) << "C1 at " << i << " for " << from;
        }
    }
}

class CellText : public ::testing::Test {
protected:
    void SetUp() override {
        // The width of a character comes from the locale's character set.
        if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
            GTEST_SKIP() << "no C.UTF-8 locale";
        }
    }
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

TEST_F(CellText, ControlCharactersArePlaceholdersAndTheCellsAreCounted) {
    struct Case {
        std::string text;
        bool utf8;
        std::string shown;
        int cells;
    };
    const Case cases[] = {
        // A say text that would otherwise rearrange the panel.
        {"A\tB\rC\x1b[2JD\x08" "E", true, "A^IB^MC^[[2JD^HE", 16},
        {"nul\0x"s, true, "nul^@x", 6},
        {"\x1f\x7f", true, "^_^?", 4},
        {"\x0a\x0c\x0b", true, "^J^L^K", 6},
        // C1 controls: NEL, CSI, and the last of them.
        {"\xc2\x85|\xc2\x9b" "2J|\xc2\x9f", true, "M-^E|M-^[2J|M-^_", 16},
        {"\xc2\x9b", false, "M-^[", 4},
        // U+00A0 is no control: a no-break space of one cell.
        {"a\xc2\xa0" "b", true, "a\xc2\xa0" "b", 3},
        // Wide characters take two cells; without UTF-8 every character
        // outside ASCII is '?'.
        {"d\xc3\xa9j\xc3\xa0", true, "d\xc3\xa9j\xc3\xa0", 4},
        {"d\xc3\xa9j\xc3\xa0", false, "d?j?", 4},
        {"\xe6\x97\xa5\xe6\x9c\xac", true, "\xe6\x97\xa5\xe6\x9c\xac", 4},
        // A combining accent would join the cell before the text; after a
        // letter it takes no cell of its own.
        {"\xcc\x81x", true, "?x", 2},
        {"e\xcc\x81", true, "e\xcc\x81", 1},
        // Bytes that are not UTF-8.
        {"a\xff\xc3", true, "a??", 3},
    };
    for (const Case& c : cases) {
        const view::CellText shown = cell_text(c.text, 80, c.utf8);
        EXPECT_EQ(shown.bytes, c.shown) << c.text;
        EXPECT_EQ(shown.cells, c.cells) << c.text;
        EXPECT_FALSE(shown.cut) << c.text;
        expect_inert(shown.bytes, c.text);
    }
}

TEST_F(CellText, ATextThatDoesNotFitIsCutWithAnEllipsis) {
    struct Case {
        std::string text;
        int max_cells;
        bool utf8;
        std::string shown;
        int cells;
        bool cut;
    };
    const Case cases[] = {
        {"ok say hello from the map", 10, true, "ok say he\xe2\x80\xa6", 10, true},
        {"ok say hello from the map", 10, false, "ok say ...", 10, true},
        {"exactly", 7, true, "exactly", 7, false},
        {"exactly!", 7, true, "exactl\xe2\x80\xa6", 7, true},
        // A placeholder is never split.
        {"ab\tcd", 4, true, "ab\xe2\x80\xa6", 3, true},
        // Nor a wide character: the cut may leave a cell free.
        {"a\xe6\x97\xa5\xe6\x9c\xac", 4, true, "a\xe6\x97\xa5\xe2\x80\xa6", 4, true},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 4, true, "\xe6\x97\xa5\xe2\x80\xa6", 3, true},
        {"anything", 1, true, "\xe2\x80\xa6", 1, true},
        {"anything", 0, true, "", 0, false},
    };
    for (const Case& c : cases) {
        const view::CellText shown = cell_text(c.text, c.max_cells, c.utf8);
        EXPECT_EQ(shown.bytes, c.shown) << c.text << " in " << c.max_cells;
        EXPECT_EQ(shown.cells, c.cells) << c.text << " in " << c.max_cells;
        EXPECT_EQ(shown.cut, c.cut) << c.text << " in " << c.max_cells;
        EXPECT_LE(shown.cells, std::max(c.max_cells, 0));
    }
}

TEST(ShownText, PlaceholdersForEveryControlAndACutByCharacters) {
    for (int c = 0; c < 0x20; ++c) {
        const std::string shown = shown_text(std::string(1, static_cast<char>(c)));
        EXPECT_EQ(shown, "^"s + static_cast<char>(c + 0x40)) << c;
    }
    EXPECT_EQ(shown_text("\x7f"), "^?");
    for (int c = 0x80; c < 0xa0; ++c) {
        const std::string utf8 = {static_cast<char>(0xc2), static_cast<char>(c)};
        EXPECT_EQ(shown_text(utf8), "M-^"s + static_cast<char>(c - 0x80 + 0x40)) << c;
    }
    EXPECT_EQ(shown_text("bot-1 \xc3\xa9\xf0\x9f\x99\x82"), "bot-1 \xc3\xa9\xf0\x9f\x99\x82");

    EXPECT_EQ(shown_text("abcdef", 4), "abc\xe2\x80\xa6");
    EXPECT_EQ(shown_text("abcd", 4), "abcd");
    EXPECT_EQ(shown_text("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 4), "\xc3\xa9\xc3\xa9\xc3\xa9\xe2\x80\xa6");
    // A placeholder is never split.
    EXPECT_EQ(shown_text("a\tb", 3), "a\xe2\x80\xa6");
    EXPECT_EQ(shown_text("a\t", 3), "a^I");
}

} // namespace
} // namespace ravo::view
