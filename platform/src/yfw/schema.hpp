// The schema the stand-in framework serves: a libyang context holding our
// YANG modules, with cached lookups by name for the data tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct lysc_node;
struct ly_ctx;

namespace yfw_impl {

enum class Kind { container, list, leaf, leaflist, other };

struct SchemaNode;  // lysc_node, seen through the helpers below

Kind kind_of(const lysc_node *s);
const char *name_of(const lysc_node *s);
const char *ns_of(const lysc_node *s);
const char *module_of(const lysc_node *s);
// The key leaves of a list, in schema order (empty for a keyless list).
const std::vector<const lysc_node *> &keys_of(const lysc_node *list);
bool is_key(const lysc_node *s);
// The schema nodes the "when" conditions of s refer to (empty without one).
const std::vector<const lysc_node *> &when_refers_to(const lysc_node *s);

// Loads every module of the directory into a fresh context; false with a
// message when one does not load.
bool load_schema(const std::string &dir, std::string *error);
// The context, loaded from the built-in module directory on first use.
ly_ctx *schema_ctx();
// The schema child of parent (nullptr: a top-level node of any module).
const lysc_node *schema_child(const lysc_node *parent, std::string_view name);
const char *module_name_of_ns(const char *ns);
// The configuration nodes of a module's own data tree, depth first in schema
// order, each with its plain path ("/network-instances/network-instance/name").
std::vector<std::pair<std::string, const lysc_node *>> config_nodes(const std::string &module);
const char *module_ns(const char *module_name);

}  // namespace yfw_impl
