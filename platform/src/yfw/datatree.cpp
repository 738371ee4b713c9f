/*
 * Builds, changes, searches and compares the in-memory data tree, whose nodes own their children
 * and values but only borrow their schema nodes. append_child and set_value do the linking and,
 * once a parent reaches kIndexFrom children, keep its index current: one map by schema node, one
 * by the hash of the key values. Lookups go through those maps when they exist and scan the
 * children otherwise. An index may also exist merely to remember current entries, without maps, so
 * its indexed flag is tested before the maps are touched.
 */
#include <libyang/libyang.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tree.hpp"

namespace yfw_impl {

namespace {

// The multiplication makes the result depend on order, so key values must be fed in the order of
// keys_of. Starting from 0 leaves just the hash of the first value, which is how a leaf-list
// member is hashed.
size_t combine(size_t h, std::string_view v) { return h * 1000003u ^ std::hash<std::string_view>()(v); }

// The hash of an entry's key values (of a leaf-list member's value), or
// false when one is missing.
bool entry_key(const yfw_datatree *entry, size_t *out) {
  if (kind_of(schema(entry)) == Kind::leaflist) {
    if (!(entry->flags & YFW_DT_VALUE_SET)) return false;
    *out = combine(0, entry->value);
    return true;
  }
  const auto &keys = keys_of(schema(entry));
  size_t h = 0;
  for (const lysc_node *k : keys) {
    const char *v = key_value(entry, k);
    if (!v) return false;
    h = combine(h, v);
  }
  *out = h;
  // Entries of a list without keys would all hash to 0 and look alike, so they count as having no
  // key.
  return !keys.empty();
}

// List entries are found by their keys, leaf-list members by their values.
bool is_keyed(const yfw_datatree *n) {
  Kind k = kind_of(schema(n));
  return k == Kind::list || k == Kind::leaflist;
}

// Gives nullptr while the parent has no maps yet; append_child indexes the older children when it
// builds them.
yfw_dt_index *key_index_of(const yfw_datatree *entry) {
  const yfw_datatree *p = entry ? entry->parent : nullptr;
  return p && p->index && p->index->indexed && is_keyed(entry) ? p->index : nullptr;
}

// Finds the entry by its stored hash and position, not by its present key values, so sibling_pos
// must not change while key_indexed is set.
void unindex_entry(yfw_dt_index *ix, yfw_datatree *entry) {
  if (!ix || !entry->key_indexed) return;
  entry->key_indexed = false;
  auto &list = ix->maps->by_keys[schema(entry)];
  auto slot = list.find(entry->key_hash);
  if (slot == list.end()) return;
  slot->second.erase(entry->sibling_pos);
  // children_distinct counts the slots as distinct keys, so an empty one must not stay behind.
  if (slot->second.empty()) list.erase(slot);
}

void index_entry(yfw_dt_index *ix, yfw_datatree *entry) {
  if (!ix) return;
  size_t key;
  bool complete = entry_key(entry, &key);
  if (complete && entry->key_indexed && entry->key_hash == key) return;  // where it is already
  unindex_entry(ix, entry);  // never twice, and never under keys it no longer has
  if (!complete) return;
  // Entries with equal hashes share a slot, and the position keeps them apart and in sibling
  // order.
  ix->maps->by_keys[schema(entry)][key].emplace(entry->sibling_pos, entry);
  entry->key_indexed = true;
  entry->key_hash = key;
}

}  // namespace
// The zeroed memory means no flags, value, children or index. Returns nullptr when memory runs
// out, where copy_node and append_child throw.
yfw_datatree *new_node(const lysc_node *s) {
  auto *n = static_cast<yfw_datatree *>(std::calloc(1, sizeof(yfw_datatree)));
  if (!n) return nullptr;
  n->schema = s;
  n->name = name_of(s);
  n->ns = ns_of(s);
  return n;
}

// Carries over the schema node and the value, not the operation or the value's namespace. The node
// is linked before its value is set, so the parent already owns it if set_value throws.
yfw_datatree *copy_node(const yfw_datatree *from, yfw_datatree *parent) {
  yfw_datatree *n = new_node(schema(from));
  if (!n) throw std::bad_alloc();
  append_child(parent, n);
  if (from->flags & YFW_DT_VALUE_SET) set_value(n, from->value);
  return n;
}

void copy_subtree(const yfw_datatree *from, yfw_datatree *parent) {
  yfw_datatree *n = copy_node(from, parent);
  for (uint32_t i = 0; i < from->child_count; ++i) copy_subtree(from->children[i], n);
}

// Does not unlink n: the parent's children array and index still point to it, so the caller must
// drop those too.
void free_subtree(yfw_datatree *n) {
  if (!n) return;
  for (uint32_t i = 0; i < n->child_count; ++i) free_subtree(n->children[i]);
  std::free(n->children);
  delete n->index;
  std::free(n->value);
  if (n->value_ns) named_free(n->value_ns);
  std::free(n);
}

// Takes ownership of child, which must not hang under another parent.
void append_child(yfw_datatree *parent, yfw_datatree *child) {
  if (parent->child_count == parent->child_capacity) {
    // Capacity goes 4, 8, 16 and so on, so appending many children costs few reallocations.
    uint32_t cap = parent->child_capacity ? parent->child_capacity * 2 : 4;
    void *p = std::realloc(parent->children, cap * sizeof(yfw_datatree *));
    if (!p) throw std::bad_alloc();
    parent->children = static_cast<yfw_datatree **>(p);
    parent->child_capacity = cap;
  }
  child->sibling_pos = parent->child_count;
  parent->children[parent->child_count++] = child;
  child->parent = parent;
  // A key with its value arrives: its entry may now be complete.
  if (is_key(schema(child)) && (child->flags & YFW_DT_VALUE_SET)) index_entry(key_index_of(parent), parent);
  if (parent->child_count < kIndexFrom) return;
  if (!parent->index) parent->index = new yfw_dt_index;
  yfw_dt_index &ix = *parent->index;
  if (!ix.indexed) {
    ix.indexed = true;
    ix.maps = std::make_unique<yfw_dt_index::Maps>();
    // Catches up on the children appended before the threshold; the newest is left out here
    // because the lines after this block add it.
    for (uint32_t i = 0; i + 1 < parent->child_count; ++i) {
      ix.maps->by_schema[schema(parent->children[i])].push_back(parent->children[i]);
      if (is_keyed(parent->children[i])) index_entry(&ix, parent->children[i]);
    }
  }
  ix.maps->by_schema[schema(child)].push_back(child);
  if (is_keyed(child)) index_entry(&ix, child);
}

// Hands the children to the caller, who must append or free them. The copy is made first, so a
// failed allocation leaves the parent intact. Clearing key_indexed matters: with it set,
// index_entry would take a child appended again for one already indexed and skip it. Remembered
// current entries are lost with the index.
std::vector<yfw_datatree *> take_children(yfw_datatree *parent) {
  std::vector<yfw_datatree *> out(parent->children, parent->children + parent->child_count);
  parent->child_count = 0;
  delete parent->index;
  parent->index = nullptr;
  for (yfw_datatree *c : out) {
    c->parent = nullptr;
    c->key_indexed = false;  // the index went with the parent's
  }
  return out;
}

// The third argument is a filter: the plain children array mixes schema nodes, while an indexed
// range holds one kind. The range points into the parent's own storage, so appending to that
// parent can invalidate it.
SameSchema children_of(const yfw_datatree *parent, const lysc_node *s) {
  if (!parent || !parent->child_count) return SameSchema(nullptr, nullptr, nullptr);
  if (parent->index && parent->index->indexed) {
    const auto &by_schema = parent->index->maps->by_schema;
    auto it = by_schema.find(s);
    if (it == by_schema.end()) return SameSchema(nullptr, nullptr, nullptr);
    return SameSchema(it->second.data(), it->second.data() + it->second.size(), nullptr);
  }
  return SameSchema(parent->children, parent->children + parent->child_count, s);
}

yfw_datatree *first_child(const yfw_datatree *parent, const lysc_node *s) {
  auto c = children_of(parent, s);
  return c.empty() ? nullptr : *c.begin();
}

yfw_datatree *last_child(const yfw_datatree *parent, const lysc_node *s) {
  if (!parent) return nullptr;
  if (parent->index && parent->index->indexed) {
    const auto &by_schema = parent->index->maps->by_schema;
    auto it = by_schema.find(s);
    return it == by_schema.end() || it->second.empty() ? nullptr : it->second.back();
  }
  for (uint32_t i = parent->child_count; i-- > 0;)
    if (parent->children[i]->schema == s) return parent->children[i];
  return nullptr;
}

yfw_datatree *child_named(const yfw_datatree *parent, std::string_view name) {
  if (!parent) return nullptr;
  if (parent->index && parent->index->indexed) {
    const lysc_node *s = schema_child(schema(parent), name);
    return s ? first_child(parent, s) : nullptr;
  }
  for (uint32_t i = 0; i < parent->child_count; ++i)
    if (parent->children[i]->name && name == parent->children[i]->name) return parent->children[i];
  return nullptr;
}

// Falls back to the last entry of the list when none was marked by set_current_entry.
yfw_datatree *current_entry(const yfw_datatree *parent, const lysc_node *list) {
  if (!parent) return nullptr;
  if (const yfw_dt_index *ix = parent->index) {
    if (ix->current.first == list) return ix->current.second;
    for (const auto &[s, e] : ix->more_current)
      if (s == list) return e;
  }
  return last_child(parent, list);
}

// Creates the index if need be but leaves indexed false, so lookups still scan. The first list
// marked uses the current slot, further lists go to more_current, and marking another entry of a
// list replaces the former one.
void set_current_entry(yfw_datatree *entry) {
  if (!entry || !entry->parent) return;
  yfw_datatree *parent = entry->parent;
  if (!parent->index) parent->index = new yfw_dt_index;
  yfw_dt_index &ix = *parent->index;
  if (!ix.current.first || ix.current.first == entry->schema) {
    ix.current = {schema(entry), entry};
    return;
  }
  for (auto &[s, e] : ix.more_current)
    if (s == entry->schema) {
      e = entry;
      return;
    }
  ix.more_current.emplace_back(schema(entry), entry);
}

// value must not be null. It is copied before the old one is freed, so it may be n's own value,
// and a failed allocation changes nothing.
void set_value(yfw_datatree *n, const char *value) {
  char *copy = strdup(value);
  if (!copy) throw std::bad_alloc();
  // A key's entry is found by its keys, a leaf-list member by its value: it
  // moves in its parent's key index.
  yfw_datatree *keyed = kind_of(schema(n)) == Kind::leaflist ? n : is_key(schema(n)) ? n->parent : nullptr;
  yfw_dt_index *ix = keyed ? key_index_of(keyed) : nullptr;
  if (ix) unindex_entry(ix, keyed);
  std::free(n->value);
  n->value = copy;
  n->flags |= YFW_DT_VALUE_SET;
  // Puts the entry back under its new hash, or leaves it out while another key has no value.
  if (ix) index_entry(ix, keyed);
}

// Returns the first entry whose leaves hold all the given values. match may name some of the keys
// or other leaves, but then the entries are scanned.
yfw_datatree *find_entry(const yfw_datatree *parent, const lysc_node *list, const std::vector<LeafValue> &match) {
  if (!parent || match.empty()) return nullptr;
  auto holds = [&](const yfw_datatree *e) {
    for (const auto &[leaf, value] : match) {
      const char *v = key_value(e, leaf);
      if (!v || !value || std::strcmp(v, value) != 0) return false;
    }
    return true;
  };
  // Exactly the list's keys, in any order: the key index answers.
  const auto &keys = keys_of(list);
  // Puts the values in schema order, as entry_key hashes them: for keys (a, b), a match of b=2,
  // a=1 becomes [1, 2].
  std::vector<const char *> ordered(keys.size(), nullptr);
  for (const auto &[leaf, value] : match)
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == leaf) ordered[i] = value;
  // A leaf given twice leaves another key's place null, so equal sizes alone do not prove that
  // every key is there.
  bool all_keys = match.size() == keys.size() && std::find(ordered.begin(), ordered.end(), nullptr) == ordered.end();
  if (all_keys && parent->index && parent->index->indexed) {
    size_t key = 0;
    for (const char *k : ordered) key = combine(key, k);
    const auto &by_keys = parent->index->maps->by_keys;
    auto l = by_keys.find(list);
    if (l == by_keys.end()) return nullptr;
    auto slot = l->second.find(key);
    if (slot == l->second.end()) return nullptr;
    // The first of the entries with these keys, in document order; others in
    // the slot only share the hash.
    for (const auto &[pos, entry] : slot->second)
      if (holds(entry)) return entry;
    return nullptr;
  }
  for (yfw_datatree *e : children_of(parent, list))
    if (holds(e)) return e;
  return nullptr;
}

// A leaf-list may hold a value more than once; last picks the final one in sibling order instead
// of the first.
yfw_datatree *find_member(const yfw_datatree *parent, const lysc_node *leaflist, const char *value, bool last) {
  if (!parent || !value) return nullptr;
  yfw_datatree *found = nullptr;
  auto holds = [&](const yfw_datatree *m) { return m->value && std::strcmp(m->value, value) == 0; };
  if (parent->index && parent->index->indexed) {
    const auto &by_keys = parent->index->maps->by_keys;
    auto l = by_keys.find(leaflist);
    if (l == by_keys.end()) return nullptr;
    auto slot = l->second.find(combine(0, value));
    if (slot == l->second.end()) return nullptr;
    for (const auto &[pos, member] : slot->second) {
      if (!holds(member)) continue;
      found = member;
      if (!last) break;
    }
    return found;
  }
  for (yfw_datatree *m : children_of(parent, leaflist)) {
    if (!holds(m)) continue;
    found = m;
    if (!last) break;
  }
  return found;
}

// The nearest operation wins, starting with n itself. *op is untouched when none is found, so a
// caller can preset a default.
bool explicit_operation(const yfw_datatree *n, uint32_t *op) {
  for (; n; n = n->parent) {
    if (n->flags & YFW_DT_OP_SET) {
      *op = n->operation;
      return true;
    }
  }
  return false;
}

// The flag is needed because operation 0 is a real one, merge, and a new node's field is 0 as
// well.
void set_operation(yfw_datatree *n, uint32_t op) {
  n->operation = op;
  n->flags |= YFW_DT_OP_SET;
}

// The pointer belongs to the key leaf and dies when that leaf gets a new value or is freed.
const char *key_value(const yfw_datatree *entry, const lysc_node *key) {
  yfw_datatree *k = first_child(entry, key);
  return (k && (k->flags & YFW_DT_VALUE_SET)) ? k->value : nullptr;
}

std::vector<std::string_view> schema_chain(const yfw_datatree *n) {
  std::vector<std::string_view> chain;
  for (; n && n->schema; n = n->parent) chain.emplace_back(n->name);
  return {chain.rbegin(), chain.rend()};
}

// XPath 1.0 literals have no escapes, so the text goes in whichever quote it does not contain:
// it's becomes "it's".
std::string quoted(std::string_view value) {
  bool single = value.find('\'') != std::string_view::npos, dbl = value.find('"') != std::string_view::npos;
  if (single && dbl) {
    // Neither quote can hold the text: it is spelled in pieces, concat('a', "'", 'b').
    std::string out = "concat(";
    for (size_t i = 0; i < value.size();) {
      size_t j = value.find('\'', i);
      if (j == i) {
        out += "\"'\", ";
        ++i;
        continue;
      }
      if (j == std::string_view::npos) j = value.size();
      out.push_back('\'');
      out.append(value.substr(i, j - i));
      out.append("', ");
      i = j;
    }
    // Drops the last comma and space. a'b"c gives the pieces 'a', "'" and 'b"c'; text with both
    // quotes always yields at least the two arguments concat needs.
    out.erase(out.size() - 2);
    return out + ")";
  }
  char q = single ? '"' : '\'';
  std::string out(1, q);
  out.append(value);
  out.push_back(q);
  return out;
}

// Keys without a value are left out, so the path of an incomplete entry may fit several entries.
// The root has no schema node and adds no step, so it gives "/" by itself.
std::string data_path(const yfw_datatree *n) {
  std::vector<const yfw_datatree *> chain;
  for (; n && n->schema; n = n->parent) chain.push_back(n);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const yfw_datatree *c = *it;
    out += '/';
    out += c->name;
    const lysc_node *s = schema(c);
    if (kind_of(s) == Kind::list) {
      for (const lysc_node *k : keys_of(s)) {
        const char *v = key_value(c, k);
        if (v) out += std::string("[") + name_of(k) + "=" + quoted(v) + "]";
      }
    } else if (kind_of(s) == Kind::leaflist && (c->flags & YFW_DT_VALUE_SET)) {
      out += "[.=" + quoted(c->value) + "]";
    }
  }
  return out.empty() ? "/" : out;
}

// Compares each pair, which is cheap only for few children; beyond kIndexFrom it gives up with
// false.
bool children_of_distinct_schemas(const yfw_datatree *n) {
  if (n->child_count > kIndexFrom) return false;
  for (uint32_t i = 1; i < n->child_count; ++i)
    for (uint32_t j = 0; j < i; ++j)
      if (n->children[i]->schema == n->children[j]->schema) return false;
  return true;
}

// True proves that no child stands twice; false only means it is not proven, and the caller must
// compare identities.
bool children_distinct(const yfw_datatree *n) {
  if (!n->index || !n->index->indexed) return children_of_distinct_schemas(n);
  const yfw_dt_index &ix = *n->index;
  for (const auto &[s, same] : ix.maps->by_schema) {
    if (same.size() < 2) continue;
    if (!is_keyed(same.front())) return false;
    // Entries without all their keys, and members without a value, are like
    // no other; the rest are distinct when each has a hash slot of its own.
    size_t keyed = 0;
    for (const yfw_datatree *c : same) keyed += c->key_indexed;
    auto slots = ix.maps->by_keys.find(s);
    // Three entries hashing to h1, h1 and h2 make 3 keyed but 2 slots. Different keys with the
    // same hash also end here.
    if ((slots == ix.maps->by_keys.end() ? 0 : slots->second.size()) != keyed) return false;
  }
  return true;
}

// Looks at the two nodes alone, not at their parents. An entry lacking a key value, or of a list
// without keys, equals nothing, not even itself.
bool same_node(const yfw_datatree *a, const yfw_datatree *b) {
  if (a->schema != b->schema) return false;
  switch (kind_of(schema(a))) {
    case Kind::list: {
      const auto &keys = keys_of(schema(a));
      for (const lysc_node *k : keys) {
        const char *va = key_value(a, k), *vb = key_value(b, k);
        if (!va || !vb || std::strcmp(va, vb) != 0) return false;
      }
      return !keys.empty();
    }
    case Kind::leaflist:
      return (a->flags & b->flags & YFW_DT_VALUE_SET) && std::strcmp(a->value, b->value) == 0;
    default:
      return true;
  }
}

// Siblings with equal non-empty results are the same node; "" means the node is like no other. The
// text starts with the bytes of the schema pointer, so it has meaning only within this process.
std::string sibling_identity(const yfw_datatree *n) {
  std::string id(reinterpret_cast<const char *>(&n->schema), sizeof n->schema);
  switch (kind_of(schema(n))) {
    case Kind::list:
      for (const lysc_node *k : keys_of(schema(n))) {
        const char *v = key_value(n, k);
        if (!v) return "";
        // Values are C strings and cannot hold a NUL, so keys (a, bc) and (ab, c) stay different.
        id.push_back('\0');
        id.append(v);
      }
      return keys_of(schema(n)).empty() ? "" : id;
    case Kind::leaflist:
      if (!(n->flags & YFW_DT_VALUE_SET)) return "";
      id.push_back('\0');
      return id.append(n->value);
    default:
      return id;
  }
}

}  // namespace yfw_impl
