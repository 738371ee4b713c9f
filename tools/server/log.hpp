// Log lines of a server on standard error, one write per line.
#pragma once

#include <string>
#include <string_view>

namespace ocni_server {

// The program name that begins each line ("ocni-gnmid").
void set_log_name(const char *name);

// One line, its control characters escaped (what a client sent cannot
// start a line of its own).  Never throws.
void log_line(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));

// What a client sent, as a log line quotes it: at most its first 200
// characters (never cutting a UTF-8 character), then "...".
std::string clipped(std::string_view text);

}  // namespace ocni_server
