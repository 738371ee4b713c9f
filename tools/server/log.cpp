/*
 * Formats a message, escapes it and hands it to stderr in one fwrite, behind a shared program
 * name.
 */
#include "log.hpp"

#include <cstdarg>
#include <cstdio>
#include <new>

namespace ocni_server {

namespace {
const char *g_name = "ocni";
const size_t kQuoted = 200;
}  // namespace

// Only the pointer is kept, so the string must outlive all logging.
void set_log_name(const char *name) { g_name = name; }

void log_line(const char *format, ...) noexcept try {
  va_list args, again;
  va_start(args, format);
  // The measuring vsnprintf uses up args, so the second pass needs its own copy.
  va_copy(again, args);
  int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  std::string line = std::string(g_name) + ": ";
  for (unsigned char c : text) {
    if (c == '\\') {
      line += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      // Holds four characters and the terminator: byte 0x1b becomes \x1b.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      line += c == '\n' ? "\\n" : c == '\r' ? "\\r" : hex;
    } else {
      line += static_cast<char>(c);
    }
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
} catch (const std::bad_alloc &) {
  std::fputs("out of memory for a log line\n", stderr);
}

std::string clipped(std::string_view text) {
  if (text.size() <= kQuoted) return std::string(text);
  // Backs off while the first dropped byte is a continuation byte: a three-byte character starting
  // at 199 moves end from 200 to 199.
  size_t end = kQuoted;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "...";
}

}  // namespace ocni_server
