#pragma once

namespace ravo::view {

// The whole program: returns its exit status (0 done, 1 failure, 2 a
// command line that cannot be used).
int view_main(int argc, char** argv);

} // namespace ravo::view
