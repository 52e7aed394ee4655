#pragma once

#include <string>

namespace ravo::tls {

// Every error waiting in the TLS library's queue of the calling thread, oldest
// first, each as the library's one-line text (at most 255 characters), joined
// by "; ". Empties the queue; empty when nothing is waiting.
std::string tls_error_text();

// Empties the calling thread's TLS error queue.
void clear_tls_errors();

} // namespace ravo::tls
