#pragma once

// The system's socket declarations, for the socket files of this folder and
// the address conversions they share.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
