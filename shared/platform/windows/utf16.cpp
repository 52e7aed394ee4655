/*
 * Converts text between UTF-8 and UTF-16 in two passes: the first call measures the result, the
 * second fills a string of that size.
 */
#include "shared/platform/windows/utf16.hpp"

#include <climits>
#include <stdexcept>

#include <windows.h>

namespace ravo::platform {
namespace {

int checked_size(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX)) {
        throw std::length_error("text too long to convert");
    }
    return static_cast<int>(size);
}

} // namespace

std::wstring utf16_from_utf8(std::string_view utf8) {
    // The Windows conversion treats a zero length as an error, so empty text returns early.
    if (utf8.empty()) {
        return {};
    }
    const int size = checked_size(utf8.size());
    // Passing the length explicitly means no terminator is needed or counted. The two bytes of "é"
    // give a length of 1.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring utf16(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, utf16.data(), length);
    return utf16;
}

std::string utf8_from_utf16(std::wstring_view utf16) {
    if (utf16.empty()) {
        return {};
    }
    const int size = checked_size(utf16.size());
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

// Starts at 1 to skip the program's name, so an argc of 0 or 1 gives an empty list.
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(utf8_from_utf16(argv[i]));
    }
    return arguments;
}

} // namespace ravo::platform
