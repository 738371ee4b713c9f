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
// nodes gone removed) is the edit.  That edit is committed on the condition
// that no commit (of any process) came after the read; when one did, the
// Set reads and computes again, a few times at most.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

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

// The reads of a Set computed from what exists, each followed by its
// conditional commit, before the Set gives up with ABORTED.
constexpr int kComputeAttempts = 5;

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
    if (!parse_into(ctx, at, wrapped, &tree, error)) return false;
    if (!at) out->reset(tree);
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
  if (entry) {
    if (!drop_repeated_keys(at, error)) return false;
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

// Whether an operation needs what exists to be carried out as an edit of its node.
bool needs_current(const Op &op) {
  if (op.served.steps.empty()) return false;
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
    lyd_node *h = nullptr;
    if (have && lyd_find_sibling_first(have, w, &h) != LY_SUCCESS) h = nullptr;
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
    lyd_node *w = nullptr;
    if (!want || lyd_find_sibling_first(want, h, &w) != LY_SUCCESS) {
      if (!add(h, false, "remove")) return false;
    }
  }
  return true;
}

// The edit that applies the operations in order to what the router holds
// of the instances named (everything for nullptr).
bool computed_edit(const ly_ctx *ctx, ocni_server::Router::Held &router, const std::vector<std::string> *names,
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
  lyd_node *top = nullptr;
  if (!diff_level(current.get(), want.get(), nullptr, &top, &err)) {
    lyd_free_siblings(top);
    *status = Status(StatusCode::INTERNAL, err);
    return false;
  }
  edit->reset(top);
  return true;
}

// The test hook run through /bin/sh and waited for, with the signals this
// process blocks unblocked in it.  No text of a client reaches it.
void run_hook(const std::string &command) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char sh[] = "/bin/sh", dash_c[] = "-c";
  std::string text = command;
  char *argv[] = {sh, dash_c, text.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, sh, nullptr, &attr, argv, environ) == 0) {
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawnattr_destroy(&attr);
}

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
  if (o.tag == "invalid-value" || o.tag == "operation-not-supported")
    return Status(StatusCode::INVALID_ARGUMENT, message);
  if (o.tag == "lock-denied")
    return Status(StatusCode::FAILED_PRECONDITION,
                  "the running configuration is locked by NETCONF session " + std::to_string(o.holder));
  if (o.tag == "data-exists" || o.tag == "data-missing") return Status(StatusCode::FAILED_PRECONDITION, message);
  return Status(o.retry ? StatusCode::UNAVAILABLE : StatusCode::ABORTED, "the commit failed: " + message);
}

}  // namespace

Status Service::set(const gnmi::SetRequest &request, gnmi::SetResponse *response, const CallEnd &end) {
  if (request.union_replace_size())
    return Status(StatusCode::UNIMPLEMENTED, "union_replace is not served: give delete, replace and update");
  std::vector<Op> ops;
  for (const gnmi::Path &p : request.delete_()) ops.push_back({gnmi::UpdateResult::DELETE, &p, nullptr, {}, {}});
  for (const gnmi::Update &u : request.replace())
    ops.push_back({gnmi::UpdateResult::REPLACE, &u.path(), &u.val(), {}, {}});
  for (const gnmi::Update &u : request.update())
    ops.push_back({gnmi::UpdateResult::UPDATE, &u.path(), &u.val(), {}, {}});
  bool computed = false;
  for (Op &op : ops) {
    PathProblem why;
    const bool writes = op.kind != gnmi::UpdateResult::DELETE;
    if (!resolve(request.prefix(), *op.path, ctx_, &op.served, &why)) {
      if (writes && (why.fault == PathFault::unknown || why.fault == PathFault::unserved))
        return Status(StatusCode::NOT_FOUND, why.message);
      return path_status(why);
    }
    op.text = ocni_server::clipped(path_text(op.served));
    const std::string where = std::string(op_name(op.kind)) + " " + op.text + ": ";
    if (op.served.state_only()) return Status(StatusCode::INVALID_ARGUMENT, where + "the node is read-only (state)");
    if (writes && wildcard_on_the_way(op.served))
      return Status(StatusCode::INVALID_ARGUMENT, where + "a wildcard names no node to write");
    if (!op.served.steps.empty() && lysc_is_key(schema_of(op.served.steps.back())))
      return Status(StatusCode::INVALID_ARGUMENT, where + "a key is written and deleted with its entry");
    computed = computed || needs_current(op);
  }
  for (size_t i = 0; i < ops.size() && !computed; ++i)
    for (size_t j = i + 1; j < ops.size() && !computed; ++j)
      computed = is_prefix(ops[i].served, ops[j].served) || is_prefix(ops[j].served, ops[i].served);

  // The values as data, built in the router's turn: its context is the router's.
  ocni_server::Router::Held router = router_->hold();
  // A client that no longer waits for the answer gets no commit.
  router.give_up_when([&end] { return end.reached(); });
  if (end.reached()) return end.status();
  std::vector<Lyd> fragments(ops.size());
  std::vector<std::vector<lyd_node *>> targets(ops.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].kind == gnmi::UpdateResult::DELETE) continue;
    std::string err;
    if (!fragment(ctx_, ops[i], &fragments[i], &targets[i], &err))
      return Status(StatusCode::INVALID_ARGUMENT, std::string(op_name(ops[i].kind)) + " " + ops[i].text + ": " + err);
    // The root replaced by nothing would remove the default instance, which the router keeps.
    if (ops[i].kind == gnmi::UpdateResult::REPLACE && ops[i].served.steps.empty() && targets[i].empty())
      return Status(StatusCode::UNIMPLEMENTED, "replace " + ops[i].text +
                                                   ": replacing the whole configuration by an empty one is not "
                                                   "supported");
  }

  Lyd edit;
  std::string err;
  if (!computed) {
    for (size_t i = 0; i < ops.size(); ++i) {
      Op &op = ops[i];
      if (op.kind == gnmi::UpdateResult::DELETE) {
        // The node to remove, made with its keys: a container, a list entry (leaves need the current data).
        std::string xpath = std::string("/") + kModule + ":network-instances";
        lyd_node *top = nullptr, *node = nullptr;
        if ((!op.served.steps.empty() && !xpath_of(op.served, op.served.steps.size(), &xpath, &err)) ||
            lyd_new_path(nullptr, ctx_, xpath.c_str(), nullptr, 0, &top) != LY_SUCCESS ||
            lyd_find_path(top, xpath.c_str(), 0, &node) != LY_SUCCESS) {
          lyd_free_siblings(top);
          return Status(StatusCode::INVALID_ARGUMENT,
                        "delete " + op.text + ": " + (err.empty() ? libyang_error(ctx_) : err));
        }
        fragments[i].reset(top);
        targets[i] = {node};
      }
      if (!mark(ctx_, targets[i], netconf_op(op.kind), &err) || !merge_into(&edit, std::move(fragments[i]), &err))
        return Status(StatusCode::INTERNAL, err);
    }
    if (edit) {
      const ocni_server::EditOutcome done =
          router.edit(edit.get(), ocni_server::DefaultOperation::merge, false, kSetSession);
      if (!done.ok()) return done.given_up ? end.status() : edit_status(done, ops);
    }
  } else {
    std::vector<std::string> names;
    const bool some = instances_of(ops, &names);
    for (int attempt = 1;; ++attempt) {
      // The feed's number before the data: a commit between the two only costs another attempt.
      uint64_t seen = 0;
      if (!router.latest_change(&seen, &err))
        return Status(StatusCode::INTERNAL, "the router's change feed does not read: " + err);
      Status failed;
      edit.reset();
      if (!computed_edit(ctx_, router, some ? &names : nullptr, ops, fragments, &edit, &failed)) return failed;
      if (!test_hook_.empty()) run_hook(test_hook_);
      ocni_server::EditOutcome done;
      if (edit) {
        done = router.edit(edit.get(), ocni_server::DefaultOperation::merge, false, kSetSession, seen);
      } else {
        // Nothing to change, when the instances were read as one state of the router.
        uint64_t now = 0;
        if (!router.latest_change(&now, &err))
          return Status(StatusCode::INTERNAL, "the router's change feed does not read: " + err);
        done.stale = now != seen;
      }
      if (!done.stale && !done.ok()) return done.given_up ? end.status() : edit_status(done, ops);
      if (!done.stale) break;
      if (attempt == kComputeAttempts)
        return Status(StatusCode::ABORTED,
                      "other commits changed the configuration between the Set's read and its commit " +
                          std::to_string(kComputeAttempts) + " times: nothing was changed; send the Set again");
    }
  }
  const int64_t now = now_ns();
  if (request.has_prefix()) *response->mutable_prefix() = request.prefix();
  response->set_timestamp(now);
  for (const Op &op : ops) {
    gnmi::UpdateResult *r = response->add_response();
    *r->mutable_path() = *op.path;
    r->set_op(op.kind);
  }
  return Status::OK;
}

}  // namespace gnmid
