#include "client/app/entry.hpp"

int main(int argc, char** argv) {
    return ravo::client_main(argc, argv);
}
