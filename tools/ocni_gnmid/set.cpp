// Set: its deletes, replaces and updates, in that order, as one commit of
// the router.
//
// Operations whose paths do not overlap become one edit with an operation
// per node (remove, replace, merge), which the router maps and commits as a
// NETCONF edit of the same nodes would be.  Where they overlap (a delete
// and an update below it, a path given twice), where a delete has
// wildcards, or where the operation needs what exists (a leaf's delete, a
// leaf-list's or a whole list's delete or replace), the operations are
// applied in order to a copy of what the router holds of the instances they
// touch, and the difference between the two (nodes added or changed merged,
// nodes gone removed) is the edit.  The read and the computing run in the
// commit's own write transaction, so no commit of any process comes between
// them and the write.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "commit_confirmed.hpp"
#include "extensions.hpp"
#include "log.hpp"
#include "service.hpp"

namespace gnmid {

namespace {

using grpc::Status;
using grpc::StatusCode;
using ocni_server::Lyd;
using Operation = gnmi::UpdateResult::Operation;

// The session a Set commits as: one that no NETCONF session is, so that a
// lock of the running configuration held by any NETCONF session refuses it.
const uint32_t kSetSession = UINT32_MAX;

struct Op {
  Operation kind;
  const gnmi::Path *path;         // as the request gives it
  const gnmi::TypedValue *value;  // of a replace or an update
  ServedPath served;
  std::string text;
};

const char *op_name(Operation kind) {
  return kind == gnmi::UpdateResult::DELETE ? "delete" : kind == gnmi::UpdateResult::REPLACE ? "replace" : "update";
}

// The netconf operation each Set operation is on its node.
const char *netconf_op(Operation kind) {
  return kind == gnmi::UpdateResult::DELETE ? "remove" : kind == gnmi::UpdateResult::REPLACE ? "replace" : "merge";
}

const lysc_node *schema_of(const Step &s) { return s.schema.front(); }

// A path that ends at a list without keys: all its entries.
bool whole_list(const ServedPath &p) {
  return !p.steps.empty() && schema_of(p.steps.back())->nodetype == LYS_LIST && p.steps.back().keys.empty();
}

// A wildcard other than a whole list at the end.
bool wildcard_on_the_way(const ServedPath &p) {
  if (!whole_list(p)) return p.wildcard();
  ServedPath above = p;
  above.steps.pop_back();
  return above.wildcard();
}

// The name of the instance a path stays within; nullptr when it reaches across instances.
const std::string *instance_of(const ServedPath &p) {
  if (p.steps.size() < 2) return nullptr;
  auto name = p.steps[1].keys.find("name");
  return name == p.steps[1].keys.end() || name->second == "*" ? nullptr : &name->second;
}

// The libyang path of the first n steps (no wildcards); false when a key
// holds both quotes, which no such path can give.
bool xpath_of(const ServedPath &p, size_t n, std::string *out, std::string *error) {
  out->clear();
  for (size_t i = 0; i < n; ++i) {
    const Step &s = p.steps[i];
    *out += "/";
    if (i == 0) *out += std::string(kModule) + ":";
    *out += s.name;
    for (const auto &[k, v] : s.keys) {
      const char quote = v.find('\'') == std::string::npos ? '\'' : v.find('"') == std::string::npos ? '"' : 0;
      if (!quote) {
        *error = "the key " + k + " holds both quote characters, which is not served";
        return false;
      }
      *out += "[" + k + "=" + quote + v + quote + "]";
    }
  }
  return true;
}

// A scalar value as the text a leaf takes; false for a value of another kind.
bool scalar_text(const gnmi::TypedValue &v, std::string *out) {
  char buf[64] = {};
  switch (v.value_case()) {
    case gnmi::TypedValue::kStringVal:
      *out = v.string_val();
      return true;
    case gnmi::TypedValue::kIntVal:
      *out = std::to_string(v.int_val());
      return true;
    case gnmi::TypedValue::kUintVal:
      *out = std::to_string(v.uint_val());
      return true;
    case gnmi::TypedValue::kBoolVal:
      *out = v.bool_val() ? "true" : "false";
      return true;
    case gnmi::TypedValue::kDoubleVal: {
      auto r = std::to_chars(buf, buf + sizeof buf - 1, v.double_val());
      out->assign(buf, r.ptr);
      return true;
    }
    default:
      return false;
  }
}

const char *value_kind(const gnmi::TypedValue &v) {
  switch (v.value_case()) {
    case gnmi::TypedValue::kBytesVal:
      return "bytes_val";
    case gnmi::TypedValue::kFloatVal:
      return "float_val";
    case gnmi::TypedValue::kDecimalVal:
      return "decimal_val";
    case gnmi::TypedValue::kAnyVal:
      return "any_val";
    case gnmi::TypedValue::kAsciiVal:
      return "ascii_val";
    case gnmi::TypedValue::kProtoBytes:
      return "proto_bytes";
    case gnmi::TypedValue::VALUE_NOT_SET:
      return "no value";
    default:
      return "this value";
  }
}

std::string libyang_error(const ly_ctx *ctx) {
  const char *m = ly_errmsg(ctx);
  return m ? m : "libyang failed";
}

bool starts_with(const std::string &text, char c) {
  const size_t i = text.find_first_not_of(" \t\r\n");
  return i != std::string::npos && text[i] == c;
}

bool parse_into(const ly_ctx *ctx, lyd_node *parent, const std::string &json, lyd_node **top, std::string *error) {
  ly_in *in = nullptr;
  if (ly_in_new_memory(json.c_str(), &in) != LY_SUCCESS) {
    *error = "out of memory";
    return false;
  }
  lyd_node *tree = nullptr;
  const LY_ERR r = lyd_parse_data(ctx, parent, in, LYD_JSON, LYD_PARSE_ONLY | LYD_PARSE_STRICT | LYD_PARSE_NO_STATE, 0,
                                  parent ? nullptr : &tree);
  ly_in_free(in, 0);
  if (r != LY_SUCCESS) {
    lyd_free_siblings(tree);
    *error = "the value does not fit the model: " + libyang_error(ctx);
    return false;
  }
  if (!parent) *top = tree;
  return true;
}

size_t children(const lyd_node *n) {
  size_t count = 0;
  for (const lyd_node *c = n ? lyd_child(n) : nullptr; c; c = c->next) ++count;
  return count;
}

// The keys that a list entry's value gives again go, when they are the
// path's; a different one is an error.
bool drop_repeated_keys(lyd_node *entry, std::string *error) {
  std::vector<const lysc_node *> seen;
  for (lyd_node *c = lyd_child(entry); c;) {
    lyd_node *next = c->next;
    if (c->schema && lysc_is_key(c->schema)) {
      const lyd_node *first = nullptr;
      for (const lyd_node *k = lyd_child(entry); k != c && !first; k = k->next)
        if (k->schema == c->schema) first = k;
      if (first) {
        if (std::strcmp(lyd_get_value(first), lyd_get_value(c)) != 0) {
          *error = std::string("the value gives the key ") + c->schema->name + " as \"" + lyd_get_value(c) +
                   "\", the path as \"" + lyd_get_value(first) + "\"";
          return false;
        }
        lyd_free_tree(c);
      }
    }
    c = next;
  }
  return true;
}

// What tells a node apart from its siblings of the same schema node: a list
// entry's keys, a leaf-list member's value ("" for a leaf or a container);
// nullptr for a key, which is no write of its own (the request's check
// refuses one given twice).
using NodeId = std::pair<const lysc_node *, std::string>;
bool node_id(const lyd_node *n, NodeId *out) {
  if (!n->schema || lysc_is_key(n->schema)) return false;
  out->first = n->schema;
  out->second.clear();
  if (n->schema->nodetype == LYS_LEAFLIST) out->second = lyd_get_value(n);
  if (n->schema->nodetype == LYS_LIST)
    for (const lyd_node *k = lyd_child(n); k && k->schema && lysc_is_key(k->schema); k = k->next) {
      const std::string value = lyd_get_value(k);
      out->second += std::to_string(value.size()) + ":" + value;
    }
  return true;
}

// The nodes among siblings by what tells them apart (the first of each).
std::map<NodeId, lyd_node *> index_of(lyd_node *first) {
  std::map<NodeId, lyd_node *> index;
  NodeId id;
  for (lyd_node *n = first; n; n = n->next)
    if (node_id(n, &id)) index.emplace(id, n);
  return index;
}

// later written after earlier, the same node (later is freed): a leaf takes
// later's value, a leaf-list member is one, and later's children are
// written in turn into earlier's.  Neither holds a node twice among its children.
bool write_after(lyd_node *earlier, lyd_node *later, std::string *error) {
  if (earlier->schema->nodetype == LYS_LEAF) {
    const LY_ERR r = lyd_change_term(earlier, lyd_get_value(later));
    if (r != LY_SUCCESS && r != LY_EEXIST && r != LY_ENOT) {
      *error = libyang_error(LYD_CTX(earlier));
      return false;
    }
  } else if (earlier->schema->nodetype & (LYS_CONTAINER | LYS_LIST)) {
    std::map<NodeId, lyd_node *> index = index_of(lyd_child(earlier));
    NodeId id;
    for (lyd_node *c = lyd_child(later); c;) {
      lyd_node *next = c->next;
      if (node_id(c, &id)) {
        auto [at, fresh] = index.emplace(id, c);
        if (fresh) {
          lyd_unlink_tree(c);
          lyd_insert_child(earlier, c);
        } else if (!write_after(at->second, c, error)) {
          return false;
        }
      }
      c = next;
    }
  }
  lyd_free_tree(later);
  return true;
}

// A node that a value gives more than once (a leaf, a leaf-list member, a
// list entry, a container) becomes one, the writes applied in order: the
// last value of a leaf wins.
bool fold_repeated(lyd_node *first, std::string *error) {
  for (lyd_node *n = first; n; n = n->next)
    if (!fold_repeated(lyd_child(n), error)) return false;
  std::map<NodeId, lyd_node *> seen;
  NodeId id;
  for (lyd_node *n = first; n;) {
    lyd_node *next = n->next;
    if (node_id(n, &id)) {
      auto [at, fresh] = seen.emplace(id, n);
      if (!fresh && !write_after(at->second, n, error)) return false;
    }
    n = next;
  }
  return true;
}

// Each list entry of a write carries its keys in its config container too
// (config/name beside the key name), as the model's lists mirror them: an
// entry that a write below it creates is made whole, key and config leaf.
bool mirror_keys(lyd_node *first, std::string *error) {
  for (lyd_node *n = first; n; n = n->next) {
    if (!n->schema) continue;
    if (n->schema->nodetype == LYS_LIST) {
      const lysc_node *config = lys_find_child(n->schema, n->schema->module, "config", 0, LYS_CONTAINER, 0);
      for (lyd_node *key = lyd_child(n); config && key && key->schema && lysc_is_key(key->schema); key = key->next) {
        const lysc_node *leaf = lys_find_child(config, key->schema->module, key->schema->name, 0, LYS_LEAF, 0);
        if (!leaf || !(leaf->flags & LYS_CONFIG_W)) continue;
        lyd_node *held = nullptr, *mirror = nullptr;
        if (lyd_find_sibling_val(lyd_child(n), config, nullptr, 0, &held) != LY_SUCCESS &&
            lyd_new_inner(n, config->module, "config", 0, &held) != LY_SUCCESS) {
          *error = libyang_error(LYD_CTX(n));
          return false;
        }
        if (lyd_find_sibling_val(lyd_child(held), leaf, nullptr, 0, &mirror) == LY_SUCCESS) continue;
        if (lyd_new_term(held, leaf->module, leaf->name, lyd_get_value(key), 0, nullptr) != LY_SUCCESS) {
          *error = "the key " + std::string(key->schema->name) +
                   " does not fit its config leaf: " + libyang_error(LYD_CTX(n));
          return false;
        }
      }
    }
    if (!mirror_keys(lyd_child(n), error)) return false;
  }
  return true;
}

// The data of a replace or an update: the nodes from the top down to the
// path's node, with the value as that node's content; *targets are the
// path's nodes in it (the values of a leaf-list).
bool fragment(const ly_ctx *ctx, const Op &op, Lyd *out, std::vector<lyd_node *> *targets, std::string *error) {
  const gnmi::TypedValue &v = *op.value;
  const bool json = v.value_case() == gnmi::TypedValue::kJsonIetfVal || v.value_case() == gnmi::TypedValue::kJsonVal;
  const std::string text = v.value_case() == gnmi::TypedValue::kJsonIetfVal ? v.json_ietf_val() : v.json_val();
  const std::vector<Step> &steps = op.served.steps;
  if (steps.empty()) {
    if (!json || !starts_with(text, '{')) {
      *error = "the value of the root is a JSON object of the top-level nodes";
      return false;
    }
    lyd_node *tree = nullptr;
    if (!parse_into(ctx, nullptr, text, &tree, error)) return false;
    out->reset(tree);
    if (!fold_repeated(tree, error) || !mirror_keys(tree, error)) return false;
    for (lyd_node *n = tree; n; n = n->next) targets->push_back(n);
    return true;
  }
  const lysc_node *s = schema_of(steps.back());
  const bool entry = s->nodetype == LYS_LIST && !whole_list(op.served);
  // The nodes on the way, the list entry of the path too.
  std::string xpath;
  lyd_node *top = nullptr, *at = nullptr;
  const size_t made = entry ? steps.size() : steps.size() - 1;
  if (made > 0) {
    if (!xpath_of(op.served, made, &xpath, error)) return false;
    if (lyd_new_path(nullptr, ctx, xpath.c_str(), nullptr, 0, &top) != LY_SUCCESS ||
        lyd_find_path(top, xpath.c_str(), 0, &at) != LY_SUCCESS) {
      lyd_free_siblings(top);
      *error = libyang_error(ctx);
      return false;
    }
  }
  out->reset(top);
  const std::string qualified = std::string("\"") + s->module->name + ":" + s->name + "\"";
  if (json) {
    std::string wrapped;
    if (entry) {
      if (!starts_with(text, '{')) {
        *error = "the value of a list entry is a JSON object";
        return false;
      }
      wrapped = text;
    } else if (s->nodetype == LYS_LEAFLIST && !starts_with(text, '[')) {
      wrapped = "{" + qualified + ":[" + text + "]}";
    } else {
      wrapped = "{" + qualified + ":" + text + "}";
    }
    lyd_node *tree = nullptr;
    const size_t given = children(at);
    if (!parse_into(ctx, at, wrapped, &tree, error)) return false;
    if (!at) out->reset(tree);
    // An entry replaced by nothing: that would leave it without its keys.
    if (entry && op.kind == gnmi::UpdateResult::REPLACE && children(at) == given) {
      *error = "a list entry is replaced by its data, and {} gives none: delete the entry to remove it";
      return false;
    }
  } else if (s->nodetype & (LYS_LEAF | LYS_LEAFLIST)) {
    std::vector<std::string> values;
    std::string one;
    if (v.value_case() == gnmi::TypedValue::kLeaflistVal && s->nodetype == LYS_LEAFLIST) {
      for (const gnmi::TypedValue &e : v.leaflist_val().element()) {
        if (!scalar_text(e, &one)) {
          *error = std::string("a leaf-list member is given as ") + value_kind(e) + ", which is not served";
          return false;
        }
        values.push_back(one);
      }
    } else if (scalar_text(v, &one)) {
      values.push_back(one);
    } else {
      *error = std::string("the value is given as ") + value_kind(v) +
               ", which is not served: json_ietf_val, json_val or a scalar";
      return false;
    }
    for (const std::string &value : values) {
      if (lyd_new_term(at, s->module, s->name, value.c_str(), 0, nullptr) != LY_SUCCESS) {
        *error = "the value does not fit the model: " + libyang_error(ctx);
        return false;
      }
    }
  } else {
    *error = "the value of a container or list is JSON (json_ietf_val or json_val)";
    return false;
  }
  if (entry && !drop_repeated_keys(at, error)) return false;
  if (!fold_repeated(out->get(), error) || !mirror_keys(out->get(), error)) return false;
  if (entry) {
    targets->push_back(at);
    return true;
  }
  for (lyd_node *n = at ? lyd_child(at) : out->get(); n; n = n->next)
    if (n->schema == s) targets->push_back(n);
  return true;
}

bool mark(const ly_ctx *ctx, const std::vector<lyd_node *> &nodes, const char *operation, std::string *error) {
  for (lyd_node *n : nodes)
    if (lyd_new_meta(ctx, n, nullptr, "ietf-netconf:operation", operation, 0, nullptr) != LY_SUCCESS) {
      *error = libyang_error(ctx);
      return false;
    }
  return true;
}

// tree gains other's nodes (other is consumed).
bool merge_into(Lyd *tree, Lyd other, std::string *error) {
  if (!other) return true;
  if (!*tree) {
    *tree = std::move(other);
    return true;
  }
  lyd_node *target = tree->release();
  const LY_ERR r = lyd_merge_siblings(&target, other.release(), LYD_MERGE_DESTRUCT);
  tree->reset(target);
  if (r != LY_SUCCESS) {
    *error = libyang_error(LYD_CTX(target));
    return false;
  }
  return true;
}

// A node of tree freed; tree keeps its first sibling.
void remove_node(Lyd *tree, lyd_node *n) {
  if (n == tree->get()) {
    lyd_node *next = n->next;
    tree->release();
    lyd_free_tree(n);
    tree->reset(next);
    return;
  }
  lyd_free_tree(n);
}

bool is_prefix(const ServedPath &a, const ServedPath &b) {
  if (a.steps.size() > b.steps.size()) return false;
  for (size_t i = 0; i < a.steps.size(); ++i)
    if (a.steps[i].name != b.steps[i].name || a.steps[i].keys != b.steps[i].keys) return false;
  return true;
}

// Whether a delete or replace reaches an instance's config (its address
// families among it), whose result is checked against what the router can hold.
bool takes_from_config(const Op &op) {
  const std::vector<Step> &steps = op.served.steps;
  return op.kind != gnmi::UpdateResult::UPDATE && steps.size() >= 3 && steps[2].name == "config";
}

// Whether an operation needs what exists to be carried out as an edit of its node.
bool needs_current(const Op &op) {
  if (op.served.steps.empty()) return false;
  if (takes_from_config(op)) return true;
  const lysc_node *s = schema_of(op.served.steps.back());
  if (op.kind == gnmi::UpdateResult::DELETE && (op.served.wildcard() || (s->nodetype & (LYS_LEAF | LYS_LEAFLIST))))
    return true;
  if (op.kind == gnmi::UpdateResult::UPDATE) return false;
  return s->nodetype == LYS_LEAFLIST || whole_list(op.served);
}

// The instances the operations stay within; false when one reaches across
// them (the root, the container of them all, any instance).
bool instances_of(const std::vector<Op> &ops, std::vector<std::string> *names) {
  for (const Op &op : ops) {
    const std::string *name = instance_of(op.served);
    if (!name) return false;
    names->push_back(*name);
  }
  return true;
}

// The node among siblings that n is in another tree: a leaf whatever its
// value, an entry by its keys, a leaf-list member by its value.
lyd_node *find_sibling(const lyd_node *siblings, const lyd_node *n) {
  lyd_node *found = nullptr;
  if (!siblings) return nullptr;
  const LY_ERR r = n->schema->nodetype == LYS_LEAF ? lyd_find_sibling_val(siblings, n->schema, nullptr, 0, &found)
                                                   : lyd_find_sibling_first(siblings, n, &found);
  return r == LY_SUCCESS ? found : nullptr;
}

// The edit that makes have into want: what want adds or changes merged,
// what it lacks removed.  parent: the edit's node the level goes under
// (nullptr: the top, *top).
bool diff_level(const lyd_node *have, const lyd_node *want, lyd_node *parent, lyd_node **top, std::string *error) {
  auto add = [&](const lyd_node *n, bool recursive, const char *operation) -> lyd_node * {
    lyd_node *copy = nullptr;
    if (lyd_dup_single(n, reinterpret_cast<lyd_node_inner *>(parent), recursive ? LYD_DUP_RECURSIVE : 0, &copy) !=
        LY_SUCCESS) {
      *error = libyang_error(LYD_CTX(n));
      return nullptr;
    }
    if (!parent) lyd_insert_sibling(*top, copy, top);
    if (operation && lyd_new_meta(LYD_CTX(n), copy, nullptr, "ietf-netconf:operation", operation, 0, nullptr)) {
      *error = libyang_error(LYD_CTX(n));
      return nullptr;
    }
    return copy;
  };
  for (const lyd_node *w = want; w; w = w->next) {
    if (!w->schema || lysc_is_key(w->schema)) continue;
    lyd_node *h = find_sibling(have, w);
    if (!h) {
      if (!add(w, true, "merge")) return false;
      continue;
    }
    if (w->schema->nodetype & LYS_LEAFLIST) continue;
    if (w->schema->nodetype == LYS_LEAF) {
      if (lyd_compare_single(h, w, 0) != LY_SUCCESS && !add(w, false, "merge")) return false;
      continue;
    }
    lyd_node *shell = add(w, false, nullptr);
    if (!shell || !diff_level(lyd_child(h), lyd_child(w), shell, top, error)) return false;
    bool changed = false;
    for (const lyd_node *c = lyd_child(shell); c && !changed; c = c->next) changed = !lysc_is_key(c->schema);
    if (!changed) {
      if (shell == *top) *top = shell->next;
      lyd_free_tree(shell);
    }
  }
  for (const lyd_node *h = have; h; h = h->next) {
    if (!h->schema || lysc_is_key(h->schema)) continue;
    if (!find_sibling(want, h) && !add(h, false, "remove")) return false;
  }
  return true;
}

// The node of tree at n's place (n of another tree of the same context), or nullptr.
lyd_node *counterpart(const lyd_node *tree, const lyd_node *n) {
  if (!tree) return nullptr;
  char *path = lyd_path(n, LYD_PATH_STD, nullptr, 0);
  if (!path) return nullptr;
  lyd_node *found = nullptr;
  const LY_ERR r = lyd_find_path(tree, path, 0, &found);
  std::free(path);
  return r == LY_SUCCESS ? found : nullptr;
}

// n's child of that name, nullptr when there is none.
lyd_node *child_named(const lyd_node *n, const char *name) {
  for (lyd_node *c = n ? lyd_child(n) : nullptr; c; c = c->next)
    if (c->schema && !std::strcmp(c->schema->name, name)) return c;
  return nullptr;
}

// Whether a node holds a leaf below it (keys aside).
bool holds_leaf(const lyd_node *n) {
  for (const lyd_node *c = lyd_child(n); c; c = c->next) {
    if (!c->schema || lysc_is_key(c->schema)) continue;
    if ((c->schema->nodetype & (LYS_LEAF | LYS_LEAFLIST)) || holds_leaf(c)) return true;
  }
  return false;
}

// Each instance entry of the tree: network-instances/network-instance.
template <class F>
void each_instance(const lyd_node *tree, F f) {
  for (const lyd_node *top = tree; top; top = top->next)
    for (const lyd_node *e = lyd_child(top); e; e = e->next)
      if (e->schema && e->schema->nodetype == LYS_LIST) f(e);
}

// The router holds an instance's route targets and policies in its address
// families, and disabling the last family takes them: a Set that leaves an
// instance no enabled family while it keeps its inter-instance-policies is
// refused, never answered with those gone too.
bool families_hold_policies(const lyd_node *current, const lyd_node *want, const std::vector<Op> &ops, Status *status) {
  bool ok = true;
  each_instance(current, [&](const lyd_node *had) {
    if (!ok || !child_named(child_named(had, "config"), "enabled-address-families")) return;
    const lyd_node *will = counterpart(want, had);
    if (!will || child_named(child_named(will, "config"), "enabled-address-families")) return;
    const lyd_node *policies = child_named(will, "inter-instance-policies");
    if (!policies || !holds_leaf(policies)) return;
    const std::string name = lyd_get_value(lyd_child(had));
    const Op *by = &ops.front();
    for (const Op &op : ops)
      if (op.kind != gnmi::UpdateResult::UPDATE && instance_of(op.served) && *instance_of(op.served) == name) {
        by = &op;
        break;
      }
    *status = Status(StatusCode::INVALID_ARGUMENT,
                     std::string(op_name(by->kind)) + " " + by->text + ": network-instance " + name +
                         " would be left no enabled address family, and the router holds its route targets and "
                         "policies in its address families, which would take them too: delete its "
                         "inter-instance-policies in the same Set, or keep a family");
    ok = false;
  });
  return ok;
}

// The router holds an interface by its id alone (interface, or
// interface.subinterface): a computed edit of an interface's
// config/interface or config/subinterface carries the three leaves as the
// Set leaves them, so that the plug-in checks them together.  A
// subinterface without its interface, which the id alone would then name,
// is refused.
bool whole_interface_configs(lyd_node *edit, const lyd_node *want, Status *status) {
  auto given = [](const lyd_node *config, const char *name) {
    const lyd_node *c = child_named(config, name);
    const lyd_meta *m = c ? lyd_find_meta(c->meta, nullptr, "ietf-netconf:operation") : nullptr;
    return c && !(m && !std::strcmp(lyd_get_meta_value(m), "remove"));
  };
  bool ok = true;
  each_instance(edit, [&](const lyd_node *instance) {
    for (lyd_node *e = lyd_child(child_named(instance, "interfaces")); e && ok; e = e->next) {
      lyd_node *config = child_named(e, "config");
      if (!e->schema || e->schema->nodetype != LYS_LIST || !config) continue;
      if (!given(config, "interface") && !given(config, "subinterface")) continue;
      const lyd_node *whole = child_named(counterpart(want, e), "config");
      for (const char *name : {"id", "interface", "subinterface"}) {
        const lyd_node *have = child_named(whole, name);
        if (child_named(config, name) || !have) continue;
        if (lyd_dup_single(have, reinterpret_cast<lyd_node_inner *>(config), 0, nullptr) != LY_SUCCESS) {
          *status = Status(StatusCode::INTERNAL, libyang_error(LYD_CTX(e)));
          ok = false;
        }
      }
      if (ok && given(config, "subinterface") && !child_named(config, "interface")) {
        *status = Status(StatusCode::INVALID_ARGUMENT,
                         std::string("interface ") + lyd_get_value(lyd_child(e)) +
                             ": config/subinterface is given without config/interface: give both (the id is the "
                             "interface, or interface.subinterface)");
        ok = false;
      }
    }
  });
  return ok;
}

// Whether a write gives an instance interface's config/interface without
// config/subinterface or the other way round: the router's id of it then
// comes into the check, so the Set is computed from what exists.
bool partial_interface_config(const lyd_node *fragment) {
  bool partial = false;
  each_instance(fragment, [&](const lyd_node *instance) {
    for (const lyd_node *e = lyd_child(child_named(instance, "interfaces")); e && !partial; e = e->next) {
      const lyd_node *config = child_named(e, "config");
      partial = config && !child_named(config, "interface") != !child_named(config, "subinterface");
    }
  });
  return partial;
}

// The edit that applies the operations in order to what the router holds
// of the instances named (everything for nullptr).
bool computed_edit(const ly_ctx *ctx, ocni_server::Backend::Held &router, const std::vector<std::string> *names,
                   const std::vector<Op> &ops, const std::vector<Lyd> &fragments, Lyd *edit, Status *status) {
  std::string err;
  Lyd current;
  if (!router.read_instances(names, &current, &err)) {
    *status = Status(StatusCode::INTERNAL, "the router does not read: " + err);
    return false;
  }
  lyd_node *copy = nullptr;
  if (current && lyd_dup_siblings(current.get(), nullptr, LYD_DUP_RECURSIVE, &copy) != LY_SUCCESS) {
    *status = Status(StatusCode::INTERNAL, libyang_error(ctx));
    return false;
  }
  Lyd want(copy);
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op &op = ops[i];
    if (op.kind != gnmi::UpdateResult::UPDATE)
      for (const lyd_node *n : select_nodes(want.get(), op.served)) remove_node(&want, const_cast<lyd_node *>(n));
    // The fragment stays for another attempt: a copy of it is merged.
    lyd_node *value = nullptr;
    if (fragments[i] && lyd_dup_siblings(fragments[i].get(), nullptr, LYD_DUP_RECURSIVE, &value) != LY_SUCCESS) {
      *status = Status(StatusCode::INTERNAL, libyang_error(ctx));
      return false;
    }
    if (!merge_into(&want, Lyd(value), &err)) {
      *status = Status(StatusCode::INTERNAL, err);
      return false;
    }
  }
  if (!families_hold_policies(current.get(), want.get(), ops, status)) return false;
  lyd_node *top = nullptr;
  if (!diff_level(current.get(), want.get(), nullptr, &top, &err)) {
    lyd_free_siblings(top);
    *status = Status(StatusCode::INTERNAL, err);
    return false;
  }
  edit->reset(top);
  return whole_interface_configs(top, want.get(), status);
}

// The status of each fault of an edit the client can mend; any other is a
// commit that failed, to be tried again when the database was busy.
struct FaultStatus {
  router::Fault fault;
  StatusCode code;
};
const FaultStatus kFaultStatuses[] = {
    {router::Fault::invalid, StatusCode::INVALID_ARGUMENT},
    {router::Fault::unsupported, StatusCode::INVALID_ARGUMENT},
    {router::Fault::exists, StatusCode::FAILED_PRECONDITION},
    {router::Fault::missing, StatusCode::FAILED_PRECONDITION},
    // Another holder's confirmed commit is pending: it is confirmed or cancelled first.
    {router::Fault::pending, StatusCode::FAILED_PRECONDITION},
    {router::Fault::denied, StatusCode::PERMISSION_DENIED},
};

// The router's outcome as the Set's status: a refusal names the plug-in's
// text and the OpenConfig node, and the operation on that node's instance.
Status edit_status(const ocni_server::EditOutcome &o, const std::vector<Op> &ops) {
  std::string message = o.message;
  if (!o.path.empty()) {
    message += " at " + o.path;
    for (const Op &op : ops) {
      const std::string *name = instance_of(op.served);
      const bool on_it = !name || o.path.find("[name='" + *name + "']") != std::string::npos ||
                         o.path.find("[name=\"" + *name + "\"]") != std::string::npos;
      if (on_it) {
        message += " (" + std::string(op_name(op.kind)) + " " + op.text + ")";
        break;
      }
    }
  }
  if (o.fault == router::Fault::locked)
    return Status(StatusCode::FAILED_PRECONDITION,
                  "the running configuration is locked by NETCONF session " + std::to_string(o.holder));
  for (const FaultStatus &f : kFaultStatuses)
    if (f.fault == o.fault) return Status(f.code, message);
  return Status(o.retry ? StatusCode::UNAVAILABLE : StatusCode::ABORTED, "the commit failed: " + message);
}

// A Set's operations as the phases carry them on: resolved and checked, then
// their values as data, then the edit committed.
struct Plan {
  std::vector<Op> ops;
  // The edit is computed from what exists (see the top of this file).
  bool computed = false;
  // Of each replace or update, its value as data and the path's nodes in it.
  std::vector<Lyd> fragments;
  std::vector<std::vector<lyd_node *>> targets;
};

// Parse: the request's operations in the order they apply.
Status parse_set(const gnmi::SetRequest &request, Plan *plan) {
  if (request.union_replace_size())
    return Status(StatusCode::UNIMPLEMENTED, "union_replace is not served: give delete, replace and update");
  for (const gnmi::Path &p : request.delete_()) plan->ops.push_back({gnmi::UpdateResult::DELETE, &p, nullptr, {}, {}});
  for (const gnmi::Update &u : request.replace())
    plan->ops.push_back({gnmi::UpdateResult::REPLACE, &u.path(), &u.val(), {}, {}});
  for (const gnmi::Update &u : request.update())
    plan->ops.push_back({gnmi::UpdateResult::UPDATE, &u.path(), &u.val(), {}, {}});
  return Status::OK;
}

// Check: each path resolved on the schema and refused where no write can
// take it; whether the edit needs what exists.
Status check_set(const gnmi::Path &prefix, const ly_ctx *ctx, Plan *plan) {
  std::vector<Op> &ops = plan->ops;
  for (Op &op : ops) {
    PathProblem why;
    const bool writes = op.kind != gnmi::UpdateResult::DELETE;
    if (!resolve(prefix, *op.path, ctx, &op.served, &why)) {
      if (writes && (why.fault == PathFault::unknown || why.fault == PathFault::unserved))
        return Status(StatusCode::NOT_FOUND, why.message);
      return path_status(why);
    }
    op.text = ocni_server::clipped(path_text(op.served));
    const std::string where = std::string(op_name(op.kind)) + " " + op.text + ": ";
    // The whole configuration holds the default instance, which is never deleted.
    if (op.kind == gnmi::UpdateResult::DELETE && op.served.steps.size() < 2)
      return Status(StatusCode::INVALID_ARGUMENT,
                    where +
                        "the whole configuration holds the default instance, which cannot be deleted: delete the "
                        "other instances by name, or replace / with the configuration to keep");
    if (op.served.state_only()) return Status(StatusCode::INVALID_ARGUMENT, where + "the node is read-only (state)");
    if (writes && wildcard_on_the_way(op.served))
      return Status(StatusCode::INVALID_ARGUMENT, where + "a wildcard names no node to write");
    if (!op.served.steps.empty() && lysc_is_key(schema_of(op.served.steps.back())))
      return Status(StatusCode::INVALID_ARGUMENT, where + "a key is written and deleted with its entry");
    plan->computed = plan->computed || needs_current(op);
  }
  for (size_t i = 0; i < ops.size() && !plan->computed; ++i)
    for (size_t j = i + 1; j < ops.size() && !plan->computed; ++j)
      plan->computed = is_prefix(ops[i].served, ops[j].served) || is_prefix(ops[j].served, ops[i].served);
  return Status::OK;
}

// Compute, first step: the values as data (built in the router's turn: its
// context is the router's).
Status build_values(const ly_ctx *ctx, Plan *plan) {
  const std::vector<Op> &ops = plan->ops;
  plan->fragments.resize(ops.size());
  plan->targets.resize(ops.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].kind == gnmi::UpdateResult::DELETE) continue;
    std::string err;
    if (!fragment(ctx, ops[i], &plan->fragments[i], &plan->targets[i], &err))
      return Status(StatusCode::INVALID_ARGUMENT, std::string(op_name(ops[i].kind)) + " " + ops[i].text + ": " + err);
    plan->computed = plan->computed || partial_interface_config(plan->fragments[i].get());
    // The root replaced by nothing would remove the default instance, which the router keeps.
    if (ops[i].kind == gnmi::UpdateResult::REPLACE && ops[i].served.steps.empty() && plan->targets[i].empty())
      return Status(StatusCode::UNIMPLEMENTED, "replace " + ops[i].text +
                                                   ": replacing the whole configuration by an empty one is not "
                                                   "supported");
  }
  return Status::OK;
}

// Compute, when nothing needs what exists: one edit with an operation per
// node (nothing for no operations).  The fragments go into it.
Status node_edit(const ly_ctx *ctx, Plan *plan, Lyd *edit) {
  std::string err;
  for (size_t i = 0; i < plan->ops.size(); ++i) {
    const Op &op = plan->ops[i];
    if (op.kind == gnmi::UpdateResult::DELETE) {
      // The node to remove, made with its keys: a container, a list entry (leaves need the current data).
      std::string xpath = std::string("/") + kModule + ":network-instances";
      lyd_node *top = nullptr, *node = nullptr;
      if ((!op.served.steps.empty() && !xpath_of(op.served, op.served.steps.size(), &xpath, &err)) ||
          lyd_new_path(nullptr, ctx, xpath.c_str(), nullptr, 0, &top) != LY_SUCCESS ||
          lyd_find_path(top, xpath.c_str(), 0, &node) != LY_SUCCESS) {
        lyd_free_siblings(top);
        return Status(StatusCode::INVALID_ARGUMENT,
                      "delete " + op.text + ": " + (err.empty() ? libyang_error(ctx) : err));
      }
      plan->fragments[i].reset(top);
      plan->targets[i] = {node};
    }
    if (!mark(ctx, plan->targets[i], netconf_op(op.kind), &err) ||
        !merge_into(edit, std::move(plan->fragments[i]), &err))
      return Status(StatusCode::INTERNAL, err);
  }
  return Status::OK;
}

// Commit: the edit as one commit of the router; computed from the
// instances as the commit's own transaction reads them, so that no other
// commit comes between the read and the write.
// A confirmed commit (confirm not nullptr) is committed even when it
// changes nothing: it is pending all the same, to be confirmed or cancelled.
Status commit_set(const ly_ctx *ctx, ocni_server::Backend::Held &router, Plan *plan, const router::Actor &who,
                  const router::Confirm *confirm, const CallEnd &end) {
  ocni_server::EditOutcome done;
  if (!plan->computed) {
    Lyd edit;
    if (Status s = node_edit(ctx, plan, &edit); !s.ok()) return s;
    if (!edit && !confirm) return Status::OK;
    done = router.edit(edit.get(), ocni_server::DefaultOperation::merge, false, who, confirm);
  } else {
    std::vector<std::string> names;
    const bool some = instances_of(plan->ops, &names);
    Status failed;
    auto compute = [&](Lyd *out, std::string *) {
      return computed_edit(ctx, router, some ? &names : nullptr, plan->ops, plan->fragments, out, &failed);
    };
    done = router.edit_computed(compute, ocni_server::DefaultOperation::merge, who, confirm);
    if (done.declined) return failed;
  }
  if (!done.ok()) return done.given_up ? end.status() : edit_status(done, plan->ops);
  return Status::OK;
}

// A Set without the commit extension while a confirmed commit is pending
// is refused, whatever it writes (the commit's own check refuses one that
// writes; this one answers a Set that would write nothing alike).  A
// pending commit that is due is reverted first.
Status no_pending_commit(ocni_server::Backend *router) {
  bool reverted = false;
  router::Pending pending;
  std::string err;
  if (!router->revert_due(&reverted, &err) || !router->pending(&pending, &err))
    return Status(StatusCode::UNAVAILABLE, "the pending confirmed commit does not read: " + err);
  if (pending.held)
    return Status(StatusCode::FAILED_PRECONDITION,
                  router::pending_text(pending) + " (a Set without the commit extension is refused until then)");
  return Status::OK;
}

// The extension's confirm, cancel (the revert, now) or
// set_rollback_duration of the pending commit its id names.
Status settle_commit(ocni_server::Backend *router, const router::Actor &who, const CommitAsk &ask) {
  using Action = CommitAsk::Action;
  const ocni_server::EditOutcome done = ask.action == Action::confirm ? router->confirm_pending(who, ask.id)
                                        : ask.action == Action::cancel
                                            ? router->cancel_pending(who, ask.id)
                                            : router->set_pending_timeout(who, ask.id, ask.seconds);
  if (done.ok()) return Status::OK;
  const Status s = edit_status(done, {});
  return Status(s.error_code(), commit_text(ask) + ": " + s.error_message());
}

// Answer: the prefix, the time of the commit and each operation's result, in order.
void answer_set(const gnmi::SetRequest &request, const Plan &plan, gnmi::SetResponse *response) {
  if (request.has_prefix()) *response->mutable_prefix() = request.prefix();
  response->set_timestamp(now_ns());
  for (const Op &op : plan.ops) {
    gnmi::UpdateResult *r = response->add_response();
    *r->mutable_path() = *op.path;
    r->set_op(op.kind);
  }
}

}  // namespace

Status Service::set(const gnmi::SetRequest &request, gnmi::SetResponse *response, const CallEnd &end,
                    router::Actor who) {
  if (Status s = check_extensions(Rpc::set, request.extension()); !s.ok()) return s;
  who.lock_session = kSetSession;
  CommitAsk ask;
  if (Status s = read_commit(commit_extension(request.extension()), request, &ask); !s.ok()) return s;
  if (Status s = permit_commit(router_, who, ask); !s.ok()) return s;
  Plan plan;
  if (ask.settles()) {
    if (Status s = settle_commit(router_, who, ask); !s.ok()) return s;
    answer_set(request, plan, response);
    return Status::OK;
  }
  if (Status s = parse_set(request, &plan); !s.ok()) return s;
  if (Status s = check_set(request.prefix(), ctx_, &plan); !s.ok()) return s;
  if (ask.action == CommitAsk::Action::none)
    if (Status s = no_pending_commit(router_); !s.ok()) return s;
  ocni_server::Backend::Held router = router_->hold();
  // A client that no longer waits for the answer gets no commit.
  router.give_up_when([&end] { return end.reached(); });
  if (end.reached()) return end.status();
  if (Status s = build_values(ctx_, &plan); !s.ok()) return s;
  const router::Confirm confirm{ask.seconds, ask.id, ""};
  const bool confirmed = ask.action == CommitAsk::Action::commit;
  if (Status s = commit_set(ctx_, router, &plan, who, confirmed ? &confirm : nullptr, end); !s.ok()) return s;
  answer_set(request, plan, response);
  return Status::OK;
}

}  // namespace gnmid
