#include "client/app/entry.hpp"
#include "shared/platform/windows/utf16.hpp"

// Windows hands the program its command line in UTF-16 (wmain, linked with
// -municode); the program works in UTF-8. The narrow arguments of main
// would come in the ANSI code page, which holds few of the world's letters.
int wmain(int argc, wchar_t** argv) {
    return ravo::client_main(ravo::platform::utf8_arguments(argc, argv));
}
