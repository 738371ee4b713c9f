// The stand-in system database: items kept in byte order of their absolute
// paths; connections are roots.
#include "sysdb.h"

#include <regex.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "standin/input_file.hpp"
#include "standin/sysdb_standin.hpp"

struct sysdb_namelist {
  std::vector<std::string> names;
  std::vector<bool> dirs;
  size_t next = 0;
};

// Items of a data list: path relative to the root, data.
using DataItems = std::vector<std::pair<std::string, std::string>>;

struct sysdb_datalist_s {
  // Shared with the pattern index that answered the query: a list costs
  // nothing to hand out, and keeps what it was given when items change.
  std::shared_ptr<const DataItems> items;
  size_t next = 0;
  // A list a source answers is read on its first step: a caller that asks
  // only how many items match reads none of them.
  std::string root, suffix;
  bool pending = false;
};

namespace {

bool starts_with(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A pattern query compiled once, with the items it matches kept up to date
// as items change, so that asking again costs what it returns, not the store.
struct Pattern {
  regex_t re{};
  std::string root;
  std::string suffix;  // what every match ends with, when the pattern says (".*/rsi/vrf")
  std::shared_ptr<DataItems> matches = std::make_shared<DataItems>();
  Pattern() = default;
  Pattern(const Pattern &) = delete;
  Pattern &operator=(const Pattern &) = delete;
  ~Pattern() { regfree(&re); }
  bool match(const std::string &path) const {
    return starts_with(path, root) && regexec(&re, path.c_str() + root.size(), 0, nullptr, 0) == 0;
  }
  // The matches to change: copied first while a list handed out holds them.
  DataItems &writable() {
    if (matches.use_count() > 1) matches = std::make_shared<DataItems>(*matches);
    return *matches;
  }
};

// Patterns are few (the plug-in asks one); past this many the index starts
// afresh, so a caller with ever new patterns cannot grow it without bound.
constexpr size_t kMaxPatterns = 64;

struct Store {
  std::mutex mutex;
  std::map<std::string, std::string> items;
  std::vector<std::string> roots;  // handle n is roots[n - 1]
  size_t live_lists = 0;
  // By root and pattern text.
  std::unordered_map<std::string, std::unique_ptr<Pattern>> patterns;
  sysdb_standin::Source *source = nullptr;  // answers in place of items when set
};

Store &store() {
  static Store s;
  return s;
}

bool root_of(const Store &s, sysdb_connid_t conn, std::string *root) {
  if (conn == 0 || conn > s.roots.size()) return false;
  *root = s.roots[conn - 1];
  return true;
}

std::string as_dir(std::string p) {
  if (p.empty() || p.back() != '/') p.push_back('/');
  return p;
}

// The store answers the plug-in through C: an allocation that fails is a
// status, never an exception that would unwind through the caller.
template <class F>
status_code guarded(F &&work) noexcept {
  try {
    return work();
  } catch (...) {
    return SYSDB_ERR_NO_MEMORY;
  }
}

// f(path, value) for every item below prefix (ending with suffix, if one is
// given), from the source or the store's own items.
template <typename F>
void each_item(const Store &s, const std::string &prefix, const std::string &suffix, F &&f) {
  if (s.source) {
    (void)s.source->each(prefix, suffix, f);
    return;
  }
  for (auto it = s.items.lower_bound(prefix); it != s.items.end() && starts_with(it->first, prefix); ++it)
    f(it->first, it->second);
}

// The literal end of a pattern that begins with ".*" and has no other
// operator: every path it matches ends with it, which an index can find.
std::string literal_suffix(const char *pattern) {
  if (std::strncmp(pattern, ".*", 2) != 0) return "";
  std::string rest = pattern + 2;
  return rest.find_first_of(".[]()*+?{}|^$\\") == std::string::npos ? rest : "";
}

// The items of the store that a pattern matches, scanned afresh.
void rescan(const Store &s, Pattern *p) {
  DataItems &m = p->writable();
  m.clear();
  each_item(s, p->root, p->suffix, [&](const std::string &path, const std::string &value) {
    if (p->match(path)) m.emplace_back(path.substr(p->root.size()), value);
  });
}

// The compiled pattern of a query below root, made and filled on first use;
// nullptr for a pattern that does not compile.
Pattern *pattern_of(Store &s, const std::string &root, const char *pattern) {
  std::string key = root;
  key.push_back('\0');
  key += pattern;
  auto it = s.patterns.find(key);
  if (it != s.patterns.end()) return it->second.get();
  auto p = std::make_unique<Pattern>();
  // The whole path must match; POSIX matching does not recurse on long paths.
  if (regcomp(&p->re, ("^(" + std::string(pattern) + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    p->re = regex_t{};  // nothing to free
    return nullptr;
  }
  p->root = root;
  p->suffix = literal_suffix(pattern);
  rescan(s, p.get());
  if (s.patterns.size() >= kMaxPatterns) s.patterns.clear();
  return s.patterns.emplace(std::move(key), std::move(p)).first->second.get();
}

// An item set or erased: the patterns that match its path follow.
void track(Store &s, const std::string &path, const std::string *value) {
  for (auto &[key, p] : s.patterns) {
    if (!p->match(path)) continue;
    std::string rel = path.substr(p->root.size());
    DataItems &m = p->writable();
    auto at = std::lower_bound(m.begin(), m.end(), rel,
                               [](const auto &item, const std::string &r) { return item.first < r; });
    bool there = at != m.end() && at->first == rel;
    if (!value) {
      if (there) m.erase(at);
    } else if (there) {
      at->second = *value;
    } else {
      m.emplace(at, std::move(rel), *value);
    }
  }
}

void rescan_all(Store &s) {
  for (auto &[key, p] : s.patterns) rescan(s, p.get());
}

// A list handed out, which the store counts until it is freed.
template <class List>
status_code hand_out(Store &s, std::unique_ptr<List> l, List **out) {
  *out = l.release();
  ++s.live_lists;
  return 0;
}

// The items as a list handed out; none is handed out when there are no items.
status_code hand_out(Store &s, std::shared_ptr<const DataItems> items, uint32_t *count, sysdb_datalist_t **list) {
  if (count) *count = static_cast<uint32_t>(items->size());
  if (items->empty()) return SYSDB_ERR_NOT_FOUND;
  auto l = std::make_unique<sysdb_datalist_s>();
  l->items = std::move(items);
  return hand_out(s, std::move(l), list);
}

// A list freed: the store counts it no more.
template <class List>
void take_back(List *list) {
  if (!list) return;
  delete list;
  std::lock_guard<std::mutex> lock(store().mutex);
  --store().live_lists;
}

// A query on a connection: its argument and its out pointer checked (the
// answer cleared first), the store locked and the connection's root found,
// then work(store, root).  An unknown connection is SYSDB_ERR_BAD_CONN.
template <class Out, class F>
status_code on_connection(sysdb_connid_t conn, const char *arg, Out **out, F &&work) noexcept {
  return guarded([&]() -> status_code {
    if (!arg || !out) return SYSDB_ERR_BAD_ARG;
    *out = nullptr;
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string root;
    if (!root_of(s, conn, &root)) return SYSDB_ERR_BAD_CONN;
    return work(s, root);
  });
}

}  // namespace

extern "C" {

status_code _sysdb_bind(sysdb_connid_t *handle, const char *root, int /*mode*/) {
  return guarded([&]() -> status_code {
    if (!handle || !root || root[0] != '/') return SYSDB_ERR_BAD_ARG;
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.roots.push_back(as_dir(root));
    *handle = s.roots.size();
    return 0;
  });
}

status_code sysdb_datalist(sysdb_connid_t conn, const char *path, const char * /*filter*/, uint32_t *count,
                           sysdb_datalist_t **list, int /*flags*/) {
  return on_connection(conn, path, list, [&](Store &s, const std::string &root) -> status_code {
    std::string full = root + path;
    auto items = std::make_shared<DataItems>();
    each_item(s, full, "", [&](const std::string &p, const std::string &value) {
      items->emplace_back(p.substr(root.size()), value);
    });
    return hand_out(s, std::move(items), count, list);
  });
}

status_code sysdb_find_data(sysdb_connid_t conn, const char *pattern, const char * /*filter*/, uint32_t *count,
                            sysdb_datalist_t **list, int /*mode*/, int /*flags*/) {
  return on_connection(conn, pattern, list, [&](Store &s, const std::string &root) -> status_code {
    // From a source, a pattern that only names an end is counted by its
    // index and read when the list is walked.
    const std::string suffix = s.source ? literal_suffix(pattern) : std::string();
    if (!suffix.empty()) {
      size_t n = 0;
      if (!s.source->count(root, suffix, &n)) return SYSDB_ERR_BAD_CONN;
      if (count) *count = static_cast<uint32_t>(n);
      if (n == 0) return SYSDB_ERR_NOT_FOUND;
      auto l = std::make_unique<sysdb_datalist_s>();
      l->root = root;
      l->suffix = suffix;
      l->pending = true;
      return hand_out(s, std::move(l), list);
    }
    Pattern *p = pattern_of(s, root, pattern);
    if (!p) return SYSDB_ERR_BAD_ARG;
    return hand_out(s, p->matches, count, list);
  });
}

status_code sysdb_datalist_start(sysdb_datalist_t *list) {
  if (!list) return SYSDB_ERR_BAD_ARG;
  list->next = 0;
  return 0;
}

status_code sysdb_datalist_next(sysdb_datalist_t *list, const char **path, uint32_t *word, const char **data,
                                uint32_t * /*word2*/, uint32_t * /*word3*/) {
  if (!list || !path) return SYSDB_ERR_BAD_ARG;
  *path = nullptr;
  if (data) *data = nullptr;
  if (list->pending) {
    list->pending = false;
    status_code st = guarded([&]() -> status_code {
      Store &s = store();
      std::lock_guard<std::mutex> lock(s.mutex);
      auto items = std::make_shared<DataItems>();
      if (s.source)
        (void)s.source->each(list->root, list->suffix, [&](const std::string &p, const std::string &value) {
          items->emplace_back(p.substr(list->root.size()), value);
        });
      list->items = std::move(items);
      return 0;
    });
    if (st) return st;
  }
  if (!list->items || list->next >= list->items->size()) return 0;
  const auto &item = (*list->items)[list->next++];
  *path = item.first.c_str();
  if (data) *data = item.second.c_str();
  if (word) *word = static_cast<uint32_t>(item.second.size());
  return 0;
}

void sysdb_datalist_free(sysdb_datalist_t *list) { take_back(list); }

status_code sysdb_list(sysdb_connid_t conn, const char *path, const char * /*filter*/, uint32_t *count,
                       sysdb_namelist_t **list, int /*flags*/) {
  return on_connection(conn, path, list, [&](Store &s, const std::string &root) -> status_code {
    std::string dir = as_dir(root + path);
    auto l = std::make_unique<sysdb_namelist>();
    // Each name once: after a directory the walk goes on past everything below it.
    std::string from = dir, at, value;
    bool after = false;
    for (;;) {
      if (s.source) {
        if (!s.source->first(from, after, dir, &at, &value)) break;
      } else {
        auto it = after ? s.items.upper_bound(from) : s.items.lower_bound(from);
        if (it == s.items.end() || !starts_with(it->first, dir)) break;
        at = it->first;
      }
      std::string rest = at.substr(dir.size());
      size_t slash = rest.find('/');
      if (slash == std::string::npos) {
        l->names.push_back(rest);
        l->dirs.push_back(false);
        from = at;
        after = true;
        continue;
      }
      std::string name = rest.substr(0, slash + 1);
      l->names.push_back(name);
      l->dirs.push_back(true);
      // Every path below dir + name sorts before dir + name without its "/" and with "0" ('/' + 1).
      name.back() = '0';
      from = dir + name;
      after = false;
    }
    if (count) *count = static_cast<uint32_t>(l->names.size());
    if (l->names.empty()) return SYSDB_ERR_NOT_FOUND;
    return hand_out(s, std::move(l), list);
  });
}

status_code sysdb_list_next(sysdb_namelist_t *list, const char **name, uint32_t *word, int /*flags*/) {
  if (!list || !name) return SYSDB_ERR_BAD_ARG;
  *name = nullptr;
  if (list->next >= list->names.size()) return 0;
  size_t i = list->next++;
  *name = list->names[i].c_str();
  if (word) *word = list->dirs[i] ? 1 : 0;
  return 0;
}

void sysdb_list_free(sysdb_namelist_t *list) { take_back(list); }

status_code sysdb_item_get(sysdb_connid_t conn, const char *path, uint32_t * /*type*/, char **value, uint32_t *length,
                           int /*flags*/) {
  return on_connection(conn, path, value, [&](Store &s, const std::string &root) -> status_code {
    std::string found;
    if (s.source) {
      if (!s.source->get(root + path, &found)) return SYSDB_ERR_NOT_FOUND;
    } else {
      auto it = s.items.find(root + path);
      if (it == s.items.end()) return SYSDB_ERR_NOT_FOUND;
      found = it->second;
    }
    *value = strdup(found.c_str());
    if (!*value) return SYSDB_ERR_BAD_ARG;
    if (length) *length = static_cast<uint32_t>(found.size());
    return 0;
  });
}

}  // extern "C"

namespace sysdb_standin {

void clear() {  // bindings stay: connections outlive the items they read
  Store &s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.items.clear();
  rescan_all(s);
}

void set(const std::string &path, const std::string &value) {
  Store &s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.items[path] = value;
  track(s, path, &value);
}

void erase(const std::string &path) {
  Store &s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.items.erase(path)) track(s, path, nullptr);
}

bool load_text(const std::string &text, std::string *error) {
  try {
    std::map<std::string, std::string> loaded;
    std::string_view rest = text;
    for (int n = 1; !rest.empty(); ++n) {
      std::string_view line = standin::next_line(&rest);
      auto fail = [&](const std::string &what) {
        if (error) *error = "line " + std::to_string(n) + ": " + what;
        return false;
      };
      // The plug-in reads items as C strings: a NUL would cut a path or a value.
      if (line.find('\0') != std::string_view::npos) return fail("a NUL byte");
      size_t b = line.find_first_not_of(" \t\r");
      if (b == std::string_view::npos || line[b] == '#') continue;
      size_t e = line.find_first_of(" \t", b);
      std::string_view path = line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
      std::string_view value;
      if (e != std::string_view::npos) {
        size_t vb = line.find_first_not_of(" \t", e);
        if (vb != std::string_view::npos) value = line.substr(vb);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
          value.remove_suffix(1);
      }
      if (path[0] != '/' || path.back() == '/' || path.find("//") != std::string_view::npos)
        return fail("an item path is absolute and names an item: " + std::string(path));
      loaded.insert_or_assign(std::string(path), std::string(value));
    }
    // The loaded items win over the store's; the rest of the store moves over without a copy.
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    loaded.merge(s.items);
    s.items.swap(loaded);
    rescan_all(s);
    return true;
  } catch (const std::bad_alloc &) {
    if (error) *error = "out of memory";
    return false;
  }
}

bool load_file(const std::string &file, std::string *error) {
  std::string text, err;
  if (!standin::read_input_file(file, &text, &err)) {
    if (error) *error = err;
    return false;
  }
  if (!load_text(text, &err)) {
    if (error) *error = file + ": " + err;
    return false;
  }
  return true;
}

void use_source(Source *source) {
  Store &s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.source = source;
  s.patterns.clear();
}

size_t item_count() {
  std::lock_guard<std::mutex> lock(store().mutex);
  return store().items.size();
}

size_t live_lists() {
  std::lock_guard<std::mutex> lock(store().mutex);
  return store().live_lists;
}

}  // namespace sysdb_standin
