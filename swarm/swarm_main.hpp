#pragma once

namespace ravo::swarm {

// The program ravo-swarm: a load test, or `merge FILE...`. Returns the exit
// status: 0 when every threshold held, 1 when one was breached, 2 after an
// error, whose message goes to standard error.
int swarm_main(int argc, char** argv);

} // namespace ravo::swarm
