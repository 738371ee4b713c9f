// Control of the stand-in system database, for tests and tools.
#pragma once

#include <cstddef>
#include <string>

namespace sysdb_standin {

// Removes every item; connections stay bound.
void clear();
// Sets the item at an absolute path ("/cfg/gl/rsi/vrf/blue/ord_a/create").
void set(const std::string &path, const std::string &value);
void erase(const std::string &path);
// Loads items from text: one "path value" per line (the value is the rest
// of the line, possibly empty); blank lines and lines starting with '#' are
// skipped.  False with a message naming the line on a malformed line.
bool load_text(const std::string &text, std::string *error);
// Loads the items of a regular file of at most standin::kMaxInputBytes; a file
// that cannot be read whole is an error, never an empty store.
bool load_file(const std::string &file, std::string *error);
size_t item_count();
// Lists and data lists handed out and not yet released.
size_t live_lists();

}  // namespace sysdb_standin
