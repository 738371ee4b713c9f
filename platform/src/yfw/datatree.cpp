#include <libyang/libyang.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "tree.hpp"

namespace yfw_impl {
yfw_datatree *new_node(const lysc_node *s) {
  auto *n = static_cast<yfw_datatree *>(std::calloc(1, sizeof(yfw_datatree)));
  if (!n) return nullptr;
  n->schema = s;
  n->name = name_of(s);
  n->ns = ns_of(s);
  return n;
}

void free_subtree(yfw_datatree *n) {
  if (!n) return;
  for (uint32_t i = 0; i < n->child_count; ++i) free_subtree(n->children[i]);
  std::free(n->children);
  delete n->index;
  std::free(n->value);
  if (n->value_ns) named_free(n->value_ns);
  std::free(n);
}

void append_child(yfw_datatree *parent, yfw_datatree *child) {
  if (parent->child_count == parent->child_capacity) {
    uint32_t cap = parent->child_capacity ? parent->child_capacity * 2 : 4;
    void *p = std::realloc(parent->children, cap * sizeof(yfw_datatree *));
    if (!p) throw std::bad_alloc();
    parent->children = static_cast<yfw_datatree **>(p);
    parent->child_capacity = cap;
  }
  parent->children[parent->child_count++] = child;
  child->parent = parent;
  if (parent->child_count < kIndexFrom) return;
  if (!parent->index) parent->index = new yfw_dt_index;
  yfw_dt_index &ix = *parent->index;
  if (!ix.indexed) {
    for (uint32_t i = 0; i + 1 < parent->child_count; ++i) ix.by_schema[schema(parent->children[i])].push_back(parent->children[i]);
    ix.indexed = true;
  }
  ix.by_schema[schema(child)].push_back(child);
}

std::vector<yfw_datatree *> take_children(yfw_datatree *parent) {
  std::vector<yfw_datatree *> out(parent->children, parent->children + parent->child_count);
  parent->child_count = 0;
  delete parent->index;
  parent->index = nullptr;
  for (yfw_datatree *c : out) c->parent = nullptr;
  return out;
}

SameSchema children_of(const yfw_datatree *parent, const lysc_node *s) {
  if (!parent || !parent->child_count) return SameSchema(nullptr, nullptr, nullptr);
  if (parent->index && parent->index->indexed) {
    auto it = parent->index->by_schema.find(s);
    if (it == parent->index->by_schema.end()) return SameSchema(nullptr, nullptr, nullptr);
    return SameSchema(it->second.data(), it->second.data() + it->second.size(), nullptr);
  }
  return SameSchema(parent->children, parent->children + parent->child_count, s);
}

yfw_datatree *first_child(const yfw_datatree *parent, const lysc_node *s) {
  auto c = children_of(parent, s);
  return c.empty() ? nullptr : *c.begin();
}

yfw_datatree *last_child(const yfw_datatree *parent, const lysc_node *s) {
  if (!parent) return nullptr;
  if (parent->index && parent->index->indexed) {
    auto it = parent->index->by_schema.find(s);
    return it == parent->index->by_schema.end() || it->second.empty() ? nullptr : it->second.back();
  }
  for (uint32_t i = parent->child_count; i-- > 0;)
    if (parent->children[i]->schema == s) return parent->children[i];
  return nullptr;
}

yfw_datatree *child_named(const yfw_datatree *parent, std::string_view name) {
  if (!parent) return nullptr;
  for (uint32_t i = 0; i < parent->child_count; ++i)
    if (parent->children[i]->name && name == parent->children[i]->name) return parent->children[i];
  return nullptr;
}

yfw_datatree *current_entry(const yfw_datatree *parent, const lysc_node *list) {
  if (!parent) return nullptr;
  if (parent->index)
    for (const auto &[s, e] : parent->index->current)
      if (s == list) return e;
  return last_child(parent, list);
}

void set_current_entry(yfw_datatree *entry) {
  if (!entry || !entry->parent) return;
  yfw_datatree *parent = entry->parent;
  if (!parent->index) parent->index = new yfw_dt_index;
  for (auto &[s, e] : parent->index->current)
    if (s == entry->schema) {
      e = entry;
      return;
    }
  parent->index->current.emplace_back(schema(entry), entry);
}

void set_value(yfw_datatree *n, const char *value) {
  char *copy = strdup(value);
  if (!copy) throw std::bad_alloc();
  std::free(n->value);
  n->value = copy;
  n->flags |= YFW_DT_VALUE_SET;
}

bool explicit_operation(const yfw_datatree *n, uint32_t *op) {
  for (; n; n = n->parent) {
    if (n->flags & YFW_DT_OP_SET) {
      *op = n->operation;
      return true;
    }
  }
  return false;
}

void set_operation(yfw_datatree *n, uint32_t op) {
  n->operation = op;
  n->flags |= YFW_DT_OP_SET;
}

const char *key_value(const yfw_datatree *entry, const lysc_node *key) {
  yfw_datatree *k = first_child(entry, key);
  return (k && (k->flags & YFW_DT_VALUE_SET)) ? k->value : nullptr;
}

std::vector<std::string_view> schema_chain(const yfw_datatree *n) {
  std::vector<std::string_view> chain;
  for (; n && n->schema; n = n->parent) chain.emplace_back(n->name);
  return {chain.rbegin(), chain.rend()};
}

std::string quoted(std::string_view value) {
  char q = value.find('\'') == std::string_view::npos ? '\'' : '"';
  std::string out(1, q);
  out.append(value);
  out.push_back(q);
  return out;
}

std::string data_path(const yfw_datatree *n) {
  std::vector<const yfw_datatree *> chain;
  for (; n && n->schema; n = n->parent) chain.push_back(n);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const yfw_datatree *c = *it;
    out += '/';
    out += c->name;
    const lysc_node *s = schema(c);
    if (kind_of(s) == Kind::list) {
      for (const lysc_node *k : keys_of(s)) {
        const char *v = key_value(c, k);
        if (v) out += std::string("[") + name_of(k) + "=" + quoted(v) + "]";
      }
    } else if (kind_of(s) == Kind::leaflist && (c->flags & YFW_DT_VALUE_SET)) {
      out += "[.=" + quoted(c->value) + "]";
    }
  }
  return out.empty() ? "/" : out;
}

}  // namespace yfw_impl
