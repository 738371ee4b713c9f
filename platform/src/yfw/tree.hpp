// Data-tree nodes of the stand-in framework: allocation, children with an
// index by schema node, current list entries, values and operations.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "schema.hpp"
#include "yfw.h"

// Made for a node once it has many children or a current list entry; most
// are made for the current entry alone, and stay small.
struct yfw_dt_index {
  // Children by schema node, in document order; kept from kIndexFrom children on.
  bool indexed = false;
  struct Maps {
    std::unordered_map<const lysc_node *, std::vector<yfw_datatree *>> by_schema;
    // Entries whose keys are all set, by list and by the hash of their key
    // values, and leaf-list members by their value (a lookup compares the
    // values themselves); kept with by_schema.
    // Entries with equal keys share a slot ordered by their place among the
    // siblings: the first is the one a lookup finds, and each is added or
    // removed without passing the others.
    using KeySlot = std::map<uint32_t, yfw_datatree *>;
    std::unordered_map<const lysc_node *, std::unordered_map<size_t, KeySlot>> by_keys;
  };
  std::unique_ptr<Maps> maps;  // made when indexed is set
  // The current entry of each list below this node: the first list's here,
  // any other's after it (a node has few lists).
  std::pair<const lysc_node *, yfw_datatree *> current{nullptr, nullptr};
  std::vector<std::pair<const lysc_node *, yfw_datatree *>> more_current;
};

namespace yfw_impl {

inline const lysc_node *schema(const yfw_datatree *n) { return static_cast<const lysc_node *>(n->schema); }

inline constexpr uint32_t kIndexFrom = 16;

// The children of a node that belong to one schema node, in document order.
class SameSchema {
 public:
  class iterator {
   public:
    iterator(yfw_datatree *const *p, yfw_datatree *const *end, const void *s) : p_(p), end_(end), s_(s) { skip(); }
    yfw_datatree *operator*() const { return *p_; }
    iterator &operator++() {
      ++p_;
      skip();
      return *this;
    }
    bool operator!=(const iterator &o) const { return p_ != o.p_; }

   private:
    void skip() {
      while (s_ && p_ != end_ && (*p_)->schema != s_) ++p_;
    }
    yfw_datatree *const *p_, *const *end_;
    const void *s_;  // nullptr: every node of the range matches
  };
  SameSchema(yfw_datatree *const *b, yfw_datatree *const *e, const void *filter) : b_(b), e_(e), filter_(filter) {}
  iterator begin() const { return iterator(b_, e_, filter_); }
  iterator end() const { return iterator(e_, e_, nullptr); }
  bool empty() const { return !(begin() != end()); }

 private:
  yfw_datatree *const *b_, *const *e_;
  const void *filter_;
};

yfw_datatree *new_node(const lysc_node *s);
void free_subtree(yfw_datatree *n);
// A copy of a node (its value, not its operation) appended to parent, and of
// a whole subtree; std::bad_alloc when a node cannot be made.
yfw_datatree *copy_node(const yfw_datatree *from, yfw_datatree *parent);
void copy_subtree(const yfw_datatree *from, yfw_datatree *parent);
void append_child(yfw_datatree *parent, yfw_datatree *child);
// Detaches every child (the index is emptied); the nodes are not released.
std::vector<yfw_datatree *> take_children(yfw_datatree *parent);
// The children of parent for one schema node (empty when none).
SameSchema children_of(const yfw_datatree *parent, const lysc_node *s);
yfw_datatree *first_child(const yfw_datatree *parent, const lysc_node *s);
yfw_datatree *last_child(const yfw_datatree *parent, const lysc_node *s);
yfw_datatree *child_named(const yfw_datatree *parent, std::string_view name);
yfw_datatree *current_entry(const yfw_datatree *parent, const lysc_node *list);
void set_current_entry(yfw_datatree *entry);

void set_value(yfw_datatree *n, const char *value);
// The first entry of a list below parent whose leaves have these values, or
// nullptr; through the key index when the leaves are the list's keys.
using LeafValue = std::pair<const lysc_node *, const char *>;
yfw_datatree *find_entry(const yfw_datatree *parent, const lysc_node *list, const std::vector<LeafValue> &match);
// The first (or last) member of a leaf-list below parent with this value, or
// nullptr; through the key index when parent has one.
yfw_datatree *find_member(const yfw_datatree *parent, const lysc_node *leaflist, const char *value, bool last);
// The operation a node carries, its own or inherited; false when none is set on the way to the root.
bool explicit_operation(const yfw_datatree *n, uint32_t *op);
void set_operation(yfw_datatree *n, uint32_t op);

// The value of an entry's key leaf, or nullptr.
const char *key_value(const yfw_datatree *entry, const lysc_node *key);
// What makes two siblings the same node: the schema node, and the keys of an
// entry or the value of a leaf-list member.  Empty: the node is like no other.
std::string sibling_identity(const yfw_datatree *n);
// Whether two siblings are the same node, by the identity above.
bool same_node(const yfw_datatree *a, const yfw_datatree *b);
// Whether no two children of n share a schema node, and so none can be the
// same node; answered without a copy for a few children, false for many.
bool children_of_distinct_schemas(const yfw_datatree *n);
// Whether no two children of n are the same node, answered from the key index
// when n has one: false may still be wrong (two keys with one hash), true never is.
bool children_distinct(const yfw_datatree *n);
// The names of the node's ancestors below the root, and its own, in order.
std::vector<std::string_view> schema_chain(const yfw_datatree *n);
// "/a/b[k='v']/c": the node's data path.
std::string data_path(const yfw_datatree *n);
// The text of a key value in quotes: '...', "..." when it holds a ', and
// concat(...) when it holds both.
std::string quoted(std::string_view value);

}  // namespace yfw_impl
