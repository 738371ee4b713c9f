// The access-control rules compiled, and answered per user and node.
#include "router/access.hpp"

#include <libyang/libyang.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "../yang_dir.hpp"
#include "tree.hpp"

namespace router {

namespace {

// Where the system keeps the standard modules ietf-netconf-acm and the types it imports.
constexpr const char *kModuleDir = "/usr/share/yuma/modules/ietf";
// Names the module to load and is also compared with a node's module in decide and keep, where
// data of this module is refused unless a rule permits it.
constexpr const char *kAcm = "ietf-netconf-acm";
// The served model, which a rule's path names (its module's name is the path's prefix).
constexpr const char *kServed = "openconfig-network-instance";

// Lets a unique_ptr own the context, so the early returns of parse release it without a call of
// their own.
struct CtxFree {
  void operator()(ly_ctx *c) const { ly_ctx_destroy(c); }
};
struct TreeFree {
  void operator()(lyd_node *n) const { lyd_free_all(n); }
};

// libyang keeps its last error in the context, so this has to run before the context is destroyed.
// A null context or an absent message gives the fallback; an error path, where there is one,
// follows in parentheses.
std::string words(const ly_ctx *ctx, const char *fallback) {
  const char *m = ctx ? ly_errmsg(ctx) : nullptr;
  const char *p = ctx ? ly_errpath(ctx) : nullptr;
  std::string out = m ? m : fallback;
  if (p && *p) out += " (" + std::string(p) + ")";
  return out;
}

// A node without a schema gets "", which equals none of the names parse compares it with.
const char *name_of(const lyd_node *n) { return n->schema ? n->schema->name : ""; }

std::string value_of(const lyd_node *n) {
  const char *v = lyd_get_value(n);
  return v ? v : "";
}

// The bits of access-operations: "*" or words of create read update delete exec.
uint8_t ops_of(const std::string &text) {
  static const std::pair<const char *, Operation> kBits[] = {
      {"create", op_create}, {"read", op_read}, {"update", op_update}, {"delete", op_delete}, {"exec", op_exec}};
  uint8_t out = 0;
  size_t i = 0;
  // Splits at single spaces: "read exec" gives op_read | op_exec. Two spaces in a row yield an
  // empty word, which sets no bit, as does a word not in the table.
  while (i < text.size()) {
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    const std::string word = text.substr(i, j - i);
    if (word == "*") out = op_all;
    for (const auto &[name, bit] : kBits)
      if (word == name) out |= bit;
    i = j + 1;
  }
  return out;
}

// Cuts at the first colon: "oc:name" becomes "name", and a name without a colon comes back
// unchanged.
std::string strip_prefix(const std::string &name) {
  const size_t colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Whether the rule's steps lead to the node's (or one above it): each name
// alike, each key the rule gives of the same value in the node's.
bool leads_to(const std::vector<PathStep> &rule, const std::vector<PathStep> &node) {
  // A rule covers its own node and what lies below, not what lies above: /a/b leads to /a/b/c but
  // not to /a. A rule without steps, from the path "/", leads to every node.
  if (rule.size() > node.size()) return false;
  for (size_t i = 0; i < rule.size(); ++i) {
    if (rule[i].name != node[i].name) return false;
    for (const auto &k : rule[i].keys) {
      // Keys are looked up by name, so their order does not matter. A rule step without keys
      // matches every entry of the list; a key that the rule gives and the node's step lacks is a
      // mismatch.
      auto it =
          std::find_if(node[i].keys.begin(), node[i].keys.end(), [&](const auto &nk) { return nk.first == k.first; });
      if (it == node[i].keys.end() || it->second != k.second) return false;
    }
  }
  return true;
}

}  // namespace

const char *operation_name(Operation op) {
  switch (op) {
    case op_create:
      return "create";
    case op_read:
      return "read";
    case op_update:
      return "update";
    case op_delete:
      return "delete";
    case op_exec:
      return "exec";
    default:
      return "access";
  }
}

// Turns /m:a/b[k='v']/c into the steps a, b with k = v, and c, prefixes dropped. The path "/" is
// valid and gives no steps; an empty path, a relative one or one with a trailing slash is refused.
// After false, out may still hold the steps read before the failure.
bool parse_steps(const std::string &path, std::vector<PathStep> *out) {
  out->clear();
  size_t i = 0;
  const size_t n = path.size();
  if (n == 0 || path[0] != '/') return false;
  if (path == "/") return true;
  while (i < n) {
    // Also catches text left over after a predicate: in /a[k='v']x the x stands where a slash or
    // the end must be.
    if (path[i] != '/') return false;
    ++i;
    size_t j = i;
    while (j < n && path[j] != '/' && path[j] != '[') ++j;
    PathStep step;
    step.name = strip_prefix(path.substr(i, j - i));
    if (step.name.empty()) return false;
    i = j;
    while (i < n && path[i] == '[') {
      const size_t eq = path.find('=', i);
      if (eq == std::string::npos || eq + 1 >= n) return false;
      std::string key = path.substr(i + 1, eq - i - 1);
      key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
      size_t v = eq + 1;
      while (v < n && path[v] == ' ') ++v;
      if (v >= n || (path[v] != '\'' && path[v] != '"')) return false;
      // The value ends at the same kind of quote that opened it, so it may hold slashes, brackets
      // and the other quote, as in [name='ge-0/0/1']. There is no escape for the quote itself.
      const size_t close = path.find(path[v], v + 1);
      if (close == std::string::npos) return false;
      step.keys.emplace_back(strip_prefix(key), path.substr(v + 1, close - v - 1));
      i = close + 1;
      while (i < n && path[i] == ' ') ++i;
      if (i >= n || path[i] != ']') return false;
      ++i;
    }
    out->push_back(std::move(step));
  }
  return true;
}

// Returns nullptr with *error set when the document is refused. Blank text is no error: it returns
// an Access that nothing below has filled in.
std::shared_ptr<const Access> Access::parse(const std::string &json, std::string *error) {
  std::shared_ptr<Access> a(new Access);
  if (json.find_first_not_of(" \t\r\n") == std::string::npos) return a;
  // libyang's words go into the refusal, not to standard error.
  struct Quiet {
    // LY_LOSTORE_LAST keeps the last message in the context for words to fetch; the destructor
    // puts the former options back at whichever return is taken.
    uint32_t was = ly_log_options(LY_LOSTORE_LAST);
    ~Quiet() { ly_log_options(was); }
  } quiet;
  ly_ctx *raw = nullptr;
  if (ly_ctx_new(kModuleDir, LY_CTX_NO_YANGLIBRARY, &raw) != LY_SUCCESS) {
    *error = "the access-control module cannot be loaded: " + words(raw, "no context");
    ly_ctx_destroy(raw);
    return nullptr;
  }
  // Declared before the tree, so it is destroyed after it: the data nodes point into the schemas
  // this context owns.
  std::unique_ptr<ly_ctx, CtxFree> ctx(raw);
  if (ly_ctx_set_searchdir(ctx.get(), platform_yang_dir(OCNI_ROUTER_YANG_DIR).c_str()) != LY_SUCCESS ||
      !ly_ctx_load_module(ctx.get(), kAcm, "2018-02-14", nullptr) ||
      !ly_ctx_load_module(ctx.get(), kServed, nullptr, nullptr)) {
    *error = std::string("the access-control module cannot be loaded from ") + kModuleDir + ": " +
             words(ctx.get(), "not found");
    return nullptr;
  }
  lyd_node *parsed = nullptr;
  // Strict parsing refuses unknown nodes instead of skipping them. Validation also refuses state
  // data and adds the schema's default nodes, so the loop below may meet leaves the text did not
  // give.
  const LY_ERR r = lyd_parse_data_mem(ctx.get(), json.c_str(), LYD_JSON, LYD_PARSE_STRICT,
                                      LYD_VALIDATE_PRESENT | LYD_VALIDATE_NO_STATE, &parsed);
  std::unique_ptr<lyd_node, TreeFree> tree(parsed);
  if (r != LY_SUCCESS) {
    *error = "the access-control rules do not fit " + std::string(kAcm) + ": " + words(ctx.get(), "invalid");
    return nullptr;
  }
  std::string bare = json;
  // Spaces inside strings go too, which does no harm: the copy serves just the comparison with
  // "{}", so that "{ }" counts as empty.
  bare.erase(
      std::remove_if(bare.begin(), bare.end(), [](char ch) { return std::isspace(static_cast<unsigned char>(ch)); }),
      bare.end());
  if (!tree && bare != "{}") {
    // libyang takes a text cut short for no data at all: only {} is none.
    *error = "the access-control rules do not fit " + std::string(kAcm) + ": the document is no JSON object of data";
    return nullptr;
  }
  char *printed = nullptr;
  // The stored document is libyang's rendering of the tree, not the text as given. The printed
  // buffer belongs to the caller, hence the free.
  if (tree && lyd_print_mem(&printed, tree.get(), LYD_JSON, LYD_PRINT_WITHSIBLINGS) == LY_SUCCESS && printed) {
    a->document_ = printed;
    free(printed);
  }
  for (const lyd_node *top = tree.get(); top; top = top->next) {
    if (std::strcmp(name_of(top), "nacm") != 0) continue;
    a->present_ = true;
    for (const lyd_node *c = lyd_child(top); c; c = c->next) {
      const std::string name = name_of(c);
      if (name == "enable-nacm") a->enable_ = value_of(c) == "true";
      if (name == "read-default") a->read_permit_ = value_of(c) == "permit";
      if (name == "write-default") a->write_permit_ = value_of(c) == "permit";
      if (name == "exec-default") a->exec_permit_ = value_of(c) == "permit";
      if (name == "groups") {
        for (const lyd_node *g = lyd_child(c); g; g = g->next) {
          std::pair<std::string, std::vector<std::string>> group;
          for (const lyd_node *l = lyd_child(g); l; l = l->next) {
            if (std::strcmp(name_of(l), "name") == 0) group.first = value_of(l);
            if (std::strcmp(name_of(l), "user-name") == 0) group.second.push_back(value_of(l));
          }
          a->groups_.push_back(std::move(group));
        }
      }
      // Rule lists, and the rules within them, are appended in document order. That order must be
      // kept, because the first rule that matches decides.
      if (name != "rule-list") continue;
      RuleList list;
      for (const lyd_node *l = lyd_child(c); l; l = l->next) {
        const std::string field = name_of(l);
        if (field == "name") list.name = value_of(l);
        if (field == "group") list.groups.push_back(value_of(l));
        if (field != "rule") continue;
        Rule rule;
        // A rule that leaves out module-name or access-operations applies to every module and
        // operation; the leaves read below overwrite these two values.
        rule.module = "*";
        rule.ops = op_all;
        for (const lyd_node *f = lyd_child(l); f; f = f->next) {
          const std::string k = name_of(f), v = value_of(f);
          if (k == "name") rule.name = v;
          if (k == "module-name") rule.module = v;
          if (k == "access-operations") rule.ops = ops_of(v);
          if (k == "action") rule.permit = v == "permit";
          if (k == "rpc-name") rule.type = Rule::Type::rpc, rule.target = v;
          if (k == "notification-name") rule.type = Rule::Type::notification, rule.target = v;
          if (k == "path") {
            rule.type = Rule::Type::data;
            // One bad path refuses the whole document. Skipping just that rule could drop a deny
            // and so widen access.
            if (!parse_steps(v, &rule.steps)) {
              *error = "the access-control rules do not fit " + std::string(kAcm) + ": rule \"" + rule.name +
                       "\" has a path that is no data path: " + v;
              return nullptr;
            }
          }
        }
        list.rules.push_back(std::move(rule));
      }
      a->lists_.push_back(std::move(list));
    }
  }
  return a;
}

// Collects what applies to one user, so that later questions need not look at groups again. The
// subject holds plain pointers to rules inside this Access and a shared_ptr that keeps it alive,
// so the Access must itself be owned by a shared_ptr, as parse makes it.
Access::Subject Access::subject(const std::string &user) const {
  Subject s;
  s.access_ = shared_from_this();
  s.nobody_ = user.empty();
  if (s.nobody_) return s;
  for (const auto &[name, users] : groups_)
    if (std::find(users.begin(), users.end(), user) != users.end()) s.groups_.push_back(name);
  for (const RuleList &l : lists_) {
    bool mine = false;
    // The group "*" takes in any named user, even one who is in no group. An empty user name has
    // returned before this and gets no rules.
    for (const std::string &g : l.groups)
      mine = mine || g == "*" || std::find(s.groups_.begin(), s.groups_.end(), g) != s.groups_.end();
    if (!mine) continue;
    for (const Rule &r : l.rules) {
      s.rules_.push_back(&r);
      // A subset of rules_ in the same order, for keep: rules on data, or on anything, that cover
      // reading.
      if ((r.ops & op_read) && (r.type == Rule::Type::any || r.type == Rule::Type::data)) s.read_rules_.push_back(&r);
    }
  }
  return s;
}

// The first rule that fits operation, module and path gives the answer. With permit /a/b before
// deny /a, reading /a/b/c is permitted and /a/d is denied; in the reverse order both are denied.
bool Access::Subject::decide(Operation op, const std::string &module, const std::vector<PathStep> &steps) const {
  for (const Rule *r : rules_) {
    if (!(r->ops & op) || (r->module != "*" && r->module != module)) continue;
    if (r->type == Rule::Type::rpc || r->type == Rule::Type::notification) continue;
    if (r->type == Rule::Type::data && !leads_to(r->steps, steps)) continue;
    return r->permit;
  }
  // /nacm is default-deny-all in its module: only a rule permits it.
  if (module == kAcm) return false;
  // Every operation other than op_read falls to the write default here; exec has its own default
  // in permits_exec.
  return op == op_read ? access_->read_permit_ : access_->write_permit_;
}

bool Access::Subject::permits(Operation op, const std::string &module, const std::vector<PathStep> &steps) const {
  if (unrestricted()) return true;
  return !nobody_ && decide(op, module, steps);
}

// A path that cannot be parsed is denied before any rule is asked, even if a rule would permit
// everything.
bool Access::Subject::permits(Operation op, const std::string &module, const std::string &path) const {
  if (unrestricted()) return true;
  std::vector<PathStep> steps;
  return !nobody_ && parse_steps(path, &steps) && decide(op, module, steps);
}

// A matching rule outranks default_deny_all: with a permit for the rpc the call is allowed, and
// without a matching rule the flag denies it whatever the exec default says.
bool Access::Subject::permits_exec(const std::string &module, const std::string &rpc_name,
                                   bool default_deny_all) const {
  if (unrestricted()) return true;
  if (nobody_) return false;
  for (const Rule *r : rules_) {
    if (!(r->ops & op_exec) || (r->module != "*" && r->module != module)) continue;
    if (r->type == Rule::Type::data || r->type == Rule::Type::notification) continue;
    if (r->type == Rule::Type::rpc && r->target != "*" && r->target != rpc_name) continue;
    return r->permit;
  }
  return !default_deny_all && access_->exec_permit_;
}

// Receiving a notification counts as reading: rules need the read bit, and the read default
// answers when none matches.
bool Access::Subject::permits_notification(const std::string &module, const std::string &name) const {
  if (unrestricted()) return true;
  if (nobody_) return false;
  for (const Rule *r : rules_) {
    if (!(r->ops & op_read) || (r->module != "*" && r->module != module)) continue;
    if (r->type == Rule::Type::data || r->type == Rule::Type::rpc) continue;
    if (r->type == Rule::Type::notification && r->target != "*" && r->target != name) continue;
    return r->permit;
  }
  return access_->read_permit_;
}

std::string node_module(const yfw_datatree *n) {
  const lysc_node *s = yfw_impl::schema(n);
  return s && s->module ? s->module->name : "";
}

// The step of a node: its name and, for a list entry, its keys.
PathStep node_step(const yfw_datatree *n) {
  PathStep s;
  s.name = n->name ? n->name : "";
  for (uint32_t i = 0; i < n->child_count; ++i) {
    const yfw_datatree *c = n->children[i];
    // Only a list entry has key children, so other nodes get a step without keys. A key without a
    // value is left out, and a rule that names it then does not match in leads_to.
    if (c->schema && yfw_impl::is_key(yfw_impl::schema(c)) && c->value) s.keys.emplace_back(c->name, c->value);
  }
  return s;
}

namespace {

// As node_module, but without building a string, since keep asks during its walk. The pointer is
// the schema's own.
const char *module_name(const yfw_datatree *n) {
  const lysc_node *s = yfw_impl::schema(n);
  return s && s->module ? s->module->name : "";
}

// Whether a rule's step names the node: its name, and each key the step gives of the node's value.
bool step_names(const PathStep &step, const yfw_datatree *n) {
  if (!n->name || step.name != n->name) return false;
  for (const auto &[key, value] : step.keys) {
    bool found = false;
    for (uint32_t i = 0; i < n->child_count && !found; ++i) {
      const yfw_datatree *c = n->children[i];
      found = c->name && key == c->name && c->value && value == c->value;
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

// Whether the user may read n at depth (0: a top node), its subtree pruned;
// false: n goes.  alive: the read rules, in order, whose paths lead here so
// far; those that still do at n go on to its children.  Once the first rule
// that matches n is one of every module and no rule that may match further
// down comes before it (or no rule is left), the answer holds for the whole
// subtree, which is kept or dropped without a walk.
bool Access::Subject::keep(yfw_datatree *n, size_t depth, const char *module,
                           const std::vector<const Rule *> &alive) const {
  // The rules that children have to consider. A rule of another module stays in it though it
  // cannot decide n, because a child may belong to that module.
  std::vector<const Rule *> here;
  here.reserve(alive.size());
  const Rule *decider = nullptr;
  bool partial_before = false;
  for (const Rule *r : alive) {
    // True when the rule's path ended above n, so it covers n without comparing names. Rule /a/b
    // has two steps: at depth 0 it must name a, at depth 1 it must name b, and from depth 2 on it
    // is full.
    const bool full = r->type == Rule::Type::any || r->steps.size() <= depth;
    if (!full && !step_names(r->steps[depth], n)) continue;
    here.push_back(r);
    const bool matched = r->type == Rule::Type::any || r->steps.size() <= depth + 1;
    if (!matched) {
      // Such a rule leads through n but ends further down. Before the decider it may overrule it
      // there; after the decider it matters only where the decider does not apply.
      partial_before = partial_before || !decider;
      continue;
    }
    if (!decider && (r->module == "*" || r->module == module)) decider = r;
  }
  const bool permit = decider ? decider->permit : std::strcmp(module, kAcm) != 0 && access_->read_permit_;
  // A denied node takes its subtree with it: a permit for /a/b does not bring b back once /a is
  // denied.
  if (!permit) return false;
  if (!n->child_count) return true;
  // With permit-everything first, the subtree is settled at once. With deny /a/b before it, the
  // node a is permitted but not settled, so the walk goes on to find b.
  const bool settled = here.empty() || (decider && decider->module == "*" && !partial_before && here[0] == decider);
  if (settled) return true;
  // All children are detached first; each is then appended again, in the old order, or freed, so
  // none is left without an owner.
  std::vector<yfw_datatree *> kids = yfw_impl::take_children(n);
  bool key_denied = false;
  for (yfw_datatree *c : kids) {
    // A child in its parent's namespace has the same module, which saves the schema lookup.
    if (keep(c, depth + 1, c->ns == n->ns ? module : module_name(c), here)) {
      yfw_impl::append_child(n, c);
      continue;
    }
    // Must be read before c is freed. The loop goes on after a denied key, as the remaining
    // children still have to be appended or released.
    if (c->schema && yfw_impl::is_key(yfw_impl::schema(c))) key_denied = true;
    yfw_impl::free_subtree(c);
  }
  // A list entry whose key the user may not read goes whole; a container left with nothing readable goes.
  return !key_denied && n->child_count > 0;
}

// The root itself stays, possibly without children. An unrestricted subject leaves the tree
// untouched, and a subject without a user name loses every top node.
void Access::Subject::prune(yfw_datatree *root) const {
  if (!root || unrestricted()) return;
  std::vector<yfw_datatree *> tops = yfw_impl::take_children(root);
  for (yfw_datatree *t : tops) {
    if (!nobody_ && keep(t, 0, module_name(t), read_rules_))
      yfw_impl::append_child(root, t);
    else
      yfw_impl::free_subtree(t);
  }
}

}  // namespace router
