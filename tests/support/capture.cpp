#include "tests/support/capture.hpp"

#include <iostream>
#include <stdexcept>

namespace ravo::test {

CapturedOutput::CapturedOutput() : previous_(std::cout.rdbuf(captured_.rdbuf())) {}

CapturedOutput::~CapturedOutput() { std::cout.rdbuf(previous_); }

std::string output_of(const std::function<void()>& action) {
    CapturedOutput output;
    action();
    return output.text();
}

std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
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
