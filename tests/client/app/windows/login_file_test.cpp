// The login file on Windows: removed with the system's call once examined,
// and a file that cannot be removed reported with the warning.

#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "client/app/command_line.hpp"
#include "client/app/login_inputs.hpp"
#include "client/app/options.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/test_certs.hpp"
#include "tests/support/windows/unicode_folder.hpp"

namespace ravo::test {
namespace {

bool exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(WindowsLoginFile, ReadThenRemoved) {
    ScratchDir dir;
    const std::string path = dir.write("login", "\xEF\xBB\xBF" "demo\r\n");
    StringOutput warnings;
    EXPECT_EQ(read_login_file(path, warnings), "demo");
    EXPECT_EQ(warnings.text(), "");
    EXPECT_FALSE(exists(path));
}

TEST(WindowsLoginFile, AFileThatCannotBeRemovedIsReadWithAWarning) {
    ScratchDir dir;
    const std::string path = dir.write("login", "demo\n");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    StringOutput warnings;
    EXPECT_EQ(read_login_file(path, warnings), "demo");
    EXPECT_EQ(warnings.text(), "warning: could not delete the login file\n");
    EXPECT_TRUE(exists(path));
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsLoginFile, AFileHeldOpenWithoutSharedDeletionIsKept) {
    ScratchDir dir;
    const std::string path = dir.write("login", "demo\n");
    HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    StringOutput warnings;
    EXPECT_EQ(read_login_file(path, warnings), "demo");
    EXPECT_EQ(warnings.text(), "warning: could not delete the login file\n");
    CloseHandle(held);
    EXPECT_TRUE(exists(path));
}

TEST(WindowsLoginFile, AnOversizedFileIsRemovedBeforeTheRefusal) {
    ScratchDir dir;
    const std::string path = dir.write("login", std::string(max_login_bytes + 1, 'a'));
    StringOutput warnings;
    EXPECT_EQ(error_of([&] { read_login_file(path, warnings); }), "--login-file: larger than 4 KiB");
    EXPECT_FALSE(exists(path));
}

// A login file and a commands file in a folder named with letters of no
// single ANSI code page, given by their UTF-8 names as the command line
// gives them.
TEST(WindowsLoginFile, FilesInAFolderNamedInAnyLettersAreRead) {
    UnicodeFolder folder;
    const std::string login = folder.write(L"login", "d\xC3\xA9mo\r\n");
    const std::string commands = folder.write(L"commands \u00e9", "who\r\nsay d\xC3\xA9\r\n");
    Options options = parse_command_line({"--login-file", login, "--commands-file", commands});
    EXPECT_EQ(options.commands, (std::vector<std::string>{"who", "say d\xC3\xA9"}));
    apply_login_file(options);
    EXPECT_EQ(options.login, "d\xC3\xA9mo");
    EXPECT_FALSE(std::filesystem::exists(folder.native(L"login")));
}

} // namespace
} // namespace ravo::test
