// Tests' and tools' side of the stand-in framework: schema loading, the
// compact tree form, dumps, merges and sessions.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "ctx.hpp"
#include "path.hpp"
#include "standin/yfw_standin.hpp"
#include "tree.hpp"

// Weak: when no linked object defines it, its address is null, which end_request tests before
// calling.
extern "C" void ymap_oc_ni_clear_vrf_name(yfw_map_ctx *ctx) __attribute__((weak));

using namespace yfw_impl;

namespace yfw_standin {

// The qualified name is needed: a plain load_schema would find this very function and recurse.
bool load_schema(const std::string &dir, std::string *error) { return yfw_impl::load_schema(dir, error); }
const char *module_namespace(const char *module_name) { return module_ns(module_name); }
const char *module_of_namespace(const char *ns) { return module_name_of_ns(ns); }

void TreeDeleter::operator()(yfw_datatree *t) const { free_subtree(t); }

// The root has no schema node. dump relies on this to leave the root out and print only what is
// below it.
Tree new_root() {
  Tree t(new_node(nullptr));
  if (!t) throw std::bad_alloc();
  return t;
}

namespace {

// The index is the operation number stored in a node, so "delete" is 3. The parser and dump both
// use the table; its order must not change.
const char *const kOpNames[] = {"merge", "replace", "create", "delete", "remove"};

// Recursive descent over "name@operation=value" or "name@operation{ ... }", where the operation
// and what follows are optional and ";" may separate nodes. All levels share the position i_, so a
// nested call leaves it just after its closing brace.
class Parser {
 public:
  explicit Parser(const std::string &text) : s_(text) {}

  // Nodes go into the tree while the text is read, so a failure leaves a partial tree below parent
  // for the caller to discard. in_braces decides what may end this level: a "}" or the end of the
  // text.
  bool parse(yfw_datatree *parent, bool in_braces, std::string *error) {
    for (;;) {
      skip_space();
      if (at_end()) {
        if (in_braces) return fail("missing '}'", error);
        return true;
      }
      char c = s_[i_];
      if (c == '}') {
        if (!in_braces) return fail("unexpected '}'", error);
        ++i_;
        return true;
      }
      if (c == ';') {
        ++i_;
        continue;
      }
      std::string name = word();
      if (name.empty()) return fail(std::string("unexpected '") + c + "'", error);
      // A prefix is accepted but not checked: "x:name" is looked up as "name".
      if (size_t colon = name.find(':'); colon != std::string::npos) name.erase(0, colon + 1);
      const lysc_node *s = schema_child(schema(parent), name);
      if (!s) return fail("unknown node '" + name + "' below " + data_path(parent), error);
      yfw_datatree *n = new_node(s);
      if (!n) throw std::bad_alloc();
      // Attached before the rest is read: on a later error the node is freed with the tree, and
      // the recursive call finds its schema through it.
      append_child(parent, n);
      skip_space();
      if (!at_end() && s_[i_] == '@') {
        ++i_;
        std::string op = word();
        bool known = false;
        for (uint32_t k = 0; k < 5; ++k)
          if (op == kOpNames[k]) {
            set_operation(n, k);
            known = true;
          }
        if (!known) return fail("unknown operation '" + op + "'", error);
        skip_space();
      }
      if (!at_end() && s_[i_] == '=') {
        ++i_;
        Kind k = kind_of(s);
        if (k != Kind::leaf && k != Kind::leaflist) return fail("'" + name + "' takes no value", error);
        std::string v;
        if (!value(&v)) return fail("bad value of '" + name + "'", error);
        set_value(n, v.c_str());
      } else if (!at_end() && s_[i_] == '{') {
        ++i_;
        Kind k = kind_of(s);
        if (k != Kind::container && k != Kind::list) return fail("'" + name + "' has no children", error);
        if (!parse(n, true, error)) return false;
      }
    }
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  void skip_space() {
    while (!at_end() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  std::string word() {
    size_t b = i_;
    while (!at_end() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || std::strchr("_.:-", s_[i_]))) ++i_;
    return s_.substr(b, i_ - b);
  }
  // A bare value ends at whitespace, ";" or a brace and must not be empty; a quoted one may be
  // empty or hold any of these.
  bool value(std::string *out) {
    skip_space();
    if (at_end()) return false;
    if (s_[i_] == '"') {
      for (++i_; !at_end(); ++i_) {
        char c = s_[i_];
        if (c == '"') {
          ++i_;
          return true;
        }
        // A backslash only makes the next character literal: \" gives a quote and \n gives the
        // letter n, not a line end.
        if (c == '\\' && i_ + 1 < s_.size()) c = s_[++i_];
        out->push_back(c);
      }
      return false;
    }
    size_t b = i_;
    while (!at_end() && !std::isspace(static_cast<unsigned char>(s_[i_])) && !std::strchr(";{}", s_[i_])) ++i_;
    *out = s_.substr(b, i_ - b);
    return !out->empty();
  }
  bool fail(const std::string &what, std::string *error) {
    if (error) *error = what + " at offset " + std::to_string(i_);
    return false;
  }

  // Only a reference, so the text must outlive the parser.
  const std::string &s_;
  size_t i_ = 0;
};

// One line per node, indented by two spaces a level. An operation appears only if it was set on
// the node itself; one received through inherit() has no flag and is not shown.
void dump_node(const yfw_datatree *n, int depth, std::string *out) {
  out->append(static_cast<size_t>(depth) * 2, ' ');
  out->append(n->name ? n->name : "?");
  const char *pns = n->parent ? n->parent->ns : nullptr;
  // The module is named only where the namespace differs from the parent's, so nodes of the same
  // module below it stay short.
  if (n->ns && (!pns || std::strcmp(pns, n->ns) != 0)) {
    const char *m = module_name_of_ns(n->ns);
    out->append("@").append(m ? m : n->ns);
  }
  // A set but null value prints as an empty string, which keeps it apart from a node whose value
  // was never set.
  if (n->flags & YFW_DT_VALUE_SET) out->append(" = ").append(quoted(n->value ? n->value : "").substr(0));
  if (n->flags & YFW_DT_OP_SET)
    out->append(" op=").append(n->operation < 5 ? kOpNames[n->operation] : std::to_string(n->operation));
  if ((n->flags & YFW_DT_VALUE_NS_SET) && n->value_ns) {
    const char *m = module_name_of_ns(n->value_ns);
    out->append(" vns=").append(m ? m : n->value_ns);
  }
  uint32_t rest = n->flags & ~(YFW_DT_VALUE_SET | YFW_DT_OP_SET | YFW_DT_VALUE_NS_SET);
  if (rest) {
    // "0x", at most eight hex digits and the terminator take 11 bytes.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", rest);
    out->append(" flags=").append(buf);
  }
  out->push_back('\n');
  for (uint32_t i = 0; i < n->child_count; ++i) dump_node(n->children[i], depth + 1, out);
}

// Folds the later node into the earlier one and frees it. gone must already be detached from its
// parent, or the parent would keep a dangling pointer.
void merge_into(yfw_datatree *keep, yfw_datatree *gone) {
  Kind k = kind_of(schema(keep));
  if (k == Kind::leaf || k == Kind::leaflist) {
    // A leaf is what its last edit made it: value, operation and value namespace together.
    std::swap(keep->value, gone->value);
    // Swapping, not copying, gives each string one owner: the old ones leave with gone.
    std::swap(keep->value_ns, gone->value_ns);
    keep->operation = gone->operation;
    keep->flags = gone->flags;
  } else {
    // For a container or list entry a later explicit operation wins, while a later node without
    // one leaves the earlier operation in place.
    if (gone->flags & YFW_DT_OP_SET) set_operation(keep, gone->operation);
    keep->flags |= gone->flags & ~(YFW_DT_VALUE_SET | YFW_DT_OP_SET);
  }
  // The children move over before gone is freed, or they would be freed with it. keep may now hold
  // equal children, which merge_level merges when it descends.
  for (yfw_datatree *c : take_children(gone)) append_child(keep, c);
  free_subtree(gone);
}

// Up to this many siblings are compared pair by pair; more go through a map of their identities.
constexpr uint32_t kMergePairwise = 64;

// Takes all children off and puts them back one by one, merging each into an equal one already
// back. From A, B, A2, with A2 equal to A, remain A and B in that order, A carrying the later
// edit.
void merge_level(yfw_datatree *n) {
  if (!n->child_count) return;
  // Most nodes hold no child twice: nothing to merge among them.
  if (!children_distinct(n)) {
    // Read before take_children empties the node; afterwards child_count grows from zero again. 64
    // children are still compared in pairs, 65 use the map.
    const bool pairwise = n->child_count <= kMergePairwise;
    std::unordered_map<std::string, yfw_datatree *> seen;
    for (yfw_datatree *c : take_children(n)) {
      yfw_datatree *same = nullptr;
      if (pairwise) {
        for (uint32_t i = 0; i < n->child_count && !same; ++i)
          if (same_node(n->children[i], c)) same = n->children[i];
      } else if (std::string id = sibling_identity(c); !id.empty()) {
        // The map points at the nodes that stay in the tree; only the later duplicate is freed, so
        // its pointers remain valid. A child with an empty identity never gets here and is kept as
        // it is.
        auto [it, fresh] = seen.emplace(std::move(id), c);
        if (!fresh) same = it->second;
      }
      if (same)
        merge_into(same, c);
      else
        append_child(n, c);
    }
  }
  // Descending comes last, so that children brought together from merged entries are compared with
  // each other too.
  for (uint32_t i = 0; i < n->child_count; ++i) merge_level(n->children[i]);
}

// Passes an operation down until a node has its own. Below an entry marked delete, a plain leaf
// gets 3, while a container marked create keeps 2 and hands 2 to its children. YFW_DT_OP_SET stays
// unset on inherited ones, so a second run works them out afresh.
void inherit(yfw_datatree *n, uint32_t op) {
  for (uint32_t i = 0; i < n->child_count; ++i) {
    yfw_datatree *c = n->children[i];
    if (!(c->flags & YFW_DT_OP_SET)) c->operation = op;
    inherit(c, c->operation);
  }
}

}  // namespace

void inherit_operations(yfw_datatree *root) {
  if (root) inherit(root, root->operation);
}

// Empty text gives a root without children, not nullptr. On a syntax error the Tree frees whatever
// was already built.
Tree parse_compact(const std::string &text, std::string *error) {
  if (!schema_ctx()) {
    if (error) *error = "no schema";
    return nullptr;
  }
  Tree root = new_root();
  Parser p(text);
  if (!p.parse(root.get(), false, error)) return nullptr;
  inherit_operations(root.get());
  return root;
}

std::string dump(const yfw_datatree *root) {
  std::string out;
  if (!root) return out;
  if (root->schema) {
    dump_node(root, 0, &out);
  } else {
    for (uint32_t i = 0; i < root->child_count; ++i) dump_node(root->children[i], 0, &out);
  }
  return out;
}

// A malformed path and a path that leads nowhere both give nullptr. The result still belongs to
// the tree.
yfw_datatree *find(yfw_datatree *root, const std::string &path) {
  if (!root) return nullptr;
  std::vector<Component> comps;
  if (!parse_keyed(path, &comps)) return nullptr;
  yfw_datatree *out = nullptr;
  return walk_keyed(root, comps, Walk::find_first, nullptr, &out, nullptr) == 0 ? out : nullptr;
}

std::string data_path(const yfw_datatree *node) { return yfw_impl::data_path(node); }

bool is_list_key(const yfw_datatree *node) { return node && node->schema && yfw_impl::is_key(yfw_impl::schema(node)); }

void merge_equal_entries(yfw_datatree *root) {
  if (root) merge_level(root);
}

// ctx_ points at the member request_, so the session must stay at its address while ctx_ is in
// use. The sinks and the buffer are created even with tracing off; o.trace only sets the flag.
Session::Session(const SessionOptions &o) {
  request_.details.op_code = o.op_code;
  request_.details.data_type = o.data_type;
  request_.details.read_options = o.read_options;
  request_.is_op_replace = o.replace;
  ctx_.request = &request_;
  ctx_.log_filter.level_mask = o.log_levels;
  ctx_.error_log = new_log_sink("error", o.echo);
  ctx_.trace_log = new_log_sink("trace", o.echo);
  ctx_.trace_buffer = new_trace_buffer(o.echo);
  ctx_.trace_enabled = o.trace ? 1 : 0;
  ctx_.priv = new yfw_map_ctx_priv;
  ctx_.priv->record_calls = o.record_calls;
}

// end_request comes first because it passes ctx_ to outside code, which should still find priv and
// the logs in place.
Session::~Session() {
  end_request();
  delete ctx_.priv;
  free_log_sink(ctx_.error_log);
  free_log_sink(ctx_.trace_log);
  free_trace_buffer(ctx_.trace_buffer);
}

void Session::set_current_node(yfw_datatree *node) { ctx_.priv->current_node = node; }
yfw_datatree *Session::current_node() const { return ctx_.priv->current_node; }
yfw_datatree *Session::failed_node() const { return ctx_.priv->failed_node; }
unsigned Session::error_path_calls() const { return ctx_.priv->error_path_calls; }
yfw_datatree *Session::stitched_entry() const { return ctx_.priv->stitched; }
// Forgets the entry without freeing it.
void Session::clear_stitch() { ctx_.priv->stitched = nullptr; }

const std::vector<std::string> &Session::calls() const { return ctx_.priv->calls; }
void Session::clear_calls() { ctx_.priv->calls.clear(); }

void Session::clear_lines() {
  // Qualified because the member clear_lines hides the free functions of that name.
  yfw_standin::clear_lines(ctx_.error_log);
  yfw_standin::clear_lines(ctx_.trace_log);
  yfw_standin::clear_lines(ctx_.trace_buffer);
}

// Can be called again at any time: the message pointer is cleared after the free, so the
// destructor's own call does not free it twice.
void Session::end_request() {
  if (request_.error_message) named_free(request_.error_message);
  request_.error_message = nullptr;
  if (ymap_oc_ni_clear_vrf_name) ymap_oc_ni_clear_vrf_name(&ctx_);
}

}  // namespace yfw_standin
