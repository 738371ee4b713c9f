// The emulated router's edits of native configuration: edit-config
// semantics per node, the change list, the replace as the framework
// carries it out, and the datastore text of a configuration.
#include "router/commit.hpp"

#include <libyang/libyang.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "router/datastore.hpp"
#include "standin/formats.hpp"
#include "tree.hpp"

using namespace yfw_impl;

namespace yfw_standin {

namespace {

bool is_empty_type(const lysc_node *s) {
  return s->nodetype == LYS_LEAF && reinterpret_cast<const lysc_node_leaf *>(s)->type->basetype == LY_TYPE_EMPTY;
}

const char *value_of(const yfw_datatree *n) { return (n->flags & YFW_DT_VALUE_SET) ? n->value : nullptr; }

yfw_datatree *make_node(const lysc_node *s) {
  yfw_datatree *n = new_node(s);
  if (!n) throw std::bad_alloc();
  return n;
}

// A leaf of the empty type holds "" in the datastore, as loading it gives.
void copy_value(const yfw_datatree *from, yfw_datatree *to) {
  if (is_empty_type(schema(to)))
    set_value(to, "");
  else if (const char *v = value_of(from))
    set_value(to, v);
}

// A new node below parent, which owns it from then on.
yfw_datatree *new_child(yfw_datatree *parent, const lysc_node *s) {
  Tree holder(make_node(s));
  append_child(parent, holder.get());
  return holder.release();
}

void copy_subtree(const yfw_datatree *from, yfw_datatree *parent) {
  yfw_datatree *n = new_child(parent, schema(from));
  copy_value(from, n);
  for (uint32_t i = 0; i < from->child_count; ++i) copy_subtree(from->children[i], n);
}

void detach(yfw_datatree *parent, yfw_datatree *child) {
  for (yfw_datatree *c : take_children(parent))
    if (c != child) append_child(parent, c);
  free_subtree(child);
}

// Containers without children are no data: the model has no presence containers.
// A node's empty containers go in one pass over its children.
void drop_empty_containers(yfw_datatree *n) {
  auto empty = [](const yfw_datatree *c) { return kind_of(schema(c)) == Kind::container && !c->child_count; };
  bool any = false;
  for (uint32_t i = 0; i < n->child_count; ++i) {
    drop_empty_containers(n->children[i]);
    any = any || empty(n->children[i]);
  }
  if (!any) return;
  for (yfw_datatree *c : take_children(n)) {
    if (empty(c))
      free_subtree(c);
    else
      append_child(n, c);
  }
}

class Applier {
 public:
  explicit Applier(EditError *error) : error_(error) {}
  Applier(const Applier &) = delete;
  Applier &operator=(const Applier &) = delete;
  ~Applier() { take_out_removed(); }

  // The nodes removed, taken out of their parents in one pass each and released.
  void take_out_removed() {
    std::vector<yfw_datatree *> parents;
    std::unordered_set<const yfw_datatree *> seen;
    for (yfw_datatree *n : removed_)
      if (seen.insert(n->parent).second) parents.push_back(n->parent);
    // Taken out before any is released: a removed node may hold the parent of another.
    for (yfw_datatree *p : parents)
      for (yfw_datatree *c : take_children(p))
        if (!removed_set_.count(c)) append_child(p, c);
    for (yfw_datatree *n : removed_) free_subtree(n);
    removed_.clear();
    removed_set_.clear();
  }

  bool children(yfw_datatree *target, const yfw_datatree *edit) {
    bool entry = edit->schema && kind_of(schema(edit)) == Kind::list;
    for (uint32_t i = 0; i < edit->child_count; ++i) {
      const yfw_datatree *e = edit->children[i];
      if (entry && is_key(schema(e))) continue;  // the keys name the entry, which holds them
      if (!node(target, e)) return false;
    }
    return true;
  }

 private:
  // The operation of an edit node: its own or its parent's; a delete or
  // remove on a key is one of the entry the key names.
  static uint32_t operation_of(const yfw_datatree *e) {
    uint32_t op = YFW_OP_MERGE;
    (void)explicit_operation(e, &op);
    if (kind_of(schema(e)) != Kind::list) return op;
    for (const lysc_node *k : keys_of(schema(e))) {
      const yfw_datatree *key = first_child(e, k);
      if (key && (key->flags & YFW_DT_OP_SET) && (key->operation == YFW_OP_DELETE || key->operation == YFW_OP_REMOVE))
        return key->operation;
    }
    return op;
  }

  bool fail(router::Fault fault, const yfw_datatree *e, const std::string &message) {
    error_->fault = fault;
    error_->path = data_path(e);
    error_->message = message;
    return false;
  }

  // The node of target that the edit node names, or nullptr; through the
  // parent's index, never a node this edit removed.
  yfw_datatree *existing(const yfw_datatree *target, const yfw_datatree *e) {
    const lysc_node *s = schema(e);
    yfw_datatree *found = nullptr;
    switch (kind_of(s)) {
      case Kind::list: {
        std::vector<LeafValue> keys;
        for (const lysc_node *k : keys_of(s)) keys.emplace_back(k, key_value(e, k));
        found = find_entry(target, s, keys);
        break;
      }
      case Kind::leaflist:
        found = value_of(e) ? find_member(target, s, value_of(e), false) : nullptr;
        break;
      default:
        found = first_child(target, s);
    }
    if (!found || !removed_set_.count(found)) return found;
    // Removed, and perhaps made again by a replace: the one that stays.
    const bool leaf_like = kind_of(s) == Kind::container || kind_of(s) == Kind::leaf;
    for (yfw_datatree *c : children_of(target, s))
      if (!removed_set_.count(c) && (leaf_like || same_node(c, e))) return c;
    return nullptr;
  }

  // A removal waits for the end of the edit: taken out one by one, each would
  // move every sibling after it.
  void remove(yfw_datatree *n) {
    if (removed_set_.insert(n).second) removed_.push_back(n);
  }

  bool node(yfw_datatree *target, const yfw_datatree *e) {
    const lysc_node *s = schema(e);
    if (kind_of(s) == Kind::list)
      for (const lysc_node *k : keys_of(s))
        if (!key_value(e, k))
          return fail(router::Fault::missing_key, e, data_path(e) + " has no value for its key '" + name_of(k) + "'");
    uint32_t op = operation_of(e);
    yfw_datatree *found = existing(target, e);
    switch (op) {
      case YFW_OP_CREATE:
        if (found)
          return fail(router::Fault::exists, e, data_path(e) + " exists already: create does not overwrite it");
        return build(target, e);
      case YFW_OP_DELETE:
        if (!found)
          return fail(router::Fault::missing, e, data_path(e) + " does not exist: there is nothing to delete");
        remove(found);
        return true;
      case YFW_OP_REMOVE:
        if (found) remove(found);
        return true;
      case YFW_OP_REPLACE:
        if (found) remove(found);
        return build(target, e);
      default:
        // A node made only to hold removes of what it does not hold would stay, empty of them.
        if (!found) return only_removes(e) || build(target, e);
        if (kind_of(s) == Kind::leaf) return set_leaf(found, e);
        return children(found, e);
    }
  }

  // Whether every node below e that is not a key is removed: there is nothing
  // of it to make where it is missing.  An entry given by its keys alone is made.
  static bool only_removes(const yfw_datatree *e) {
    bool entry = kind_of(schema(e)) == Kind::list, any = false;
    for (uint32_t i = 0; i < e->child_count; ++i) {
      const yfw_datatree *c = e->children[i];
      if (entry && is_key(schema(c))) continue;
      any = true;
      if (operation_of(c) == YFW_OP_REMOVE) continue;
      Kind k = kind_of(schema(c));
      if (k == Kind::leaf || k == Kind::leaflist || !only_removes(c)) return false;
    }
    return any;
  }

  bool no_value(const yfw_datatree *e) {
    return fail(router::Fault::invalid, e, data_path(e) + " has no value to set");
  }
  static bool settable(const yfw_datatree *e) { return value_of(e) || is_empty_type(schema(e)); }

  bool set_leaf(yfw_datatree *leaf, const yfw_datatree *e) {
    if (!settable(e)) return no_value(e);
    copy_value(e, leaf);
    return true;
  }

  // A node the target does not hold, made as the edit gives it: its keys
  // first, then each child by its own operation.
  bool build(yfw_datatree *target, const yfw_datatree *e) {
    const lysc_node *s = schema(e);
    Kind k = kind_of(s);
    if ((k == Kind::leaf || k == Kind::leaflist) && !settable(e)) return no_value(e);
    yfw_datatree *n = new_child(target, s);
    copy_value(e, n);
    if (k == Kind::list)
      for (const lysc_node *key : keys_of(s)) set_value(new_child(n, key), key_value(e, key));
    return children(n, e);
  }

  EditError *error_;
  std::vector<yfw_datatree *> removed_;  // in the order removed
  std::unordered_set<const yfw_datatree *> removed_set_;
};

// Children of a node by sibling identity; a leaf is one of its kind.
std::string identity(const yfw_datatree *n) {
  std::string id = sibling_identity(n);
  return id.empty() ? std::string(reinterpret_cast<const char *>(&n->schema), sizeof n->schema) : id;
}

// The node of parent that is n's sibling identity: through parent's index
// for an entry with its keys, a member with its value and a node of its kind.
const yfw_datatree *counterpart(const yfw_datatree *parent, const yfw_datatree *n) {
  if (!parent) return nullptr;
  const lysc_node *s = schema(n);
  const Kind k = kind_of(s);
  if (!sibling_identity(n).empty()) {
    if (k == Kind::leaflist) return find_member(parent, s, value_of(n), false);
    if (k != Kind::list) return first_child(parent, s);
    std::vector<LeafValue> keys;
    for (const lysc_node *key : keys_of(s)) keys.emplace_back(key, key_value(n, key));
    return find_entry(parent, s, keys);
  }
  // Like no other sibling of its kind but one that lacks the same: compared one by one.
  std::string id = identity(n);
  for (yfw_datatree *c : children_of(parent, s))
    if (identity(c) == id) return c;
  return nullptr;
}

// An added or removed subtree is named by its list entries and leaves: a
// container alone says little ("added /vrfs").
void whole(Change::Kind kind, const yfw_datatree *n, std::vector<Change> *out) {
  if (kind_of(schema(n)) != Kind::container) {
    out->push_back({kind, data_path(n), "", ""});
    return;
  }
  for (uint32_t i = 0; i < n->child_count; ++i) whole(kind, n->children[i], out);
}

// The children of a node by identity: a lookup costs one child, not all of them.
std::unordered_map<std::string, const yfw_datatree *> children_by_identity(const yfw_datatree *n) {
  std::unordered_map<std::string, const yfw_datatree *> out;
  for (uint32_t i = 0; n && i < n->child_count; ++i) out.emplace(identity(n->children[i]), n->children[i]);
  return out;
}

void compare(const yfw_datatree *before, const yfw_datatree *after, std::vector<Change> *out) {
  const auto after_ids = children_by_identity(after), before_ids = children_by_identity(before);
  for (uint32_t i = 0; before && i < before->child_count; ++i) {
    const yfw_datatree *b = before->children[i];
    auto found = after_ids.find(identity(b));
    const yfw_datatree *a = found == after_ids.end() ? nullptr : found->second;
    if (!a) {
      whole(Change::Kind::removed, b, out);
      continue;
    }
    if (kind_of(schema(b)) == Kind::leaf) {
      const char *vb = value_of(b), *va = value_of(a);
      if (std::strcmp(vb ? vb : "", va ? va : "") != 0)
        out->push_back({Change::Kind::changed, data_path(a), vb ? vb : "", va ? va : ""});
      continue;
    }
    compare(b, a, out);
  }
  for (uint32_t i = 0; after && i < after->child_count; ++i)
    if (!before_ids.count(identity(after->children[i]))) whole(Change::Kind::added, after->children[i], out);
}

// A replace as the framework carries it out: the replaced node of the
// request is merged, and what the current configuration holds below it and
// the replacement leaves out is deleted: each list entry and leaf-list member
// (the callbacks map their deletes; a plain leaf's value is overwritten or
// has no native place of its own).
class ReplaceExpander {
 public:
  // The nodes of the request that replace: their own operation, or the top
  // nodes of a request that replaces as a whole.
  static void find(yfw_datatree *n, bool whole, std::vector<yfw_datatree *> *out) {
    for (uint32_t i = 0; i < n->child_count; ++i) {
      yfw_datatree *c = n->children[i];
      bool own = c->flags & YFW_DT_OP_SET;
      if ((own && c->operation == YFW_OP_REPLACE) || (whole && !n->schema && !own))
        out->push_back(c);
      else
        find(c, false, out);
    }
  }

  // The node of the current configuration at the request node's place, or nullptr.
  static const yfw_datatree *current(const yfw_datatree *reply, const yfw_datatree *n) {
    std::vector<const yfw_datatree *> chain;
    for (; n && n->schema; n = n->parent) chain.push_back(n);
    const yfw_datatree *at = reply;
    for (auto it = chain.rbegin(); at && it != chain.rend(); ++it) at = counterpart(at, *it);
    return at;
  }

  static void expand(yfw_datatree *replaced, const yfw_datatree *now) {
    set_operation(replaced, YFW_OP_MERGE);
    if (now) deletes(replaced, now);
  }

 private:
  // What it adds goes before the request's own nodes: where a deleted value
  // and a given one meet in one native leaf (a route policy), the given one
  // comes later and stays.
  static void deletes(yfw_datatree *given, const yfw_datatree *now) {
    const uint32_t own = given->child_count;
    const auto given_ids = children_by_identity(given);
    for (uint32_t i = 0; i < now->child_count; ++i) {
      const yfw_datatree *c = now->children[i];
      Kind k = kind_of(schema(c));
      auto found = given_ids.find(identity(c));
      yfw_datatree *same = found == given_ids.end() ? nullptr : const_cast<yfw_datatree *>(found->second);
      if (k == Kind::container) {
        deletes(same ? same : new_child(given, schema(c)), c);
      } else if (k == Kind::list && same) {
        deletes(same, c);
      } else if ((k == Kind::list || k == Kind::leaflist) && !same) {
        // Removed, not deleted: what a read shows may be held by some of the
        // native nodes it maps to (a route target of one address family).
        yfw_datatree *gone = new_child(given, schema(c));
        set_operation(gone, YFW_OP_REMOVE);
        if (k == Kind::leaflist) copy_value(c, gone);
        if (k == Kind::list)
          for (const lysc_node *key : keys_of(schema(c))) set_value(new_child(gone, key), key_value(c, key));
      }
    }
    if (given->child_count == own) return;
    // The request's own nodes move behind the added ones.
    std::vector<yfw_datatree *> all = take_children(given);
    std::rotate(all.begin(), all.begin() + own, all.end());
    for (yfw_datatree *n : all) append_child(given, n);
  }
};

// What of an edit sets only what the current configuration holds: a leaf of
// the same value, a leaf-list member that is there, an entry or container
// all of whose nodes are so.  A node with an operation other than merge
// (create, delete, remove, a nested replace) always stays.
class Unchanged {
 public:
  static bool merges(const yfw_datatree *e) { return !(e->flags & YFW_DT_OP_SET) || e->operation == YFW_OP_MERGE; }

  static bool whole(const yfw_datatree *e, const yfw_datatree *now) {
    if (!now || !merges(e)) return false;
    const lysc_node *s = schema(e);
    switch (kind_of(s)) {
      case Kind::leaf: {
        const char *a = value_of(e), *b = value_of(now);
        return std::strcmp(a ? a : "", b ? b : "") == 0;
      }
      case Kind::leaflist:
        return true;  // its counterpart has its value
      case Kind::list:
      case Kind::container:
        for (uint32_t i = 0; i < e->child_count; ++i) {
          const yfw_datatree *c = e->children[i];
          if (kind_of(s) == Kind::list && is_key(schema(c))) continue;
          if (!whole(c, counterpart(now, c))) return false;
        }
        return true;
      default:
        return false;
    }
  }

  // Takes out of e what sets only what now holds.  The leaves of one node go
  // together or stay together: a callback may read one beside another (an
  // interface's id, interface and subinterface).
  static void prune(yfw_datatree *e, const yfw_datatree *now) {
    if (!now || !merges(e)) return;
    bool entry = kind_of(schema(e)) == Kind::list;
    bool leaves_same = true;
    for (uint32_t i = 0; i < e->child_count; ++i) {
      const yfw_datatree *c = e->children[i];
      if (kind_of(schema(c)) == Kind::leaf && !(entry && is_key(schema(c))))
        leaves_same = leaves_same && whole(c, counterpart(now, c));
    }
    std::vector<yfw_datatree *> kept;
    for (yfw_datatree *c : take_children(e)) {
      Kind k = kind_of(schema(c));
      const yfw_datatree *there = counterpart(now, c);
      bool goes = false;
      if (entry && is_key(schema(c)))
        goes = false;
      else if (k == Kind::leaf)
        goes = leaves_same;
      else if (whole(c, there))
        goes = true;
      else if (k == Kind::list || k == Kind::container)
        prune(c, there);
      if (goes)
        free_subtree(c);
      else
        kept.push_back(c);
    }
    for (yfw_datatree *c : kept) append_child(e, c);
  }
};

}  // namespace

bool sets_nothing_new(const yfw_datatree *node, const yfw_datatree *current) {
  return Unchanged::whole(node, ReplaceExpander::current(current, node));
}

void prune_unchanged(yfw_datatree *request, const yfw_datatree *current) {
  std::vector<yfw_datatree *> kept;
  for (yfw_datatree *c : take_children(request)) {
    const yfw_datatree *there = counterpart(current, c);
    if (Unchanged::whole(c, there)) {
      free_subtree(c);
      continue;
    }
    Unchanged::prune(c, there);
    kept.push_back(c);
  }
  for (yfw_datatree *c : kept) append_child(request, c);
}

bool keep_default_instance(yfw_datatree *instances, const yfw_datatree *current) {
  const yfw_datatree *now = counterpart(current, instances);
  for (uint32_t i = 0; now && i < now->child_count; ++i) {
    const yfw_datatree *e = now->children[i];
    yfw_datatree *key = child_named(e, "name");
    const char *v = key ? value_of(key) : nullptr;
    if (!v || (std::strcmp(v, "DEFAULT") != 0 && std::strcmp(v, "default") != 0)) continue;
    if (counterpart(instances, e)) return false;
    set_value(new_child(new_child(instances, schema(e)), schema(key)), v);
    return true;
  }
  return false;
}

bool alias_instance(yfw_datatree *current, const char *name, const char *alias) {
  yfw_datatree *all = child_named(current, "network-instances");
  if (!all) return false;
  std::vector<yfw_datatree *> entries = take_children(all);
  bool found = false;
  for (yfw_datatree *e : entries) {
    yfw_datatree *key = child_named(e, "name");
    const char *v = key ? value_of(key) : nullptr;
    if (!found && v && std::strcmp(v, name) == 0) {
      found = true;
      set_value(key, alias);
      for (const char *holder : {"config", "state"}) {
        yfw_datatree *h = child_named(e, holder);
        if (yfw_datatree *n = h ? child_named(h, "name") : nullptr) set_value(n, alias);
      }
    }
  }
  // Appended again: the index of the entries by their keys follows the new name.
  for (yfw_datatree *e : entries) append_child(all, e);
  return found;
}

void drop_hidden(yfw_datatree *native, const char *vrf, const HiddenParts &parts) {
  yfw_datatree *vrfs = child_named(native, "vrfs");
  for (uint32_t i = 0; vrfs && i < vrfs->child_count; ++i) {
    yfw_datatree *v = vrfs->children[i];
    yfw_datatree *name = child_named(v, "vrf-name");
    if (!name || !value_of(name) || std::strcmp(value_of(name), vrf) != 0) continue;
    yfw_datatree *afs = child_named(v, "afs");
    std::vector<yfw_datatree *> gone;
    for (uint32_t j = 0; afs && j < afs->child_count; ++j) {
      yfw_datatree *af = afs->children[j];
      yfw_datatree *saf = child_named(af, "saf-name");
      const bool unicast = saf && value_of(saf) && std::strcmp(value_of(saf), "unicast") == 0;
      if (!unicast && parts.other_families) {
        gone.push_back(af);
        continue;
      }
      yfw_datatree *bgp = child_named(af, "bgp");
      if (!bgp) continue;
      const char *const policies[] = {"import-route-policy", "export-route-policy"};
      const char *const targets[] = {"import-route-targets", "export-route-targets"};
      for (int d = 0; d < 2; ++d) {
        yfw_datatree *policy = child_named(bgp, policies[d]);
        if (policy && (unicast ? parts.unicast_policy[d] : parts.other_policy[d])) detach(bgp, policy);
        yfw_datatree *list = child_named(bgp, targets[d]);
        if (list && !unicast && parts.other_targets[d]) detach(bgp, list);
      }
    }
    for (yfw_datatree *af : gone) detach(afs, af);
  }
}

Tree apply_edit(const yfw_datatree *data, const yfw_datatree *edit, EditError *error) {
  Tree out = new_root();
  for (uint32_t i = 0; data && i < data->child_count; ++i) copy_subtree(data->children[i], out.get());
  Applier a(error);
  if (edit && !a.children(out.get(), edit)) return nullptr;
  a.take_out_removed();
  drop_empty_containers(out.get());
  return out;
}

std::vector<yfw_datatree *> replaced_nodes(yfw_datatree *request, bool whole) {
  std::vector<yfw_datatree *> out;
  ReplaceExpander::find(request, whole, &out);
  return out;
}

void expand_replace(yfw_datatree *replaced, const yfw_datatree *current) {
  ReplaceExpander::expand(replaced, ReplaceExpander::current(current, replaced));
}

std::vector<Change> changes_between(const yfw_datatree *before, const yfw_datatree *after) {
  std::vector<Change> out;
  compare(before, after, &out);
  return out;
}

std::string format_changes(const std::vector<Change> &changes) {
  if (changes.empty()) return "no change\n";
  std::string out;
  for (const Change &c : changes) {
    switch (c.kind) {
      case Change::Kind::added:
        out += "added   " + c.path + "\n";
        break;
      case Change::Kind::removed:
        out += "removed " + c.path + "\n";
        break;
      case Change::Kind::changed:
        out += "changed " + c.path + ": \"" + c.before + "\" -> \"" + c.after + "\"\n";
    }
  }
  return out;
}

bool datastore_text(const yfw_datatree *data, Format format, std::string *text, std::string *error) {
  std::string printed;
  if (!print_reply(data, format, &printed, error)) return false;
  if (format == Format::json) {
    *text = printed.empty() ? "{}\n" : printed;
  } else {
    *text = "<config xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">\n" + printed + "</config>\n";
  }
  if (!text->empty() && text->back() != '\n') text->push_back('\n');
  // What is written is what the next load reads: checked as a load checks it.
  Tree back = parse_datastore(*text, format, error);
  std::map<std::string, std::string> items;
  return back && derive_store(back.get(), &items, error);
}

}  // namespace yfw_standin
