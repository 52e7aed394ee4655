// The floor of the client's CPU measurement: a main loop that does nothing
// but what every turn of the session loop must do anyway (read the clock,
// look at the stop flag) and pause 1 ms. Runs for the given milliseconds.
//
//   sleep_floor MILLISECONDS

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shared/platform/clock.hpp"
#include "shared/platform/sleep.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: sleep_floor MILLISECONDS\n", stderr);
        return 1;
    }
    const std::uint64_t duration = std::strtoull(argv[1], nullptr, 10);
    static std::atomic<bool> stop{false};
    ravo::request_timer_resolution();
    const std::uint64_t start = ravo::now_ms();
    std::uint64_t turns = 0;
    while (!stop.load()) {
        if (ravo::now_ms() - start >= duration) break;
        ++turns;
        ravo::sleep_ms(1);
    }
    std::printf("{\"turns\":%llu}\n", static_cast<unsigned long long>(turns));
    return 0;
}
