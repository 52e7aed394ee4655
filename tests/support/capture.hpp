#pragma once

// Capturing what the code under test writes to standard output.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace ravo::test {

// Sends standard output (descriptor 1, where the client's event lines go)
// into a temporary file for the lifetime of the object, and gives back what
// was written there.
class CapturedOutput {
public:
    CapturedOutput();
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Everything written since the capture began or the last take_lines.
    std::string text() const;
    // The lines written since the last call, without their line feeds.
    std::vector<std::string> take_lines();

private:
    std::FILE* file_;
    int saved_;
    long taken_ = 0;  // bytes of the file already handed out
};

// Everything `action` writes to standard output.
std::string output_of(const std::function<void()>& action);

} // namespace ravo::test
