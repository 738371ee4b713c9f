// gNMI paths and values against the served model: a request's prefix and
// path resolved on the schema of openconfig-network-instance, what the
// router reads for it, the data nodes it names, and data as the Updates of
// a notification (JSON_IETF text) or as a flat list of leaves.
#pragma once

#include <libyang/libyang.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gnmi.pb.h"
#include "router/read_path.hpp"

namespace gnmid {

// The module whose tree the server serves, and the origin that names it
// (the module's own name names it too, as some clients send it).
inline constexpr const char *kModule = "openconfig-network-instance";
inline constexpr const char *kOrigin = "openconfig";

// The encodings values are served in: JSON_IETF, JSON, and PROTO (each leaf's
// value as the TypedValue scalar of its YANG type).
bool served_encoding(gnmi::Encoding encoding);
inline constexpr const char *kServedEncodings = "JSON_IETF, JSON and PROTO";

// One element of a resolved path.
struct Step {
  std::string name;                         // "*": any node
  std::map<std::string, std::string> keys;  // of a list: a key left out, or "*", matches any entry
  std::vector<const lysc_node *> schema;    // the schema nodes it may name (several below a "*")
};

struct ServedPath {
  std::string origin;  // as the client gave it ("" or "openconfig")
  std::vector<Step> steps;
  // Whether the path may name several nodes: a "*" element or key, or a list element without all its keys.
  bool wildcard() const;
  // Whether the path reaches below a node that holds state only (config false).
  bool state_only() const;
};

// Why a path is not served.
enum class PathFault {
  malformed,    // not a path of the model's shape: keys on a container, an unknown key, an origin given twice
  unknown,      // names no node of the served model
  unsupported,  // a form the server does not serve: another origin, "...", the deprecated string elements
  unserved,     // reaches into a model the server does not serve: a top-level node or module not its own
};
struct PathProblem {
  PathFault fault = PathFault::malformed;
  std::string message;  // names the path (at most 200 characters of what the client gave of it)
};

// prefix + path resolved against the served module of ctx.  An element's
// name may carry the module's name ("openconfig-network-instance:network-instances").
bool resolve(const gnmi::Path &prefix, const gnmi::Path &path, const ly_ctx *ctx, ServedPath *out, PathProblem *why);

// The path as a person reads it: "/network-instances/network-instance[name=blue]/config".
std::string path_text(const gnmi::Path &path);
std::string path_text(const ServedPath &path);
// The path that path_text() wrote: path_of_text(path_text(p)) is p's elements and keys.
gnmi::Path path_of_text(std::string_view text);
// prefix + path as one path (for messages and results; nothing is checked).
gnmi::Path joined(const gnmi::Path &prefix, const gnmi::Path &path);

// What the router reads to answer a path: the whole tree, or the one
// instance the path stays within.
router::ReadPath router_path(const ServedPath &path);

// The data nodes of tree (its top-level siblings) that the path names, in
// tree order; the top-level nodes for the root path.
std::vector<const lyd_node *> select_nodes(const lyd_node *tree, const ServedPath &path);

// The path of a data node, its keys from the data.
gnmi::Path data_path(const lyd_node *node);

// A node's value as RFC 7951 JSON: an object of a container's or list
// entry's children, a leaf's bare value, and of a leaf-list member the array
// of all the leaf-list's values.  The whole tree (its top-level siblings) for
// nullptr of tree.
bool node_json(const lyd_node *node, std::string *out, std::string *error);
bool tree_json(const lyd_node *tree, std::string *out, std::string *error);

// The Updates of the nodes a path names: one per node, a leaf-list once
// with all its values; json_ietf_val, or json_val (the same text) for JSON.
// PROTO has scalars alone: one update per leaf at or below each node.
bool updates_of(const std::vector<const lyd_node *> &nodes, gnmi::Encoding encoding,
                google::protobuf::RepeatedPtrField<gnmi::Update> *out, std::string *error);

// Every leaf of a tree, keyed by its path text: its path and its JSON value
// (a leaf-list as one leaf, its values in an array).
struct Leaf {
  gnmi::Path path;
  std::string json;
  LY_DATA_TYPE type = LY_TYPE_UNKNOWN;  // the YANG base type of its value (of a leaf-list's first)
};
std::map<std::string, Leaf> flatten(const lyd_node *tree);

// A leaf's value in an encoding served: its JSON text as json_ietf_val or
// json_val, or for PROTO the scalar of its type (string_val for strings,
// enumerations, identities and bits; int_val, uint_val, bool_val,
// double_val for decimal64; leaflist_val of those for a leaf-list; an
// empty leaf is bool_val true).
void set_value(const Leaf &leaf, gnmi::Encoding encoding, gnmi::TypedValue *out);
// The same of a value's JSON text and the YANG base type of its leaf.
void set_value(std::string_view json, LY_DATA_TYPE type, gnmi::Encoding encoding, gnmi::TypedValue *out);

// Data of the kind a Get asks for: of configuration and state (ALL), only
// the state (STATE: config-false nodes, with the keys of the entries on the
// way), or of that only what no config leaf mirrors (OPERATIONAL).  Emptied
// containers and entries go; *tree may become nullptr.
enum class DataKind { all, config, state, operational };
void keep_kind(lyd_node **tree, DataKind kind);

}  // namespace gnmid
