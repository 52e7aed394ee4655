#pragma once

// A folder whose name holds letters of no single ANSI code page (Latin "é"
// and Greek "λ"), for the Windows tests of file names given in UTF-8.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "shared/platform/windows/utf16.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo::test {

class UnicodeFolder {
public:
    UnicodeFolder() : path_(scratch_.path() / L"donn\u00e9es-\u03bb") { std::filesystem::create_directory(path_); }

    // The system's (UTF-16) path of a file in the folder.
    std::filesystem::path native(std::wstring_view name) const { return path_ / name; }
    // The same path as UTF-8 text, as the command line gives it.
    std::string utf8(std::wstring_view name) const { return platform::utf8_from_utf16(native(name).wstring()); }
    // Writes a file through its UTF-16 name; returns the UTF-8 path.
    std::string write(std::wstring_view name, std::string_view content) const {
        std::ofstream(native(name), std::ios::binary) << content;
        return utf8(name);
    }

private:
    ScratchDir scratch_;
    std::filesystem::path path_;
};

} // namespace ravo::test
