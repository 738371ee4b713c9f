/*
 * Splits path texts into components and follows the keyed ones through a data tree. A keyed text
 * goes through parse_keyed first; walk_keyed then matches each component against the schema before
 * the data, so a path the schema lacks and a node that is merely absent give different errors.
 * Names are views into the caller's text, which must outlive the components.
 */
#include "path.hpp"

#include <cstring>

namespace yfw_impl {

bool split_plain(std::string_view path, std::vector<std::string_view> *out) {
  out->clear();
  out->reserve(16);
  // One pass over the text.
  size_t begin = 0;
  // The end counts as one more '/', so the last name needs no code of its own: in "/a/b" the "a"
  // is pushed at i = 2 and the "b" at i = 4.
  for (size_t i = 0; i <= path.size(); ++i) {
    char c = i < path.size() ? path[i] : '/';
    if (c == '[' || c == ']') return false;
    if (c != '/') continue;
    if (i > begin) out->push_back(path.substr(begin, i - begin));
    begin = i + 1;
  }
  return true;
}

bool parse_keyed(std::string_view path, std::vector<Component> *out) {
  out->clear();
  size_t i = 0;
  const size_t n = path.size();
  while (i < n) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    Component c;
    size_t j = i;
    while (j < n && path[j] != '/' && path[j] != '[') ++j;
    c.name = path.substr(i, j - i);
    if (c.name.empty()) return false;
    while (j < n && path[j] == '[') {
      // This search can run past the predicate: "x[a]/b[c='1']" gives the key "a]/b[c", which the
      // bracket test below refuses.
      size_t eq = path.find('=', j);
      if (eq == std::string_view::npos) return false;
      std::string_view key = path.substr(j + 1, eq - j - 1);
      if (key.empty() || key.find_first_of("[]/'\" ") != std::string_view::npos) return false;
      size_t q = eq + 1;
      if (q >= n || (path[q] != '\'' && path[q] != '"')) return false;  // the value must be quoted
      // The value ends at the next quote of the kind that opened it, so it may hold '/', ']' or
      // the other quote, but not its own.
      size_t close = path.find(path[q], q + 1);
      if (close == std::string_view::npos || close + 1 >= n || path[close + 1] != ']') return false;
      c.keys.emplace_back(key, std::string(path.substr(q + 1, close - q - 1)));
      j = close + 2;
    }
    if (j < n && path[j] != '/') return false;
    out->push_back(std::move(c));
    i = j;
  }
  return true;
}

size_t parent_prefix(const yfw_datatree *parent, const std::vector<std::string_view> &names) {
  // The parent's depth, then its names from the bottom up against the path's: no copy of the chain.
  size_t depth = 0;
  for (const yfw_datatree *n = parent; n && n->schema; n = n->parent) ++depth;
  if (depth == 0 || names.size() < depth) return 0;
  // For a parent b below a and the names a, b, c, depth is 2: names[1] is held against b, then
  // names[0] against a.
  size_t i = depth;
  for (const yfw_datatree *n = parent; n && n->schema; n = n->parent)
    if (names[--i] != n->name) return 0;
  return depth;
}

status_code walk_keyed(yfw_datatree *start, const std::vector<Component> &comps, Walk mode, const char *ns,
                       yfw_datatree **out, bool *existed) {
  *out = nullptr;
  // Cleared at the first node made and not set again: what lies below a new node is new too, even
  // a key leaf made with its entry.
  bool was_there = true;
  yfw_datatree *cur = start;
  for (const Component &c : comps) {
    const lysc_node *s = schema_child(schema(cur), c.name);
    if (!s) return YFW_ERR_INVALID_PATH;
    if (mode == Walk::create && ns && *ns && std::strcmp(ns_of(s), ns) != 0) return YFW_ERR_INVALID_PATH;
    yfw_datatree *next = nullptr;
    switch (kind_of(s)) {
      case Kind::list: {
        std::vector<LeafValue> keys;
        for (const auto &[kname, kval] : c.keys) {
          const lysc_node *k = schema_child(s, kname);
          if (!k || !is_key(k)) return YFW_ERR_INVALID_PATH;
          keys.emplace_back(k, kval.c_str());
        }
        // Without keys, find_first takes the first entry and the other modes take what
        // current_entry gives.
        if (!keys.empty())
          next = find_entry(cur, s, keys);
        else
          next = mode == Walk::find_first ? first_child(cur, s) : current_entry(cur, s);
        if (!next && mode == Walk::create) {
          was_there = false;
          next = new_node(s);
          if (!next) return YFW_ERR_NO_MEMORY;
          append_child(cur, next);
          for (const auto &[k, v] : keys) {
            yfw_datatree *leaf = new_node(k);
            if (!leaf) return YFW_ERR_NO_MEMORY;
            append_child(next, leaf);
            set_value(leaf, v);
          }
        }
        // Found or new, the entry becomes the current one, so that a later step without keys can
        // mean it.
        if (next && mode == Walk::create) set_current_entry(next);
        break;
      }
      case Kind::leaflist: {
        // A leaf-list takes at most one predicate, and its key must be ".", as in [.='10'].
        if (c.keys.size() > 1 || (c.keys.size() == 1 && c.keys[0].first != ".")) return YFW_ERR_INVALID_PATH;
        next = c.keys.empty() ? first_child(cur, s) : find_member(cur, s, c.keys[0].second.c_str(), false);
        if (!next && mode == Walk::create) {
          was_there = false;
          next = new_node(s);
          if (!next) return YFW_ERR_NO_MEMORY;
          append_child(cur, next);
          if (!c.keys.empty()) set_value(next, c.keys[0].second.c_str());
        }
        break;
      }
      case Kind::container:
      case Kind::leaf:
        if (!c.keys.empty()) return YFW_ERR_INVALID_PATH;
        next = first_child(cur, s);
        if (!next && mode == Walk::create) {
          was_there = false;
          next = new_node(s);
          if (!next) return YFW_ERR_NO_MEMORY;
          append_child(cur, next);
        }
        break;
      case Kind::other:
        return YFW_ERR_INVALID_PATH;
    }
    // Only the find modes can arrive here with null, as create has made the node or returned by
    // now.
    if (!next) return YFW_ERR_NOT_FOUND;
    cur = next;
  }
  *out = cur;
  if (existed) *existed = was_there;
  return 0;
}

}  // namespace yfw_impl
