// What a native read request selects of native data: the one walk behind the
// datastore's configuration reads and the router's operational answers.
#pragma once

#include "tree.hpp"

namespace yfw_impl {

// What a selected list entry brings along.
enum class Entries {
  whole,     // the entry with everything below it (the datastore's reads)
  as_named,  // its keys and what the request names below it (the operational answer)
};

// Whether a request leaf (or leaf-list member) asks for a data node of its
// schema node: any without a value of its own, else by the value.
using AsksFor = bool (*)(const yfw_datatree *request, const yfw_datatree *data);
// The plain rule: no value, or an equal one.
bool equal_value(const yfw_datatree *request, const yfw_datatree *data);

// Copies below out what request names of data, level by level: a request
// entry selects the data entries that hold a data node asked for by each of
// its valued leaves, and brings what entries says; a request container
// without children comes whole, one with children is walked into (its copy
// made once); a leaf or leaf-list member comes when asked for.
void select_level(const yfw_datatree *data, const yfw_datatree *request, yfw_datatree *out, Entries entries,
                  AsksFor asks_for = equal_value);

}  // namespace yfw_impl
