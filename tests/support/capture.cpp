#include "tests/support/capture.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <stdexcept>

namespace ravo::test {

CapturedOutput::CapturedOutput() : file_(std::tmpfile()), saved_(-1) {
    if (file_ == nullptr) throw std::runtime_error("cannot capture standard output");
    // What stdio holds belongs to the test's own output, not to the capture.
    std::fflush(stdout);
    saved_ = ::dup(1);
    if (saved_ < 0 || ::dup2(::fileno(file_), 1) < 0) {
        std::fclose(file_);
        throw std::runtime_error("cannot capture standard output");
    }
}

CapturedOutput::~CapturedOutput() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    std::fclose(file_);
}

std::string CapturedOutput::text() const {
    std::fflush(stdout);
    std::string text;
    char chunk[4096];
    // The descriptor's offset is where the next line goes; read with stdio
    // from `taken_` and leave the offset at the end again.
    std::fflush(file_);
    std::fseek(file_, taken_, SEEK_SET);
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file_);
        text.append(chunk, got);
        if (got < sizeof chunk) break;
    }
    std::fseek(file_, 0, SEEK_END);
    return text;
}

std::string output_of(const std::function<void()>& action) {
    CapturedOutput output;
    action();
    return output.text();
}

std::vector<std::string> CapturedOutput::take_lines() {
    const std::string text = this->text();
    taken_ += static_cast<long>(text.size());
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace ravo::test
