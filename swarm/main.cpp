/*
 * Hands the command line to swarm_main and exits with its result.
 */
#include "swarm/swarm_main.hpp"

int main(int argc, char** argv) {
    return ravo::swarm::swarm_main(argc, argv);
}
