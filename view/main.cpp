/*
 * Passes the arguments to view_main and returns its result as exit status.
 */
#include "view/view_entry.hpp"

int main(int argc, char** argv) {
    return ravo::view::view_main(argc, argv);
}
