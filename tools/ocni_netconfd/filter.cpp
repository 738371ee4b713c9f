// Subtree filtering on libyang trees: containment nodes walk down, content
// match nodes choose entries by value, selection nodes take whole subtrees.
#include "filter.hpp"

#include <libyang/plugins_types.h>

#include <string>
#include <string_view>
#include <vector>

namespace netconfd {

namespace {

const lyd_node_opaq *opaque(const lyd_node *n) { return reinterpret_cast<const lyd_node_opaq *>(n); }

// A filter node's name, namespace and text, whether libyang knew its schema or not.
std::string_view name_of(const lyd_node *n) { return n->schema ? n->schema->name : opaque(n)->name.name; }
std::string_view ns_of(const lyd_node *n) {
  if (n->schema) return n->schema->module->ns;
  const char *ns = opaque(n)->name.module_ns;
  return ns ? ns : "";
}
std::string_view text_of(const lyd_node *n) {
  const char *v = n->schema ? ((n->schema->nodetype & LYD_NODE_TERM) ? lyd_get_value(n) : nullptr) : opaque(n)->value;
  std::string_view s = v ? v : "";
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Whether d carries metadata of that namespace and name with that value.
bool carries(const lyd_node *d, std::string_view ns, std::string_view name, std::string_view value) {
  for (const lyd_meta *m = d->meta; m; m = m->next)
    if (ns == m->annotation->module->ns && name == m->name && value == lyd_get_meta_value(m)) return true;
  return false;
}

// Attribute matches: each attribute of a filter node (metadata of a node
// libyang knew, an attribute of an opaque one) selects only data that carries
// it with that value; one of no namespace, which no metadata has, selects
// none.  The data served carries no metadata, so a filter node with any
// attribute selects nothing.
bool carries_attributes_of(const lyd_node *f, const lyd_node *d) {
  if (f->schema) {
    for (const lyd_meta *m = f->meta; m; m = m->next)
      if (!carries(d, m->annotation->module->ns, m->name, lyd_get_meta_value(m))) return false;
    return true;
  }
  for (const lyd_attr *a = opaque(f)->attr; a; a = a->next)
    if (!a->name.module_ns || !carries(d, a->name.module_ns, a->name.name, a->value)) return false;
  return true;
}

// A filter names a node by its name, and by its namespace when it gives one;
// the node must carry the filter's attributes too.
bool names(const lyd_node *f, const lyd_node *d) {
  std::string_view ns = ns_of(f);
  return name_of(f) == d->schema->name && (ns.empty() || ns == d->schema->module->ns) && carries_attributes_of(f, d);
}

// The identity a leaf's value is, directly or as the member of a union.
const lysc_ident *identity_of(const lyd_node *d) {
  const lyd_value *v = &reinterpret_cast<const lyd_node_term *>(d)->value;
  if (v->realtype->basetype == LY_TYPE_UNION) v = &v->subvalue->value;
  return v->realtype->basetype == LY_TYPE_IDENT ? v->ident : nullptr;
}

// The namespace of an identity a filter node's value names: its prefix's, as
// the filter's own declarations bind it.  A value without a prefix is of the
// element's default namespace (RFC 7950's XML encoding), which is the
// element's own when it has no prefix; libyang keeps no other for an opaque
// node, so in an element with a prefix it is none.
std::string_view identity_ns(const lyd_node *f, const ly_ctx *ctx, std::string_view prefix) {
  const lyd_node_opaq *o = opaque(f);
  if (prefix.empty()) return o->name.prefix && *o->name.prefix ? "" : ns_of(f);
  const lys_module *m =
      lyplg_type_identity_module(ctx, nullptr, prefix.data(), prefix.size(), LY_VALUE_XML, o->val_prefix_data);
  return m ? m->ns : "";
}

// A content match's value against a leaf's.  An identity matches by its
// namespace and name, whatever prefix the filter binds to the namespace.  A
// value libyang parsed against the leaf's type is canonical, as the leaf's
// is.  Any other value matches by its text.
bool same_value(const lyd_node *f, const lyd_node *d) {
  const std::string_view want = text_of(f), have = lyd_get_value(d);
  const lysc_ident *ident = identity_of(d);
  if (!ident || f->schema || opaque(f)->format != LY_VALUE_XML) return want == have;
  const size_t colon = want.find(':');
  const bool prefixed = colon != std::string_view::npos;
  const std::string_view ns = identity_ns(f, LYD_CTX(d), prefixed ? want.substr(0, colon) : std::string_view());
  return !ns.empty() && ns == ident->module->ns && (prefixed ? want.substr(colon + 1) : want) == ident->name;
}

bool is_content_match(const lyd_node *f) { return !lyd_child(f) && !text_of(f).empty(); }

bool matches_content(const lyd_node *f, const lyd_node *d) {
  return d->schema->nodetype & LYD_NODE_TERM && names(f, d) && same_value(f, d);
}

// What from selects of a node, added to what into selects of the same node:
// the union of two filters' selections.  A child into lacks is copied; one
// both hold (a list entry by its keys) is joined in turn.
bool join(lyd_node *into, const lyd_node *from) {
  for (const lyd_node *c = lyd_child(from); c; c = c->next) {
    lyd_node *same = nullptr;
    if (lyd_find_sibling_first(lyd_child(into), c, &same) == LY_SUCCESS) {
      if (!(c->schema->nodetype & LYD_NODE_TERM) && !join(same, c)) return false;
      continue;
    }
    lyd_node *dup = nullptr;
    if (lyd_dup_single(c, reinterpret_cast<lyd_node_inner *>(into), LYD_DUP_RECURSIVE, &dup) != LY_SUCCESS)
      return false;
  }
  return true;
}

// The union of what sibling filters select of one node, in *into.
bool merge_into(Lyd *into, Lyd one) {
  if (!*into) {
    *into = std::move(one);
    return true;
  }
  return join(into->get(), one.get());
}

lyd_node *copy(const lyd_node *d, lyd_node *parent, bool whole) {
  lyd_node *dup = nullptr;
  uint32_t options = whole ? LYD_DUP_RECURSIVE : 0;  // a list entry's keys come along either way
  if (lyd_dup_single(d, reinterpret_cast<lyd_node_inner *>(parent), options, &dup) != LY_SUCCESS) return nullptr;
  return dup;
}

// d is named by f; whatever f selects of it goes below parent (or becomes a
// new top node in *top).  Whether anything was selected.
bool select(const lyd_node *d, const lyd_node *f, lyd_node *parent, Lyd *top) {
  auto place = [&](lyd_node *n) {
    if (!n || parent) return n;
    if (!*top)
      top->reset(n);
    else
      lyd_insert_sibling(top->get(), n, nullptr);
    return n;
  };
  if (!lyd_child(f)) {
    if (is_content_match(f) && !matches_content(f, d)) return false;
    return place(copy(d, parent, true)) != nullptr;
  }
  std::vector<const lyd_node *> content, others;
  for (const lyd_node *c = lyd_child(f); c; c = c->next) (is_content_match(c) ? content : others).push_back(c);
  // Every content match must hold for d to be selected.
  for (const lyd_node *c : content) {
    bool found = false;
    for (const lyd_node *dc = lyd_child(d); dc && !found; dc = dc->next) found = matches_content(c, dc);
    if (!found) return false;
  }
  if (others.empty()) return place(copy(d, parent, true)) != nullptr;
  lyd_node *out = copy(d, parent, false);
  if (!out) return false;
  bool selected = !content.empty();
  for (const lyd_node *dc = lyd_child(d); dc; dc = dc->next) {
    if (lysc_is_key(dc->schema)) {
      // The copy of the entry holds its keys already: a selection node of a
      // key selects the entry with its keys ("list the instances").
      for (const lyd_node *o : others) selected = selected || names(o, dc);
      continue;
    }
    bool done = false;
    for (const lyd_node *c : content)
      if (!done && matches_content(c, dc)) done = copy(dc, out, true) != nullptr;
    // Sibling filters that name the same node select the union of what each selects.
    Lyd picked;
    for (const lyd_node *o : others) {
      Lyd one;
      if (!done && names(o, dc) && select(dc, o, nullptr, &one) && !merge_into(&picked, std::move(one))) return false;
    }
    if (picked && lyd_insert_child(out, picked.get()) == LY_SUCCESS) {
      (void)picked.release();
      done = true;
    }
    selected = selected || done;
  }
  if (!selected) {
    lyd_free_tree(out);
    return false;
  }
  place(out);
  return true;
}

const char kOcNs[] = "http://openconfig.net/yang/network-instance";
const char kNetconfNs[] = "urn:ietf:params:xml:ns:netconf:base:1.0";

// The one child of a filter node, when it has exactly one and it is named so.
const lyd_node *only_child(const lyd_node *f, std::string_view name) {
  const lyd_node *c = f ? lyd_child(f) : nullptr;
  if (!c || c->next || name_of(c) != name) return nullptr;
  std::string_view ns = ns_of(c);
  return ns.empty() || ns == kOcNs ? c : nullptr;
}

}  // namespace

std::string selected_instance(const lyd_node *filter) {
  if (!filter || filter->next || name_of(filter) != "network-instances") return "";
  if (std::string_view ns = ns_of(filter); !ns.empty() && ns != kOcNs) return "";
  const lyd_node *entry = only_child(filter, "network-instance");
  std::string name;
  for (const lyd_node *c = entry ? lyd_child(entry) : nullptr; c; c = c->next) {
    if (name_of(c) != "name" || !is_content_match(c)) continue;
    if (!name.empty()) return "";  // two names select none, or one: left to the filter
    name = text_of(c);
  }
  return name;
}

bool filter_as_sent(const ly_ctx *plain, const std::string &message, Lyd *tree, const lyd_node **content) {
  lyd_node *parsed = nullptr;
  const LY_ERR r = lyd_parse_data_mem(plain, message.c_str(), LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_OPAQ, 0, &parsed);
  tree->reset(parsed);
  if (r != LY_SUCCESS) return false;
  auto is = [](const lyd_node *n, std::string_view name) { return name_of(n) == name && ns_of(n) == kNetconfNs; };
  for (const lyd_node *rpc = parsed; rpc; rpc = rpc->next)
    for (const lyd_node *op = is(rpc, "rpc") ? lyd_child(rpc) : nullptr; op; op = op->next)
      for (const lyd_node *f = lyd_child(op); f; f = f->next)
        if (is(f, "filter")) {
          *content = lyd_child(f);
          return true;
        }
  return false;
}

Lyd subtree_filter(const lyd_node *data, const lyd_node *filter) {
  Lyd top;
  for (const lyd_node *d = data; d; d = d->next)
    for (const lyd_node *f = filter; f; f = f->next) {
      Lyd one;
      if (names(f, d) && select(d, f, nullptr, &one)) (void)merge_into(&top, std::move(one));
    }
  return top;
}

}  // namespace netconfd
