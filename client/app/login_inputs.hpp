#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "client/app/options.hpp"
#include "shared/platform/line_output.hpp"

namespace ravo {

// An account join token is a login that begins with these bytes exactly.
inline constexpr std::string_view join_token_prefix = "ravo:";

// The longest launcher login record, and the largest login file, in bytes.
inline constexpr std::size_t max_login_bytes = 4096;

bool is_join_token(std::string_view login);

// --login value: join tokens never come from the command line.
void check_login_option(std::string_view login);

// After parsing: --login-stdin is the only login input and needs a joining
// client ("choose one gameplay login input and a joining client").
void check_login_inputs(const Options& options);

// After parsing, with --login-stdin: plain TCP without a pin or CA only to
// 127.0.0.1 or ::1.
void check_login_loopback(const Options& options);

// Reads the launcher login record (the first line) from `in` and returns it;
// only that line is consumed. Raises "invalid launcher login record" or
// "missing launcher login record".
std::string read_login_record(std::FILE* in);

// Refuses an interactive terminal on standard input, then stores the record
// read from standard input in options.login.
void read_login_record(Options& options);

// Returns the first line of the login file at `path` and deletes the file
// once it has been examined as a regular file, whatever the outcome. A
// failed deletion writes the warning line to `warnings` and goes on.
std::string read_login_file(const std::string& path, LineOutput& warnings);

// --login-file: refuses it together with --login, otherwise reads it (and
// deletes it) into options.login. Warnings go to standard error.
void apply_login_file(Options& options);

// A join token is only sent over TLS verified by a pin or a CA.
void check_join_token_tls(const Options& options);

} // namespace ravo
