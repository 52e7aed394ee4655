// ravo-client carries no iostreams: with the C++ library linked in, their
// locale machinery alone would add some 400 KiB, nearly all of it resident.
// The program's own symbol table must name none of their types or objects.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ravo {
namespace {

TEST(StreamFreeClient, NoSymbolOfTheStreamLibrary) {
    const std::string command = "nm '" RAVO_BIN_DIR "/ravo-client' 2>/dev/null";
    std::FILE* listing = ::popen(command.c_str(), "r");
    ASSERT_NE(listing, nullptr);
    // Mangled names: std::basic_ostream, basic_istream, ios_base, the file
    // and string stream buffers, and std::cout, cin, cerr, clog.
    const std::vector<std::string> marks = {"basic_ostream", "basic_istream", "ios_base",
                                            "basic_filebuf", "basic_stringbuf", "St4cout",
                                            "St3cin", "St4cerr", "St4clog"};
    std::vector<std::string> found;
    std::size_t symbols = 0;
    char line[4096];
    // A program of this size has some tens of thousands of symbols.
    while (symbols < 1000000 && std::fgets(line, sizeof line, listing) != nullptr) {
        ++symbols;
        const std::string text(line);
        for (const std::string& mark : marks) {
            if (text.find(mark) != std::string::npos && found.size() < 20) found.push_back(text);
        }
    }
    const int status = ::pclose(listing);
    if (status != 0 && symbols == 0) GTEST_SKIP() << "nm is not available";
    EXPECT_GT(symbols, 100u);
    EXPECT_EQ(found, std::vector<std::string>{});
}

} // namespace
} // namespace ravo
