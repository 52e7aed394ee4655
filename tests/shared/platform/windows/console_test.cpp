// The Windows console: the console-mode test of standard input, the
// console control handler (also ending a connect), binary standard streams.

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "shared/net/endpoint.hpp"
#include "shared/platform/console.hpp"
#include "shared/platform/signals.hpp"
#include "shared/platform/standard_streams.hpp"
#include "tests/support/full_listener.hpp"
#include "tests/support/wine_host.hpp"

namespace ravo::test {
namespace {

// Replaces the standard input handle for the life of the object.
class StandardInput {
public:
    explicit StandardInput(HANDLE replacement) : saved_(GetStdHandle(STD_INPUT_HANDLE)) {
        SetStdHandle(STD_INPUT_HANDLE, replacement);
    }
    ~StandardInput() { SetStdHandle(STD_INPUT_HANDLE, saved_); }
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;

private:
    HANDLE saved_;
};

TEST(WindowsConsole, RedirectedInputIsNotAConsole) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    {
        StandardInput pipe(read_end);
        EXPECT_FALSE(stdin_is_console());
    }
    CloseHandle(read_end);
    CloseHandle(write_end);

    HANDLE file = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    {
        StandardInput redirected(file);
        EXPECT_FALSE(stdin_is_console());
    }
    CloseHandle(file);
}

TEST(WindowsConsole, ConsoleInputIsAConsole) {
    // A console of its own, so that the test holds wherever it runs.
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    HANDLE console = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(console, INVALID_HANDLE_VALUE);
    DWORD mode = 0;
    if (running_under_wine() && GetConsoleMode(console, &mode) == 0) {
        CloseHandle(console);
        GTEST_SKIP() << "Wine without a terminal makes consoles without an input mode";
    }
    {
        StandardInput input(console);
        EXPECT_TRUE(stdin_is_console());
    }
    CloseHandle(console);
}

TEST(WindowsConsole, ControlHandlerOnlySetsTheStopFlag) {
    stop_requested.store(false);
    console_control_handler(CTRL_BREAK_EVENT);
    EXPECT_TRUE(stop_requested.load());
    stop_requested.store(false);
}

// An interrupt (Ctrl+C) sent to a console of the test's own reaches the
// installed handler on a thread of the system; the program goes on.
TEST(WindowsConsole, InterruptEventReachesTheHandler) {
    stop_requested.store(false);
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    install_console_control_handler();
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!stop_requested.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(stop_requested.load());
    stop_requested.store(false);
}

// Ctrl+C while a session's connect waits for a server that never answers
// ends the connect (null: stopped) instead of leaving the program stuck
// until the system gives up on the server.
TEST(WindowsConsole, InterruptEventEndsAConnectWithoutALimit) {
    stop_requested.store(false);
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    install_console_control_handler();
    FullListener listener;
    net::TransportOptions options;
    options.host = "127.0.0.1";
    auto endpoint = net::make_endpoint(options);
    std::thread interrupt([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    });
    std::unique_ptr<net::Connection> connection;
    std::string error;
    try {
        connection = endpoint->connect(listener.port());
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    interrupt.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(connection, nullptr);
    EXPECT_TRUE(stop_requested.load());
    stop_requested.store(false);
}

TEST(WindowsConsole, StandardStreamsAreBinary) {
    use_binary_standard_streams();
    // _setmode returns the mode it replaces.
    EXPECT_EQ(_setmode(_fileno(stdout), _O_BINARY), _O_BINARY);
    EXPECT_EQ(_setmode(_fileno(stdin), _O_BINARY), _O_BINARY);
}

} // namespace
} // namespace ravo::test
