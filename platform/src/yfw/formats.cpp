// Requests, datastores and replies in and out: RFC 7951 JSON and NETCONF XML,
// through libyang.
#include "standin/formats.hpp"

#include <libyang/libyang.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "path.hpp"
#include "request_text.hpp"
#include "tree.hpp"

using namespace yfw_impl;

namespace yfw_standin {

namespace {

constexpr const char *kNetconf = "ietf-netconf";
constexpr const char *kNsTag = "YFW NS";
const char *const kOpNames[] = {"merge", "replace", "create", "delete", "remove"};

struct LydFree {
  void operator()(lyd_node *n) const { lyd_free_all(n); }
};
using LydTree = std::unique_ptr<lyd_node, LydFree>;

std::string libyang_error(ly_ctx *ctx) {
  const ly_err_item *e = ly_err_last(ctx);
  if (!e || !e->msg) return "malformed data";
  std::string m = e->msg;
  if (e->path) m += std::string(" (") + e->path + ")";
  return m;
}

// An identity, also through a leafref (a table's keys refer to identities).
bool is_identity(const lysc_node *s) {
  const lysc_type *t = nullptr;
  if (s->nodetype == LYS_LEAF) t = reinterpret_cast<const lysc_node_leaf *>(s)->type;
  if (s->nodetype == LYS_LEAFLIST) t = reinterpret_cast<const lysc_node_leaflist *>(s)->type;
  if (t && t->basetype == LY_TYPE_LEAFREF) t = reinterpret_cast<const lysc_type_leafref *>(t)->realtype;
  return t && t->basetype == LY_TYPE_IDENT;
}

bool is_empty_type(const lysc_node *s) {
  return s->nodetype == LYS_LEAF && reinterpret_cast<const lysc_node_leaf *>(s)->type->basetype == LY_TYPE_EMPTY;
}

// The schema node of the stand-in's context that n is data of: n's own when
// n is data of that context, else the node of the same module and name at
// the same place (its parent's schema node, nullptr at the top).
const lysc_node *standin_schema(ly_ctx *ctx, const lyd_node *n, const lysc_node *parent) {
  if (LYD_CTX(n) == ctx) return n->schema;
  const lys_module *m = ly_ctx_get_module_implemented(ctx, n->schema->module->name);
  return m ? lys_find_child(parent, m, n->schema->name, 0, n->schema->nodetype, 0) : nullptr;
}

// ctx: the stand-in's context; nc: the NETCONF module (of n's context) whose
// "operation" metadata a node may carry, looked up once per tree.
bool convert_in(ly_ctx *ctx, const lys_module *nc, const lyd_node *n, yfw_datatree *parent, std::string *error) {
  if (!n->schema) {
    *error = "unknown node";
    return false;
  }
  const lysc_node *s = standin_schema(ctx, n, parent->schema ? schema(parent) : nullptr);
  if (!s) {
    std::unique_ptr<char, decltype(&std::free)> path(lyd_path(n, LYD_PATH_STD, nullptr, 0), &std::free);
    *error = std::string(path ? path.get() : n->schema->name) + ": not a node of the served modules";
    return false;
  }
  yfw_datatree *y = new_node(s);
  if (!y) throw std::bad_alloc();
  append_child(parent, y);
  if (s->nodetype & LYD_NODE_TERM) {
    const char *v = lyd_get_value(n);
    if (is_identity(s)) {
      // "module:NAME": the plug-in sees NAME, the module travels as the value's namespace.
      if (const char *colon = std::strchr(v, ':')) {
        const lys_module *m = ly_ctx_get_module_implemented(ctx, std::string(v, colon).c_str());
        if (m) {
          y->value_ns = yfw_strdup(m->ns, kNsTag);
          if (!y->value_ns) throw std::bad_alloc();
          y->flags |= YFW_DT_VALUE_NS_SET;
        }
        v = colon + 1;
      }
    }
    set_value(y, v);
  }
  if (const lyd_meta *m = nc && n->meta ? lyd_find_meta(n->meta, nc, "operation") : nullptr) {
    // Two operations for one node leave it open which one the sender meant.
    if (lyd_find_meta(m->next, nc, "operation")) {
      std::unique_ptr<char, decltype(&std::free)> path(lyd_path(n, LYD_PATH_STD, nullptr, 0), &std::free);
      *error = std::string(path ? path.get() : n->schema->name) + ": more than one operation";
      return false;
    }
    const char *op = lyd_get_meta_value(m);
    for (uint32_t k = 0; k < 5; ++k)
      if (std::strcmp(op, kOpNames[k]) == 0) set_operation(y, k);
  }
  for (const lyd_node *c = lyd_child(n); c; c = c->next)
    if (!convert_in(ctx, nc, c, y, error)) return false;
  return true;
}

// "<config/>" without a namespace, which libyang does not parse at all.
bool bare_empty_config(const std::string &text) {
  std::string t;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) t.push_back(c);
  return t == "<config/>" || t == "<config></config>";
}

// The first node that stands twice among its siblings, as a path; "" when none does.
std::string first_duplicate(const yfw_datatree *n) {
  std::unordered_set<std::string> seen;
  const bool distinct = children_distinct(n);
  for (uint32_t i = 0; i < n->child_count; ++i) {
    const yfw_datatree *c = n->children[i];
    std::string id = distinct ? std::string() : sibling_identity(c);
    if (!id.empty() && !seen.insert(std::move(id)).second) return data_path(c);
    std::string below = first_duplicate(c);
    if (!below.empty()) return below;
  }
  return "";
}

// The mark a node built from the framework's tree carries in its private
// pointer; the nodes libyang makes itself (defaults) carry none.
char built_mark;

// Frees every node among the siblings from *first down that no builder made.
void drop_unbuilt(lyd_node **first) {
  for (lyd_node *n = *first, *next = nullptr; n; n = next) {
    next = n->next;
    if (n->priv != &built_mark) {
      if (n == *first) *first = next;
      lyd_free_tree(n);
      continue;
    }
    if (lyd_node *c = lyd_child(n)) drop_unbuilt(&c);
  }
}

class Builder {
 public:
  // consume: each node's children are released once they are built.
  // ctx: the context the data is built in, the stand-in's or another holding the same modules.
  Builder(ly_ctx *ctx, bool edit, bool consume) : ctx_(ctx), edit_(edit), consume_(consume) {}

  bool build(yfw_datatree *y, lyd_node *parent, bool opaque_parent, std::string *error) {
    const lysc_node *s = schema(y);
    lyd_node *n = nullptr;
    bool opaque = opaque_parent;
    LY_ERR r = LY_SUCCESS;
    std::string identity;
    const char *value = value_of(y, &identity);
    if (!opaque) {
      switch (s->nodetype) {
        case LYS_CONTAINER:
          r = lyd_new_inner(parent, module(s), s->name, 0, &n);
          break;
        case LYS_LIST: {
          std::vector<const char *> keys;
          std::vector<std::string> identities(keys_of(s).size());
          for (const lysc_node *k : keys_of(s)) {
            const yfw_datatree *kn = first_child(y, k);
            keys.push_back(kn ? value_of(kn, &identities[keys.size()]) : nullptr);
          }
          bool complete = keys.size() <= 4;
          for (const char *k : keys) complete = complete && k;
          if (!complete) {
            if (edit_) return fail(y, "an entry without all its keys", error);
            opaque = true;
            break;
          }
          r = new_list(parent, s, keys, &n);
          break;
        }
        default:
          if (is_empty_type(s)) {
            r = lyd_new_term(parent, module(s), s->name, nullptr, 0, &n);
          } else if (!value) {
            // A leaf without value is deleted, or asked for by a read.
            uint32_t op = YFW_OP_MERGE;
            bool deleted = explicit_operation(y, &op) && (op == YFW_OP_DELETE || op == YFW_OP_REMOVE);
            if (edit_ && !deleted) return fail(y, "a leaf without value", error);
            opaque = true;
          } else {
            r = lyd_new_term(parent, module(s), s->name, value, 0, &n);
          }
      }
      if (r != LY_SUCCESS) return fail(y, libyang_error(ctx_), error);
    }
    if (opaque) {
      r = lyd_new_opaq(parent, ctx_, s->name, s->nodetype & LYD_NODE_TERM && value ? value : "", s->module->name,
                       s->module->name, &n);
      if (r != LY_SUCCESS) return fail(y, libyang_error(ctx_), error);
    }
    n->priv = &built_mark;
    if (!parent) {
      if (first_)
        lyd_insert_sibling(first_, n, &first_);
      else
        first_ = n;
    }
    if (!operation(y, n, opaque, error)) return false;
    for (uint32_t i = 0; i < y->child_count; ++i) {
      yfw_datatree *c = y->children[i];
      if (!opaque && s->nodetype == LYS_LIST && is_key(schema(c))) {
        // The key is in the entry already; it may still carry an operation.
        lyd_node *k = lyd_child(n);
        while (k && !(k->schema && std::strcmp(k->schema->name, c->name) == 0)) k = k->next;
        if (k) k->priv = &built_mark;
        if (k && !operation(c, k, false, error)) return false;
        continue;
      }
      if (!build(c, n, opaque, error)) return false;
    }
    if (consume_) release_children(y);
    return true;
  }

  lyd_node *release() {
    lyd_node *f = first_;
    first_ = nullptr;
    return f;
  }
  ~Builder() { lyd_free_all(first_); }

 private:
  // The node's value as libyang takes it: an identity with its module's name.
  const char *value_of(const yfw_datatree *y, std::string *identity) const {
    const char *value = (y->flags & YFW_DT_VALUE_SET) ? y->value : nullptr;
    if (value && (y->flags & YFW_DT_VALUE_NS_SET) && y->value_ns && is_identity(schema(y))) {
      const lys_module *m = ly_ctx_get_module_implemented_ns(ctx_, y->value_ns);
      if (m) value = (*identity = std::string(m->name) + ":" + value).c_str();
    }
    return value;
  }

  // The module of a schema node in the context the data is built in; nullptr
  // when that context lacks it, which libyang then refuses.
  const lys_module *module(const lysc_node *s) {
    if (s->module->ctx == ctx_) return s->module;
    auto [it, added] = modules_.try_emplace(s->module, nullptr);
    if (added) it->second = ly_ctx_get_module_implemented(ctx_, s->module->name);
    return it->second;
  }

  LY_ERR new_list(lyd_node *parent, const lysc_node *s, const std::vector<const char *> &k, lyd_node **n) {
    switch (k.size()) {
      case 0:
        return lyd_new_list(parent, module(s), s->name, 0, n);
      case 1:
        return lyd_new_list(parent, module(s), s->name, 0, n, k[0]);
      case 2:
        return lyd_new_list(parent, module(s), s->name, 0, n, k[0], k[1]);
      case 3:
        return lyd_new_list(parent, module(s), s->name, 0, n, k[0], k[1], k[2]);
      default:
        return lyd_new_list(parent, module(s), s->name, 0, n, k[0], k[1], k[2], k[3]);
    }
  }

  bool operation(const yfw_datatree *y, lyd_node *n, bool opaque, std::string *error) {
    if (!(y->flags & YFW_DT_OP_SET) || y->operation > YFW_OP_REMOVE) return true;
    const char *op = kOpNames[y->operation];
    LY_ERR r = opaque ? lyd_new_attr(n, kNetconf, "ietf-netconf:operation", op, nullptr)
                      : lyd_new_meta(ctx_, n, nullptr, "ietf-netconf:operation", op, 0, nullptr);
    return r == LY_SUCCESS || fail(y, libyang_error(ctx_), error);
  }

  // A list entry keeps its keys: they name it in an error met below its parent.
  static void release_children(yfw_datatree *y) {
    const bool list = kind_of(schema(y)) == Kind::list;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < y->child_count; ++i) {
      yfw_datatree *c = y->children[i];
      if (list && is_key(schema(c))) {
        c->sibling_pos = kept;
        y->children[kept++] = c;
      } else {
        free_subtree(c);
      }
    }
    y->child_count = kept;
    delete y->index;  // it knew the released children
    y->index = nullptr;
  }

  bool fail(const yfw_datatree *y, const std::string &what, std::string *error) {
    *error = data_path(y) + ": " + what;
    return false;
  }

  ly_ctx *ctx_;
  std::unordered_map<const lys_module *, const lys_module *> modules_;  // the stand-in's by ctx_'s
  bool edit_;
  bool consume_;
  lyd_node *first_ = nullptr;
};

}  // namespace

Format format_of(const std::string &file) {
  return file.size() > 4 && file.compare(file.size() - 4, 4, ".xml") == 0 ? Format::xml : Format::json;
}

Tree parse_request(const std::string &text, Format format, std::string *error, RequestKind kind) {
  ly_ctx *ctx = schema_ctx();
  if (!ctx) {
    *error = "the schema does not load";
    return nullptr;
  }
  try {
    ly_err_clean(ctx, nullptr);
    // libyang reads a C string: whatever follows a NUL would be dropped unseen.
    if (size_t nul = text.find('\0'); nul != std::string::npos) {
      *error = "a NUL byte in the request (" + line_of(text, nul) + ")";
      return nullptr;
    }
    std::string xml_body;
    if (format == Format::xml ? !xml_request_body(text, &xml_body, error) : !json_single_value(text, error))
      return nullptr;
    const std::string &body = format == Format::xml ? xml_body : text;
    // An edit sets configuration: state nodes have no place in it.
    uint32_t options = LYD_PARSE_ONLY | LYD_PARSE_STRICT | (kind == RequestKind::edit ? LYD_PARSE_NO_STATE : 0);
    lyd_node *raw = nullptr;
    LY_ERR r = lyd_parse_data_mem(ctx, body.c_str(), format == Format::json ? LYD_JSON : LYD_XML, options, 0, &raw);
    LydTree holder(raw);
    if (r != LY_SUCCESS) {
      *error = libyang_error(ctx);
      return nullptr;
    }
    return request_from_lyd(raw, error);
  } catch (const std::bad_alloc &) {
    *error = "out of memory";
    return nullptr;
  }
}

Tree request_from_lyd(const lyd_node *first, std::string *error) {
  ly_ctx *ctx = schema_ctx();
  if (!ctx) {
    *error = "the schema does not load";
    return nullptr;
  }
  if (!first) {
    *error = "the request holds no data";
    return nullptr;
  }
  try {
    Tree root = new_root();
    const lys_module *nc = ly_ctx_get_module_implemented(LYD_CTX(first), kNetconf);
    for (const lyd_node *n = first; n; n = n->next)
      if (!convert_in(ctx, nc, n, root.get(), error)) return nullptr;
    std::string dup = first_duplicate(root.get());
    if (!dup.empty()) {
      *error = "the request holds " + dup + " more than once";
      return nullptr;
    }
    return root;
  } catch (const std::bad_alloc &) {
    *error = "out of memory";
    return nullptr;
  }
}

Tree parse_datastore(const std::string &text, Format format, std::string *error) {
  ly_ctx *ctx = schema_ctx();
  if (!ctx) {
    *error = "the schema does not load";
    return nullptr;
  }
  try {
    ly_err_clean(ctx, nullptr);
    // A datastore file in XML is one <config> element; an empty one is an empty router.
    std::string body = text;
    if (format == Format::xml && bare_empty_config(text))
      body.clear();
    else if (format == Format::xml && !xml_request_body(text, &body, error))
      return nullptr;
    // Configuration checked whole: types, keys, "when" conditions, no state.
    lyd_node *raw = nullptr;
    LY_ERR r = lyd_parse_data_mem(ctx, body.c_str(), format == Format::json ? LYD_JSON : LYD_XML, LYD_PARSE_STRICT,
                                  LYD_VALIDATE_PRESENT | LYD_VALIDATE_NO_STATE, &raw);
    LydTree holder(raw);
    if (r != LY_SUCCESS) {
      *error = libyang_error(ctx);
      return nullptr;
    }
    Tree root = new_root();
    const lys_module *nc = ly_ctx_get_module_implemented(ctx, kNetconf);
    for (const lyd_node *n = raw; n; n = n->next) {
      if (n->flags & LYD_DEFAULT) continue;
      const char *module = n->schema->module->name;
      if (std::strncmp(module, "openconfig-", 11) == 0) {
        *error = std::string("the datastore holds the router's native configuration, not ") + module + " data";
        return nullptr;
      }
      if (!convert_in(ctx, nc, n, root.get(), error)) return nullptr;
    }
    return root;
  } catch (const std::bad_alloc &) {
    *error = "out of memory";
    return nullptr;
  }
}

namespace {

// How a tree is checked against the whole model before it is printed.
enum class Check { none, config, with_state };

// Where a print goes before it becomes the caller's text: an unnamed
// temporary file, so that the text is held once, at its size (a stream into
// memory doubles its buffer as it grows); memory when no file can be made.
struct PrintStream {
  char *buffer = nullptr;
  size_t size = 0;
  bool in_memory = false;
  FILE *file = nullptr;
  PrintStream() {
    file = std::tmpfile();
    if (!file) {
      in_memory = true;
      file = open_memstream(&buffer, &size);
    }
  }
  PrintStream(const PrintStream &) = delete;
  PrintStream &operator=(const PrintStream &) = delete;
  ~PrintStream() {
    if (file) std::fclose(file);
    std::free(buffer);
  }
  bool finish(std::string *out) {
    if (in_memory) {
      bool ok = std::fclose(file) == 0;
      file = nullptr;
      if (ok) out->assign(buffer ? buffer : "", size);
      return ok;
    }
    if (std::fflush(file) != 0 || std::ferror(file)) return false;
    long end = std::ftell(file);
    if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;
    out->resize(static_cast<size_t>(end));
    return std::fread(out->data(), 1, out->size(), file) == out->size();
  }
};

// The tree built as libyang data, which checks every node and value, and
// printed.  A checked tree is validated whole first; the defaults validation
// adds stay out of what is printed.
// consume: the tree is released as it is built, so that it and libyang's
// copy are never held whole at once; otherwise it is left as it is.  Without
// out the tree is checked and not printed.
bool build_checked(yfw_datatree *root, ly_ctx *ctx, bool edit, Check check, bool consume, LydTree *tree,
                   std::string *error) {
  ly_err_clean(ctx, nullptr);
  tree->reset();
  if (!root || !root->child_count) return true;
  Builder b(ctx, edit, consume);
  for (uint32_t i = 0; i < root->child_count; ++i)
    if (!b.build(root->children[i], nullptr, false, error)) return false;
  tree->reset(b.release());
  if (check != Check::none) {
    // Checked in place; what the validation adds (defaults and the
    // containers that hold them) is taken out again before the print.
    lyd_node *t = tree->release();
    uint32_t options = LYD_VALIDATE_PRESENT | (check == Check::config ? LYD_VALIDATE_NO_STATE : 0);
    LY_ERR r = lyd_validate_all(&t, ctx, options, nullptr);
    drop_unbuilt(&t);
    tree->reset(t);
    if (r != LY_SUCCESS) {
      *error = libyang_error(ctx);
      return false;
    }
  }
  return true;
}

bool print_built(yfw_datatree *root, Format format, bool edit, Check check, bool consume, std::string *out,
                 std::string *error) {
  ly_ctx *ctx = schema_ctx();
  if (!ctx) {
    *error = "the schema does not load";
    return false;
  }
  if (out) out->clear();
  LydTree tree;
  if (!build_checked(root, ctx, edit, check, consume, &tree, error)) return false;
  if (!tree) return true;
  if (!out) return true;  // checked only
  // Printed through a FILE: libyang then writes each piece straight into it,
  // where a print into memory formats each into a copy first.
  PrintStream text;
  ly_out *stream = nullptr;
  if (!text.file || ly_out_new_file(text.file, &stream) != LY_SUCCESS) {
    *error = "out of memory";
    return false;
  }
  LY_ERR r = lyd_print_all(stream, tree.get(), format == Format::json ? LYD_JSON : LYD_XML, LYD_PRINT_KEEPEMPTYCONT);
  ly_out_free(stream, nullptr, 0);
  if (r != LY_SUCCESS) {
    *error = libyang_error(ctx);
    return false;
  }
  tree.reset();  // the text alone outlives the print
  if (!text.finish(out)) {
    *error = "the printed text cannot be kept";
    return false;
  }
  return true;
}

// The read-only prints leave the tree as it is.
yfw_datatree *unchanged(const yfw_datatree *root) { return const_cast<yfw_datatree *>(root); }

}  // namespace

// Every entry with its keys and every leaf with its value, as in an edit.
bool print_reply(const yfw_datatree *root, Format format, std::string *out, std::string *error) {
  return print_built(unchanged(root), format, true, Check::config, false, out, error);
}

bool print_state_reply(const yfw_datatree *root, Format format, std::string *out, std::string *error) {
  return print_built(unchanged(root), format, true, Check::with_state, false, out, error);
}

bool check_state_data(const yfw_datatree *root, std::string *error) {
  return print_built(unchanged(root), Format::json, true, Check::with_state, false, nullptr, error);
}

bool print_tree(const yfw_datatree *root, Format format, bool edit, std::string *out, std::string *error) {
  return print_built(unchanged(root), format, edit, Check::none, false, out, error);
}

bool print_read_reply(Tree reply, Format format, bool state, std::string *out, std::string *error) {
  return print_built(reply.get(), format, true, state ? Check::with_state : Check::config, true, out, error);
}

bool print_request(Tree native, Format format, std::string *out, std::string *error) {
  return print_built(native.get(), format, true, Check::none, true, out, error);
}

bool reply_to_lyd(Tree reply, bool state, ly_ctx *ctx, lyd_node **out, std::string *error) {
  *out = nullptr;
  if (!schema_ctx()) {
    *error = "the schema does not load";
    return false;
  }
  LydTree tree;
  if (!build_checked(reply.get(), ctx, true, state ? Check::with_state : Check::config, true, &tree, error))
    return false;
  *out = tree.release();
  return true;
}

namespace {

// The identity of an entry by its list and key values, alike for the
// libyang entry and the one it was built from.
std::string entry_identity(const char *list, const std::vector<const char *> &keys) {
  std::string id = list;
  for (const char *k : keys) id.append(1, '\0').append(k ? k : "");
  return id;
}

}  // namespace

bool entry_texts(const yfw_datatree *data, std::vector<EntryText> *out, std::string *error) {
  out->clear();
  ly_ctx *ctx = schema_ctx();
  if (!ctx) {
    *error = "the schema does not load";
    return false;
  }
  ly_err_clean(ctx, nullptr);
  if (!data || !data->child_count) return true;
  // The identities and paths of the entries, from the tree they are built from.
  std::unordered_map<std::string, const yfw_datatree *> by_identity;
  for (uint32_t i = 0; i < data->child_count; ++i) {
    const yfw_datatree *top = data->children[i];
    for (uint32_t j = 0; j < top->child_count; ++j) {
      const yfw_datatree *e = top->children[j];
      if (kind_of(schema(e)) != Kind::list) continue;
      std::vector<const char *> keys;
      for (const lysc_node *k : keys_of(schema(e))) keys.push_back(key_value(e, k));
      by_identity.emplace(entry_identity(e->name, keys), e);
    }
  }
  Builder b(ctx, true, false);
  for (uint32_t i = 0; i < data->child_count; ++i)
    if (!b.build(data->children[i], nullptr, false, error)) return false;
  lyd_node *t = b.release();
  LY_ERR r = lyd_validate_all(&t, ctx, LYD_VALIDATE_PRESENT | LYD_VALIDATE_NO_STATE, nullptr);
  drop_unbuilt(&t);
  LydTree tree(t);
  if (r != LY_SUCCESS) {
    *error = libyang_error(ctx);
    return false;
  }
  for (const lyd_node *top = tree.get(); top; top = top->next) {
    for (const lyd_node *e = lyd_child(top); e; e = e->next) {
      if (!e->schema || e->schema->nodetype != LYS_LIST) continue;
      std::vector<const char *> keys;
      for (const lyd_node *k = lyd_child(e); k && k->schema && lysc_is_key(k->schema); k = k->next)
        keys.push_back(lyd_get_value(k));
      auto it = by_identity.find(entry_identity(e->schema->name, keys));
      char *printed = nullptr;
      if (it == by_identity.end() || lyd_print_mem(&printed, e, LYD_JSON, LYD_PRINT_SHRINK) != LY_SUCCESS) {
        std::free(printed);
        *error = "an entry of the configuration cannot be printed alone";
        return false;
      }
      // {"module:list":[{...}]}: the entry is the object inside the brackets.
      std::string text = printed;
      std::free(printed);
      size_t open = text.find('['), close = text.rfind(']');
      if (open == std::string::npos || close == std::string::npos || close < open) {
        *error = "an entry of the configuration cannot be printed alone";
        return false;
      }
      const yfw_datatree *y = it->second;
      const yfw_datatree *vrf = child_named(y, "vrf-name");
      if (!vrf) vrf = child_named(y, "vrf");
      EntryText et;
      et.path = data_path(y);
      et.list = std::string(top->schema->module->name) + ":" + top->schema->name + "/" + e->schema->name;
      et.vrf = vrf && (vrf->flags & YFW_DT_VALUE_SET) && vrf->value ? vrf->value : "";
      et.data = text.substr(open + 1, close - open - 1);
      out->push_back(std::move(et));
    }
  }
  return true;
}

}  // namespace yfw_standin
