// Paths of the stand-in framework: plain schema paths ("/vrfs/vrf/vrf-name")
// and keyed data paths with quoted keys ("/vrfs/vrf[vrf-name='blue']/").
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tree.hpp"

namespace yfw_impl {

struct Component {
  std::string_view name;
  std::vector<std::pair<std::string_view, std::string>> keys;  // [key='value'], [.='value'] for a leaf-list member
};

// Empty components (a leading, trailing or doubled "/") are skipped.  False
// when a component holds a predicate.
bool split_plain(std::string_view path, std::vector<std::string_view> *out);
// False for a malformed path: a key value must be in single or double quotes.
bool parse_keyed(std::string_view path, std::vector<Component> *out);

// How many leading components name parent and its ancestors (0 unless all do).
size_t parent_prefix(const yfw_datatree *parent, const std::vector<std::string_view> &names);

enum class Walk { find_current, find_first, create };
// Follows keyed components below start.  create makes what is missing;
// *existed tells whether the last node was there before.
status_code walk_keyed(yfw_datatree *start, const std::vector<Component> &comps, Walk mode, const char *ns,
                       yfw_datatree **out, bool *existed);

}  // namespace yfw_impl
