#pragma once

// Capturing what the code under test writes to standard output.

#include <functional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace ravo::test {

// Sends std::cout into a string for the lifetime of the object.
class CapturedOutput {
public:
    CapturedOutput();
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::string text() const { return captured_.str(); }
    // The lines written since the last call, without their line feeds.
    std::vector<std::string> take_lines();

private:
    std::ostringstream captured_;
    std::streambuf* previous_;
};

// Everything `action` writes to std::cout.
std::string output_of(const std::function<void()>& action);

} // namespace ravo::test
