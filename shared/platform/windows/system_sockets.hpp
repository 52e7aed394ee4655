#pragma once

// The system's socket declarations, for the socket files of this folder and
// the address conversions they share. Windows Sockets comes before
// <windows.h>.

#include <winsock2.h>
#include <ws2tcpip.h>
