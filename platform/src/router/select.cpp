// What a native read request selects of native data.
#include "select.hpp"

#include <cstring>

namespace yfw_impl {

namespace {

// Whether a data entry holds, for every valued leaf of the request entry, a
// node that the leaf asks for.
bool selected(const yfw_datatree *data, const yfw_datatree *request, AsksFor asks_for) {
  for (uint32_t i = 0; i < request->child_count; ++i) {
    const yfw_datatree *r = request->children[i];
    Kind k = kind_of(schema(r));
    if ((k != Kind::leaf && k != Kind::leaflist) || !(r->flags & YFW_DT_VALUE_SET)) continue;
    bool found = false;
    for (yfw_datatree *d : children_of(data, schema(r))) found = found || asks_for(r, d);
    if (!found) return false;
  }
  return true;
}

}  // namespace

bool equal_value(const yfw_datatree *request, const yfw_datatree *data) {
  if (!(request->flags & YFW_DT_VALUE_SET)) return true;
  return data->value && request->value && std::strcmp(data->value, request->value) == 0;
}

void select_level(const yfw_datatree *data, const yfw_datatree *request, yfw_datatree *out, Entries entries,
                  AsksFor asks_for) {
  // An entry walked into comes with its keys already.
  const bool entry = request->schema && kind_of(schema(request)) == Kind::list;
  for (uint32_t i = 0; i < request->child_count; ++i) {
    const yfw_datatree *r = request->children[i];
    if (entry && is_key(schema(r))) continue;
    for (yfw_datatree *d : children_of(data, schema(r))) {
      switch (kind_of(schema(r))) {
        case Kind::list:
          if (!selected(d, r, asks_for)) break;
          if (entries == Entries::whole) {
            copy_subtree(d, out);
          } else {
            yfw_datatree *e = copy_node(d, out);
            for (const lysc_node *k : keys_of(schema(d)))
              if (yfw_datatree *kd = first_child(d, k)) copy_node(kd, e);
            select_level(d, r, e, entries, asks_for);
          }
          break;
        case Kind::container:
          if (!r->child_count) {
            copy_subtree(d, out);
          } else {
            yfw_datatree *c = first_child(out, schema(d));
            select_level(d, r, c ? c : copy_node(d, out), entries, asks_for);
          }
          break;
        default:
          if (asks_for(r, d)) copy_subtree(d, out);
      }
    }
  }
}

}  // namespace yfw_impl
