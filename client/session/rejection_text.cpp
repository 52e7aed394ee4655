/*
 * Turns the "key=value;key=value" detail of a rejection into a sentence for the user.
 * rejection_text looks up the known keys through detail_value and joins the explanations it finds
 * with "; ".
 */
#include "client/session/rejection_text.hpp"

namespace ravo {

std::string_view detail_value(std::string_view detail, std::string_view key) {
    std::string pattern;
    pattern.reserve(key.size() + 1);
    pattern.append(key);
    pattern.push_back('=');
    // The '=' is part of the search, so a longer key that merely starts with this one does not
    // match.
    const std::size_t at = detail.find(pattern);
    if (at == std::string_view::npos) {
        return {};
    }
    if (at != 0 && detail[at - 1] != ';') {
        return {};
    }
    // In "host=b;allowed=c", key "allowed" is found at 7, so the value begins at 15 and, with no
    // later ';', runs to the end. The returned view points into detail and is valid only as long
    // as that text.
    const std::size_t begin = at + pattern.size();
    const std::size_t end = detail.find(';', begin);
    return detail.substr(begin, end == std::string_view::npos ? std::string_view::npos
                                                              : end - begin);
}

std::string rejection_text(std::string_view detail) {
    std::string result;
    const std::string_view missing = detail_value(detail, "missing");
    // A key with an empty value counts as absent.
    if (!missing.empty()) {
        result = "this server requires capabilities your client or game host does not provide: ";
        result.append(missing);
    }
    const std::string_view host = detail_value(detail, "host");
    if (!host.empty()) {
        const std::string_view allowed = detail_value(detail, "allowed");
        if (!result.empty()) {
            result.append("; ");
        }
        result.append("this server does not admit the '");
        result.append(host);
        result.append("' compatibility host (allowed: ");
        result.append(allowed);
        result.append(")");
    }
    if (result.empty()) {
        return std::string(detail);
    }
    return result;
}

} // namespace ravo
