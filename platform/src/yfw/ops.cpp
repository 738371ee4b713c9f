// The framework operations a plug-in calls.
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ctx.hpp"
#include "path.hpp"
#include "tree.hpp"
#include "yfw.h"

using namespace yfw_impl;

namespace {

// Exceptions never cross into the plug-in: a failed allocation is a status.
template <typename F>
status_code guarded(F &&f) {
  // Only bad_alloc becomes a status, so the work passed in should raise nothing else. A lambda
  // with several kinds of return must name status_code as its return type.
  try {
    return f();
  } catch (const std::bad_alloc &) {
    return YFW_ERR_NO_MEMORY;
  }
}

// A line of the session's call record, when it keeps one; a record that
// cannot grow loses the line, never the call.
void record(yfw_map_ctx *ctx, const char *op, const char *arg = nullptr, const char *tail = nullptr) {
  // The parts are joined with single spaces, as in "op arg tail", and a null part is left out
  // without leaving a gap.
  if (!ctx || !ctx->priv || !ctx->priv->record_calls) return;
  try {
    std::string line = op;
    for (const char *part : {arg, tail})
      if (part) line.append(" ").append(part);
    ctx->priv->calls.push_back(std::move(line));
  } catch (const std::bad_alloc &) {
  }
}

// Emptying the list is not enough: an empty trim path that still counted as set would match every
// path in start_of and make it start at 0.
void clear_trim_path(yfw_map_ctx *ctx) {
  if (!ctx || !ctx->priv) return;
  ctx->priv->trim_path.clear();
  ctx->priv->has_trim_path = false;
}

bool is_delete_op(uint32_t op) { return op == YFW_OP_DELETE || op == YFW_OP_REMOVE; }

// The plug-in adds and looks up the same few paths again and again: each text
// is split once, and its schema nodes below a parent's schema node are looked up once.
class PathCache {
 public:
  struct Names {
    // False when split_plain refuses the text. That answer is cached too, so a bad path is also
    // split only once.
    bool plain = false;
    std::vector<std::string_view> names;  // into the key the cache holds
  };
  struct Nodes {
    bool known = false;  // every component names a schema node
    // One node per component from the starting index on. When known is false the last element is
    // null, so the list may be used only after known has been tested.
    std::vector<const lysc_node *> nodes;
  };

  // The reference holds until a later split finds the cache full and empties it, so a caller
  // finishes with one result before it splits another path.
  const Names &split(std::string_view path) {
    auto it = names_.find(path);
    if (it != names_.end()) return it->second;
    if (names_.size() >= kMaxPaths) clear();
    // The split runs on the stored key and not on the caller's text, because the views in names
    // must stay valid after the caller's buffer is gone.
    it = names_.emplace(std::string(path), Names{}).first;
    it->second.plain = split_plain(it->first, &it->second.names);
    return it->second;
  }

  // Resolves names[from] below parent, names[from + 1] below that, and so on. When from equals the
  // number of names, the result is known with no nodes, which add_path takes to mean the parent
  // itself.
  const Nodes &below(const lysc_node *parent, const Names &names, size_t from) {
    Key key{parent, &names, from};
    auto it = nodes_.find(key);
    if (it != nodes_.end()) return it->second;
    // Emptying names_ here as well would destroy the Names that this call was given by reference.
    if (nodes_.size() >= kMaxPaths) nodes_.clear();  // the names stay: a caller holds them
    Nodes r;
    r.known = true;
    for (size_t i = from; r.known && i < names.names.size(); ++i) {
      parent = schema_child(parent, names.names[i]);
      r.known = parent != nullptr;
      r.nodes.push_back(parent);
    }
    return nodes_.emplace(key, std::move(r)).first->second;
  }

 private:
  // A bound on what a plug-in that builds ever new paths can make it hold.
  static constexpr size_t kMaxPaths = 4096;
  // Names is compared by address, which is enough because each text has one entry in names_. The
  // address means nothing once that entry is gone.
  struct Key {
    const lysc_node *parent;
    const Names *names;
    size_t from;
    bool operator==(const Key &) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key &k) const {
      return std::hash<const void *>()(k.parent) * 31 + std::hash<const void *>()(k.names) * 7 + k.from;
    }
  };
  // The transparent hash, together with equal_to<>, lets find take a string_view, so a hit builds
  // no std::string.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view v) const { return std::hash<std::string_view>()(v); }
  };
  // Both maps go together: the keys of nodes_ hold addresses of entries in names_, and a new entry
  // at an old address could otherwise pick up nodes of another path.
  void clear() {
    nodes_.clear();
    names_.clear();
  }
  // Entries of an unordered_map do not move when it rehashes, so the views into the keys and the
  // addresses held by nodes_ survive growth.
  std::unordered_map<std::string, Names, TextHash, std::equal_to<>> names_;
  std::unordered_map<Key, Nodes, KeyHash> nodes_;
};

// Built at first use and shared by all contexts. Its keys and results are schema pointers, so the
// entries hold only while that schema stays loaded.
PathCache &path_cache() {
  static PathCache cache;
  return cache;
}

// The instance of path that encloses (or is) the node being mapped now.
yfw_datatree *enclosing_instance(yfw_map_ctx *ctx, const char *path) {
  // The path is read from the top of the tree, not relative to the current node. Null covers a
  // missing context, a path that is not plain, and a path that does not lie on the current node's
  // line of ancestors.
  if (!ctx || !ctx->priv || !path) return nullptr;
  const PathCache::Names &split = path_cache().split(path);
  const std::vector<std::string_view> &names = split.names;
  if (!split.plain || names.empty()) return nullptr;
  // The node names[k] would be: the ancestor depth - 1 - k levels above the root's child.
  size_t depth = 0;
  // The root has no schema and so is not counted: a top-level node has depth 1.
  for (yfw_datatree *n = ctx->priv->current_node; n && n->schema; n = n->parent) ++depth;
  if (depth < names.size()) return nullptr;
  yfw_datatree *n = ctx->priv->current_node;
  // With the current node at depth 5 and a path of three names, this climbs two levels, to the
  // node the last name must match.
  for (size_t up = depth; up > names.size(); --up) n = n->parent;
  yfw_datatree *instance = n;
  // Compares from the last name upwards while n climbs along, so every name is checked against its
  // own ancestor.
  for (size_t k = names.size(); k-- > 0; n = n->parent)
    if (names[k] != n->name) return nullptr;
  return instance;
}

// Where a plain path starts below parent: after the recorded trim path
// (flag 0x20) or after the components that name parent itself.
size_t start_of(yfw_map_ctx *ctx, const yfw_datatree *parent, const std::vector<std::string_view> &names,
                uint32_t flags) {
  // The trim path counts only when all of it leads the path: with a trim path of a, b the path
  // a/b/c starts at index 2, while a/x/c falls back to the components that name parent. Whether
  // the remainder fits below parent is left to the schema lookup in add_path.
  if ((flags & YFW_ADD_TRIM_PATH) && ctx->priv && ctx->priv->has_trim_path) {
    const auto &trim = ctx->priv->trim_path;
    bool match = trim.size() <= names.size();
    for (size_t i = 0; match && i < trim.size(); ++i) match = trim[i] == names[i];
    if (match) return trim.size();
  }
  return parent_prefix(parent, names);
}

// All checks on the path and namespace come before the first change, so a refused path leaves the
// tree as it was. A failed allocation further on leaves the nodes already made in place. On any
// error *out_node is null.
status_code add_path(yfw_map_ctx *ctx, yfw_datatree *parent, const char *path, const char *ns, const char *value,
                     yfw_datatree *op_node, yfw_datatree **out_node, uint32_t new_entry, uint32_t flags) {
  if (out_node) *out_node = nullptr;
  if (!ctx || !parent || !path) return YFW_ERR_INVALID_ARG;
  const PathCache::Names &split = path_cache().split(path);
  if (!split.plain) return YFW_ERR_INVALID_PATH;
  size_t from = start_of(ctx, parent, split.names, flags);
  const PathCache::Nodes &resolved = path_cache().below(schema(parent), split, from);
  if (!resolved.known) return YFW_ERR_INVALID_PATH;
  const std::vector<const lysc_node *> &nodes = resolved.nodes;
  // No nodes left means the path names parent itself, which then takes the value and the
  // operation. A root cannot be such a target.
  if (nodes.empty() && !parent->schema) return YFW_ERR_INVALID_PATH;
  // Only the last component may be a leaf or a leaf-list, since nothing can be built below one.
  for (size_t i = 0; i + 1 < nodes.size(); ++i) {
    Kind k = kind_of(nodes[i]);
    if (k == Kind::leaf || k == Kind::leaflist) return YFW_ERR_INVALID_PATH;
  }
  // Without 0x01 every node built is of the namespace's module; with it the
  // last node is, and those above may belong to the module it augments.
  if (ns && *ns) {
    // Nodes of one module share its namespace text: it is compared once per module met.
    const char *checked = nullptr;
    // For four nodes the loop starts at 3 with YFW_ADD_AUGMENT, checking just the last, and at 0
    // without it.
    for (size_t i = (flags & YFW_ADD_AUGMENT) ? (nodes.empty() ? 0 : nodes.size() - 1) : 0; i < nodes.size(); ++i) {
      const char *node_ns = ns_of(nodes[i]);
      // Equal pointers only save a comparison; a different pointer still goes through strcmp, so
      // equal text at another address is accepted.
      if (node_ns == checked) continue;
      if (std::strcmp(node_ns, ns) != 0) return YFW_ERR_INVALID_PATH;
      checked = node_ns;
    }
  }

  // While add_guard is set, new entries are not made: the current one is reused.
  bool fresh = new_entry && !(ctx->request && ctx->request->add_guard);
  yfw_datatree *cur = parent;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const lysc_node *s = nodes[i];
    bool last = i + 1 == nodes.size();
    yfw_datatree *next = nullptr;
    switch (kind_of(s)) {
      case Kind::list:
        // Only the last list of the path gets a new entry. Lists above it continue in their
        // current entry, or the leaves of one entry would be spread over several.
        if (!(last && fresh)) next = current_entry(cur, s);
        break;
      case Kind::leaflist:
        // Without a fresh entry, a value reuses the member that already holds it, and a missing
        // value reuses the last member.
        if (!fresh) next = value ? find_member(cur, s, value, true) : last_child(cur, s);
        break;
      default:
        // A container or leaf occurs once below its parent, so it is reused even when a new entry
        // is asked for.
        next = first_child(cur, s);
        break;
    }
    if (!next) {
      next = new_node(s);
      if (!next) return YFW_ERR_NO_MEMORY;
      append_child(cur, next);
      // A new entry becomes the current one, so that later paths through this list land in it
      // without naming its keys.
      if (kind_of(s) == Kind::list) set_current_entry(next);
    }
    cur = next;
  }
  if (value) set_value(cur, value);
  // The node takes op_node's edit, also when that is no operation at all: an
  // earlier operation of a reused node does not outlive the new edit.
  uint32_t op = YFW_OP_MERGE;
  // A null op_node takes neither branch and leaves the operation of a reused node as it is.
  if (op_node && explicit_operation(op_node, &op)) {
    set_operation(cur, op);
  } else if (op_node) {
    cur->operation = YFW_OP_MERGE;
    cur->flags &= ~YFW_DT_OP_SET;
  }
  if ((flags & YFW_ADD_CURRENT_LIST) && kind_of(schema(cur)) == Kind::list) {
    set_current_entry(cur);
    if (ctx->priv) ctx->priv->current_list = cur;
  }
  if (out_node) *out_node = cur;
  return 0;
}

bool matches(const yfw_datatree *n, std::string_view name, const char *value) {
  // A null value matches nothing, and the node's text is compared only once its flag says it is
  // set.
  return n->name && name == n->name && (n->flags & YFW_DT_VALUE_SET) && value && std::strcmp(n->value, value) == 0;
}

// Lists on the way down are entered through their current entry; the given keys apply only to the
// last component. Once slot itself is known to be good, *slot is null on every failure.
status_code search(yfw_datatree *root, yfw_datatree **slot, const char *path, uint32_t count, const char *const *values,
                   const char *const *names) {
  if (!slot) return YFW_ERR_INVALID_ARG;
  *slot = nullptr;
  if (!root || !path || (count && (!values || !names))) return YFW_ERR_INVALID_ARG;
  std::vector<std::string_view> comps;
  if (!split_plain(path, &comps) || comps.empty()) return YFW_ERR_INVALID_PATH;
  size_t from = parent_prefix(root, comps);
  yfw_datatree *cur = root;
  const lysc_node *s = nullptr;
  for (size_t i = from; i < comps.size(); ++i) {
    s = schema_child(schema(cur), comps[i]);
    if (!s) return YFW_ERR_INVALID_PATH;
    if (i + 1 == comps.size()) break;
    yfw_datatree *next = kind_of(s) == Kind::list ? current_entry(cur, s) : first_child(cur, s);
    if (!next) return YFW_ERR_NOT_FOUND;
    cur = next;
  }
  // Still null when every component named root itself, so there is nothing below it to search.
  if (!s) return YFW_ERR_INVALID_PATH;
  if (kind_of(s) == Kind::list) {
    std::vector<LeafValue> match;
    for (uint32_t k = 0; k < count; ++k) {
      // A key name that is null or unknown to the list is reported as not found, not as an invalid
      // path.
      const lysc_node *leaf = names[k] ? schema_child(s, names[k]) : nullptr;
      if (!leaf) return YFW_ERR_NOT_FOUND;
      match.emplace_back(leaf, values[k]);
    }
    *slot = find_entry(cur, s, match);
    return *slot ? 0 : YFW_ERR_NOT_FOUND;
  }
  // A container: the keys name its children; one key finds a leaf-list member.
  yfw_datatree *c = first_child(cur, s);
  if (!c) return YFW_ERR_NOT_FOUND;
  // The count decides what is handed back: one key gives the matching leaf or member itself, any
  // other count gives the container once all its named children match.
  if (count == 1) {
    if (!names[0]) return YFW_ERR_INVALID_ARG;
    // A member is found by its value through the index, never by passing its siblings.
    const lysc_node *ls = schema_child(schema(c), names[0]);
    yfw_datatree *m = !ls                             ? nullptr
                      : kind_of(ls) == Kind::leaflist ? find_member(c, ls, values[0], false)
                                                      : first_child(c, ls);
    // first_child finds a leaf by its schema node alone, so its value still has to be compared
    // here.
    if (!m || !matches(m, names[0], values[0])) return YFW_ERR_NOT_FOUND;
    *slot = m;
    return 0;
  }
  for (uint32_t k = 0; k < count; ++k) {
    yfw_datatree *leaf = names[k] ? child_named(c, names[k]) : nullptr;
    if (!leaf || !matches(leaf, names[k], values[k])) return YFW_ERR_NOT_FOUND;
  }
  *slot = c;
  return 0;
}

// A keyed path below start, whose leading components may name start itself.
status_code walk_from(yfw_datatree *start, const char *path, Walk mode, const char *ns, yfw_datatree **out,
                      bool *existed) {
  *out = nullptr;
  std::vector<Component> comps;
  if (!parse_keyed(path, &comps)) return YFW_ERR_INVALID_PATH;
  std::vector<std::string_view> names;
  for (const Component &c : comps) names.push_back(c.name);
  size_t from = parent_prefix(start, names);
  if (from) {
    // Leading components that name start must not select another entry.
    std::vector<const yfw_datatree *> chain;
    for (const yfw_datatree *n = start; n && n->schema; n = n->parent) chain.push_back(n);
    for (size_t i = 0; i < from; ++i) {
      // The chain runs from start upwards, so it is read backwards: with from = 3, component 0
      // meets chain[2] and component 2 meets chain[0], which is start.
      const yfw_datatree *n = chain[from - 1 - i];
      for (const auto &[k, v] : comps[i].keys) {
        yfw_datatree *leaf = child_named(n, k);
        // A key that is missing in the tree or has another value means the path points at a
        // different entry than start, and walking on below start would answer for the wrong one.
        if (!leaf || !leaf->value || v != leaf->value) return YFW_ERR_NOT_FOUND;
      }
    }
    comps.erase(comps.begin(), comps.begin() + static_cast<long>(from));
  }
  // The whole path named start, so start is the result and counts as existing in either mode. A
  // root is refused.
  if (comps.empty()) {
    *out = start;
    if (existed) *existed = true;
    return start->schema ? 0 : YFW_ERR_INVALID_PATH;
  }
  return walk_keyed(start, comps, mode, ns, out, existed);
}

// Copies text whole with its terminator into out, of size bytes; leaves out as
// it was and answers false when it does not fit.
bool copy_whole(char *out, size_t size, std::string_view text) {
  if (text.size() >= size) return false;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

}  // namespace

extern "C" {

int yfw_map_is_request_delete(const yfw_datatree *node) {
  uint32_t op;
  // op is read only after explicit_operation has returned true, so the order of the tests matters.
  // A null node, or one without an explicit operation, gives 0.
  return node && explicit_operation(node, &op) && is_delete_op(op) ? 1 : 0;
}

int yfw_map_is_request_replace(const yfw_datatree *node) {
  uint32_t op;
  return node && explicit_operation(node, &op) && op == YFW_OP_REPLACE ? 1 : 0;
}

// Success does not promise a value: when the instance exists but the leaf is absent or unset, the
// status is 0 and *slot stays null. Not found means that no enclosing instance fits the path.
status_code yfw_map_get_node_info(yfw_map_ctx *ctx, const char *path, const char *leaf, const char **slot) {
  if (!slot) return YFW_ERR_INVALID_ARG;
  *slot = nullptr;
  if (!leaf) return YFW_ERR_INVALID_ARG;
  yfw_datatree *inst = enclosing_instance(ctx, path);
  if (!inst) return YFW_ERR_NOT_FOUND;
  yfw_datatree *l = child_named(inst, leaf);
  if (l && (l->flags & YFW_DT_VALUE_SET)) *slot = l->value;
  return 0;
}

yfw_datatree *yfw_map_get_node(yfw_map_ctx *ctx, const char *path, const char *child) {
  yfw_datatree *inst = enclosing_instance(ctx, path);
  // Null stands for a missing instance and for a missing child alike; the caller cannot tell them
  // apart.
  return inst && child ? child_named(inst, child) : nullptr;
}

// Two null texts do not match.
int yfw_map_do_these_match(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0 ? 1 : 0; }

// The call is recorded before its arguments are checked, so refused calls appear in the record
// too.
status_code yfw_map_datatree_add_path_flagged(yfw_map_ctx *ctx, yfw_datatree *parent, const char *path, const char *ns,
                                              const char *value, yfw_datatree *op_node, yfw_datatree **out_node,
                                              uint32_t new_entry, uint32_t flags) {
  // The out-node is optional: without it the node made is not handed back.
  record(ctx, __func__, path ? path : "(null)", out_node ? "out_node" : "no out_node");
  return guarded([&] { return add_path(ctx, parent, path, ns, value, op_node, out_node, new_entry, flags); });
}

// Passes no flags, so a recorded trim path is not used and the namespace applies to each node the
// path resolves to.
status_code yfw_map_datatree_add_path(yfw_map_ctx *ctx, yfw_datatree *parent, const char *path, const char *ns,
                                      const char *value, yfw_datatree *op_node, yfw_datatree **out_node,
                                      uint32_t new_entry) {
  return guarded([&] { return add_path(ctx, parent, path, ns, value, op_node, out_node, new_entry, 0); });
}

// Rebuilds the line of src below dst, under one extra top component, with the list keys taken from
// the source entries. For the components x, a, b the source must lie at a/b, and x must equal top.
status_code yfw_map_add_leaf_from_xpath(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *top,
                                        const char *ns, const char *const *components, uint32_t count) {
  if (!ctx || !src || !dst || !top || !components || count == 0) return YFW_ERR_INVALID_ARG;
  return guarded([&]() -> status_code {
    std::vector<std::string_view> names;
    for (uint32_t i = 0; i < count; ++i) {
      if (!components[i]) return YFW_ERR_INVALID_ARG;
      std::string_view c = components[i];
      while (!c.empty() && c.front() == '/') c.remove_prefix(1);
      if (c.empty() || c.find_first_of("/[]") != std::string_view::npos) return YFW_ERR_INVALID_PATH;
      names.push_back(c);
    }
    std::string_view t = top;
    while (!t.empty() && t.front() == '/') t.remove_prefix(1);
    if (names[0] != t) return YFW_ERR_INVALID_PATH;
    // The source node and its ancestors, from the top: component i pairs with source level i - 1.
    std::vector<yfw_datatree *> src_chain;
    // Inserting at the front turns the climb from src into top-down order, which the pairing by
    // index below depends on.
    for (yfw_datatree *n = src; n && n->schema; n = n->parent) src_chain.insert(src_chain.begin(), n);
    if (src_chain.size() + 1 != names.size()) return YFW_ERR_INVALID_PATH;
    yfw_datatree *cur = dst;
    for (size_t i = 0; i < names.size(); ++i) {
      const lysc_node *s = schema_child(schema(cur), names[i]);
      if (!s) return YFW_ERR_INVALID_PATH;
      if (ns && *ns && std::strcmp(ns_of(s), ns) != 0) return YFW_ERR_INVALID_PATH;
      const yfw_datatree *from = i ? src_chain[i - 1] : nullptr;
      if (from && names[i] != from->name) return YFW_ERR_INVALID_PATH;
      Component c{names[i], {}};
      if (kind_of(s) == Kind::list) {
        // The top component has no source node to take keys from, so it cannot be a list.
        if (!from) return YFW_ERR_INVALID_PATH;
        // A key the source entry leaves open stays open: a read of every table asks for every entry.
        for (const lysc_node *k : keys_of(s)) {
          yfw_datatree *kv = child_named(from, name_of(k));
          if (kv && (kv->flags & YFW_DT_VALUE_SET)) c.keys.emplace_back(name_of(k), kv->value);
        }
      }
      yfw_datatree *next = nullptr;
      // Walks one component at a time because each step's keys come from its own source level. If
      // a later step fails, nodes made by earlier steps stay in dst.
      status_code st = walk_keyed(cur, {c}, Walk::create, ns, &next, nullptr);
      if (st) return st;
      cur = next;
    }
    if (src->flags & YFW_DT_VALUE_SET) set_value(cur, src->value);
    return 0;
  });
}

status_code yfw_map_tree_xpath_operations(yfw_map_ctx *ctx, YFW_XPATH_REC *rec) {
  if (!ctx || !rec || !rec->xp_node) return YFW_ERR_INVALID_ARG;
  return guarded([&]() -> status_code {
    rec->xp_path[sizeof rec->xp_path - 1] = '\0';
    rec->xp_namespace[sizeof rec->xp_namespace - 1] = '\0';
    if (rec->xp_operation == YFW_XP_CREATE) {
      rec->xp_result_node = nullptr;
      bool existed = false;
      yfw_datatree *node = nullptr;
      status_code st = walk_from(rec->xp_node, rec->xp_path, Walk::create, rec->xp_namespace, &node, &existed);
      if (st) return st;
      rec->xp_result_node = node;
      return existed ? YFW_ERR_ALREADY_EXISTS : 0;
    }
    if (rec->xp_operation == YFW_XP_GET_TEXT) {
      rec->xp_result_text[0] = '\0';
      yfw_datatree *node = nullptr;
      status_code st = walk_from(rec->xp_node, rec->xp_path, Walk::find_current, nullptr, &node, nullptr);
      if (st) return st;
      if (!(node->flags & YFW_DT_VALUE_SET)) return YFW_ERR_NOT_FOUND;
      // A text that does not fit is not handed out cut.
      return copy_whole(rec->xp_result_text, sizeof rec->xp_result_text, node->value) ? 0 : YFW_ERR_INVALID_ARG;
    }
    return YFW_ERR_INVALID_ARG;
  });
}

// Finds an existing entry and creates none. The entry becomes current in its list and in the
// context, and is also kept as the stitched one.
status_code yfw_map_stitch_list_to_list(yfw_map_ctx *ctx, YFW_XPATH_REC *rec) {
  if (!ctx || !ctx->priv || !rec || !rec->xp_node) return YFW_ERR_INVALID_ARG;
  return guarded([&]() -> status_code {
    rec->xp_path[sizeof rec->xp_path - 1] = '\0';
    yfw_datatree *entry = nullptr;
    status_code st = walk_from(rec->xp_node, rec->xp_path, Walk::find_current, nullptr, &entry, nullptr);
    if (st) return st;
    if (kind_of(schema(entry)) != Kind::list) return YFW_ERR_INVALID_PATH;
    set_current_entry(entry);
    ctx->priv->current_list = entry;
    ctx->priv->stitched = entry;
    rec->xp_result_node = entry;
    return 0;
  });
}

status_code yfw_map_search_list(yfw_map_ctx *ctx, yfw_datatree *root, yfw_datatree **slot, const char *list,
                                const char *key_value, const char *key_name, const char *ns) {
  (void)ctx;
  (void)ns;
  // A single key is a search with count 1, so below a container the result is the matching child
  // and not the container.
  const char *values[] = {key_value};
  const char *names[] = {key_name};
  return guarded([&] { return search(root, slot, list, 1, values, names); });
}

status_code yfw_map_search_list_multi_keys(yfw_map_ctx *ctx, yfw_datatree *root, yfw_datatree **slot, const char *path,
                                           uint32_t key_count, const char *const *key_values,
                                           const char *const *key_names, const char *ns) {
  (void)ctx;
  (void)ns;
  return guarded([&] { return search(root, slot, path, key_count, key_values, key_names); });
}

status_code yfw_map_update_ctx_current_list_ptr(yfw_map_ctx *ctx, yfw_datatree *entry) {
  if (!ctx || !entry || kind_of(schema(entry)) != Kind::list) return YFW_ERR_INVALID_ARG;
  set_current_entry(entry);
  // The mark in the tree is set in any case; the context's own pointer follows only when it has
  // private state.
  if (ctx->priv) ctx->priv->current_list = entry;
  return 0;
}

void yfw_map_datatree_reset_trim_path_ctx(yfw_map_ctx *ctx) {
  record(ctx, __func__);
  clear_trim_path(ctx);
}

// The stored path takes effect only in adds that pass YFW_ADD_TRIM_PATH, and lasts until it is
// replaced, reset or freed. A refused list_path leaves the earlier one in place.
status_code yfw_map_copy_trim_path_list_ctx(yfw_map_ctx *ctx, const char *list_path) {
  record(ctx, __func__, list_path ? list_path : "(null)");
  if (!ctx || !ctx->priv || !list_path) return YFW_ERR_INVALID_ARG;
  return guarded([&]() -> status_code {
    std::vector<std::string_view> names;
    if (!split_plain(list_path, &names) || names.empty()) return YFW_ERR_INVALID_PATH;
    ctx->priv->trim_path.assign(names.begin(), names.end());
    ctx->priv->has_trim_path = true;
    return 0;
  });
}

// Does the same as the reset apart from the name it records. Calling it twice, or with nothing
// stored, changes nothing more.
void yfw_map_free_trim_path_list_ctx(yfw_map_ctx *ctx) {
  record(ctx, __func__);
  clear_trim_path(ctx);
}

// A later call replaces failed_node, but the flag on nodes marked earlier stays. The counter rises
// even when there is no current node to mark.
void yfw_oc_error_path(yfw_map_ctx *ctx) {
  if (!ctx || !ctx->priv) return;
  ctx->priv->failed_node = ctx->priv->current_node;
  ++ctx->priv->error_path_calls;
  if (ctx->priv->current_node) ctx->priv->current_node->flags |= YFW_DT_FAILED;
}

}  // extern "C"
