// Control of the stand-in system database, for tests and tools.
#pragma once

#include <cstddef>
#include <functional>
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

// Where the items live when the store does not hold them itself: a database
// the router keeps.  Every query of the plug-in is then answered through it,
// item by item and range by range, never by a copy of the whole.
class Source {
 public:
  virtual ~Source() = default;
  // The value of the item at path; false when there is none.
  virtual bool get(const std::string &path, std::string *value) = 0;
  // The first item at or after from (strictly after, with after set) whose
  // path starts with prefix; false when there is none.
  virtual bool first(const std::string &from, bool after, const std::string &prefix, std::string *path,
                     std::string *value) = 0;
  // f(path, value) for every item whose path starts with prefix, in path
  // order; with suffix, only those whose path also ends with it.
  virtual bool each(const std::string &prefix, const std::string &suffix,
                    const std::function<void(const std::string &, const std::string &)> &f) = 0;
  // How many items each(prefix, suffix, f) would hand to f.
  virtual bool count(const std::string &prefix, const std::string &suffix, size_t *n) = 0;
};
// The store answers from source from now on (nullptr: from its own items,
// which it keeps meanwhile), and forgets what it kept of earlier answers.
// The source is not owned.
void use_source(Source *source);
// Lists and data lists handed out and not yet released.
size_t live_lists();

}  // namespace sysdb_standin
