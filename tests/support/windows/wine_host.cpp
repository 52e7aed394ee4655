#include "tests/support/wine_host.hpp"

#include <windows.h>

namespace ravo::test {

// Wine's ntdll exports its version; Windows' does not.
bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace ravo::test
