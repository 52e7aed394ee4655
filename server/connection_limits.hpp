#pragma once

// Kept at this path for main.cpp and server_options.*, which name it so;
// the header lives in server/ops/.
#include "server/ops/connection_limits.hpp"
