// File removal with the Windows call, as the login file uses it.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "shared/platform/files.hpp"
#include "tests/support/test_certs.hpp"
#include "tests/support/windows/unicode_folder.hpp"

namespace ravo::test {
namespace {

TEST(WindowsFiles, RemovesAFileAndCountsAMissingOneAsRemoved) {
    ScratchDir dir;
    const std::string path = dir.write("login", "demo\n");
    EXPECT_TRUE(platform::remove_file(path));
    // Asking Windows directly checks the removal without relying on the platform functions under
    // test.
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(platform::remove_file(path));
}

TEST(WindowsFiles, AReadOnlyFileCannotBeRemoved) {
    ScratchDir dir;
    const std::string path = dir.write("login", "demo\n");
    // Windows refuses to delete a file with the read-only attribute, which gives a failure that
    // does not depend on the rights of the account running the test.
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(platform::remove_file(path));
    EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    // With the attribute cleared, the file can be deleted again once the test is over.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsFiles, WritesANewFileOnly) {
    ScratchDir dir;
    const std::string path = dir.file("key");
    EXPECT_TRUE(platform::write_new_file(path, "secret", true));
    EXPECT_EQ(read_file(path), "secret");
    // A second write to the same name has to fail and leave the first contents alone; "secret" is
    // read back afterwards to show that nothing was truncated or replaced.
    EXPECT_FALSE(platform::write_new_file(path, "other", true));
    EXPECT_EQ(read_file(path), "secret");
}

// Names come in UTF-8 and reach the file of that name, whatever letters it
// holds: the folder's name has letters of no single ANSI code page.
TEST(WindowsFiles, NamesInUtf8ReachTheFilesOfThatName) {
    UnicodeFolder folder;
    const std::string created = folder.utf8(L"cl\u00e9");
    ASSERT_TRUE(platform::write_new_file(created, "secret", true));
    // The wide call takes the name as UTF-16, so it finds the file only if the UTF-8 name was
    // converted correctly. A name passed through an ANSI code page would have created a file under
    // another name.
    EXPECT_NE(GetFileAttributesW(folder.native(L"cl\u00e9").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(platform::file_path(created), folder.native(L"cl\u00e9"));

    std::FILE* file = platform::open_for_reading(created);
    ASSERT_NE(file, nullptr);
    // Sixteen zeroed bytes leave room beyond the six expected, so a longer file would be noticed
    // and the text built from the array below ends at a zero.
    char bytes[16] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file), 6u);
    std::fclose(file);
    EXPECT_EQ(std::string(bytes), "secret");

    EXPECT_TRUE(platform::remove_file(created));
    EXPECT_EQ(GetFileAttributesW(folder.native(L"cl\u00e9").c_str()), INVALID_FILE_ATTRIBUTES);

    EXPECT_TRUE(platform::make_private_directory(folder.utf8(L"\u03bb")));
    EXPECT_TRUE(std::filesystem::is_directory(folder.native(L"\u03bb")));
}

} // namespace
} // namespace ravo::test
