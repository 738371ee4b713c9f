// Small helpers of the statements on the router database.
#pragma once

#include <sqlite3.h>

#include <string>

namespace router {

inline bool bind_text(sqlite3_stmt *s, int i, const std::string &text) {
  return sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

inline std::string column(sqlite3_stmt *s, int i) {
  const unsigned char *t = sqlite3_column_text(s, i);
  return t ? std::string(reinterpret_cast<const char *>(t), static_cast<size_t>(sqlite3_column_bytes(s, i)))
           : std::string();
}

// Resets a statement for its next use on every return.
struct Reset {
  sqlite3_stmt *s;
  ~Reset() {
    if (s) {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  }
};

}  // namespace router
