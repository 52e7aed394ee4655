// File removal with the Windows call, as the login file uses it.

#include <fstream>
#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "shared/platform/files.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo::test {
namespace {

TEST(WindowsFiles, RemovesAFileAndCountsAMissingOneAsRemoved) {
    ScratchDir dir;
    const std::string path = dir.write("login", "demo\n");
    EXPECT_TRUE(platform::remove_file(path));
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(platform::remove_file(path));
}

TEST(WindowsFiles, AReadOnlyFileCannotBeRemoved) {
    ScratchDir dir;
    const std::string path = dir.write("login", "demo\n");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(platform::remove_file(path));
    EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsFiles, WritesANewFileOnly) {
    ScratchDir dir;
    const std::string path = dir.file("key");
    EXPECT_TRUE(platform::write_new_file(path, "secret", true));
    EXPECT_EQ(read_file(path), "secret");
    EXPECT_FALSE(platform::write_new_file(path, "other", true));
    EXPECT_EQ(read_file(path), "secret");
}

} // namespace
} // namespace ravo::test
