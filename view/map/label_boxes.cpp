/*
 * Places names around marks by trying candidate boxes in a fixed order through take, which stores
 * the first that fits. The width comes from the caller, for which text_width gives an estimate.
 */
#include "view/map/label_boxes.hpp"

#include <algorithm>

#include "view/map/display_text.hpp"

namespace ravo::view {

bool LabelBoxes::take(const Box& box) {
    if (box.left < bounds_.left || box.right > bounds_.right || box.top < bounds_.top ||
        box.bottom > bounds_.bottom) {
        return false;
    }
    if (std::any_of(taken_.begin(), taken_.end(), [&](const Box& t) { return t.overlaps(box); })) {
        return false;
    }
    taken_.push_back(box);
    return true;
}

std::optional<NamePlace> LabelBoxes::place_name(double x, double y, double width) {
    constexpr double gap = 6, ascent = 10, descent = 3;
    for (const bool left : {false, true}) {
        for (const double baseline : {y - gap, y + gap + ascent}) {
            const double start = left ? x - gap - width : x + gap;
            // For a mark at (100, 50) and width 40, the first box spans 106 to 146 across and 34
            // to 47 down. A successful take stores the box, so the search must stop there.
            if (take({start, baseline - ascent, start + width, baseline + descent})) {
                return NamePlace{left ? x - gap : x + gap, baseline, left};
            }
        }
    }
    return std::nullopt;
}

// "Mia" gives 11.5 + 4.5 + 7.6 = 23.6. Characters are measured as given, so text drawn with
// placeholders must already contain them.
double text_width(std::string_view text) {
    double width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = next_code_point(text, at);
        if (c >= 0x1100) {
            width += 12;  // CJK and the like: a full em
        } else if (c >= 0x80) {
            width += 8.5;
        } else if (std::string_view("ijlt.,:;'|!()[] ").find(static_cast<char>(c)) != std::string_view::npos) {
            width += 4.5;
        } else if (std::string_view("mwMW@%").find(static_cast<char>(c)) != std::string_view::npos) {
            width += 11.5;
        } else if (c >= 'A' && c <= 'Z') {
            width += 8.5;
        } else {
            width += 7.6;
        }
    }
    return width;
}

} // namespace ravo::view
