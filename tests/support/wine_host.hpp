#pragma once

namespace ravo::test {

// True when a Windows test program runs under Wine rather than on Windows.
// A few socket outcomes differ there (a reset peer reads as an orderly
// close; a half-closed peer shows no hang-up): the tests of those say so
// and skip under Wine.
bool running_under_wine();

} // namespace ravo::test
