// Subtree filtering on libyang trees: containment nodes walk down, content
// match nodes choose entries by value, selection nodes take whole subtrees.
#include "filter.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace netconfd {

namespace {

// A filter node's name, namespace and text, whether libyang knew its schema or not.
std::string_view name_of(const lyd_node *n) {
  return n->schema ? n->schema->name : reinterpret_cast<const lyd_node_opaq *>(n)->name.name;
}
std::string_view ns_of(const lyd_node *n) {
  if (n->schema) return n->schema->module->ns;
  const char *ns = reinterpret_cast<const lyd_node_opaq *>(n)->name.module_ns;
  return ns ? ns : "";
}
std::string_view text_of(const lyd_node *n) {
  const char *v = n->schema ? ((n->schema->nodetype & LYD_NODE_TERM) ? lyd_get_value(n) : nullptr)
                            : reinterpret_cast<const lyd_node_opaq *>(n)->value;
  std::string_view s = v ? v : "";
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// A filter names a node by its name, and by its namespace when it gives one.
bool names(const lyd_node *f, const lyd_node *d) {
  std::string_view ns = ns_of(f);
  return name_of(f) == d->schema->name && (ns.empty() || ns == d->schema->module->ns);
}

// Identity values compare without their prefix, which names a module in one
// tree and an XML namespace prefix in the other.
bool same_value(std::string_view a, std::string_view b) {
  if (a == b) return true;
  size_t ca = a.find(':'), cb = b.find(':');
  if (ca == std::string_view::npos && cb == std::string_view::npos) return false;
  return a.substr(ca == std::string_view::npos ? 0 : ca + 1) == b.substr(cb == std::string_view::npos ? 0 : cb + 1);
}

bool is_content_match(const lyd_node *f) { return !lyd_child(f) && !text_of(f).empty(); }

bool matches_content(const lyd_node *f, const lyd_node *d) {
  return names(f, d) && d->schema->nodetype & LYD_NODE_TERM && same_value(text_of(f), lyd_get_value(d));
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
    if (lysc_is_key(dc->schema)) continue;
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
