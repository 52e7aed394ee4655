#include <string>
#include <vector>

#include "client/app/entry.hpp"

// The arguments are bytes, taken as they are (UTF-8 in a UTF-8 locale).
int main(int argc, char** argv) {
    return ravo::client_main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
