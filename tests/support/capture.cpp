#include "tests/support/capture.hpp"

#include <iostream>

namespace ravo::test {

CapturedOutput::CapturedOutput() : previous_(std::cout.rdbuf(captured_.rdbuf())) {}

CapturedOutput::~CapturedOutput() { std::cout.rdbuf(previous_); }

std::string output_of(const std::function<void()>& action) {
    CapturedOutput output;
    action();
    return output.text();
}

std::vector<std::string> CapturedOutput::take_lines() {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(captured_.str());
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    captured_.str("");
    return lines;
}

} // namespace ravo::test
