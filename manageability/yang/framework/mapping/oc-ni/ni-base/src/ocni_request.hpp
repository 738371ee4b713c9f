// The request as the callbacks see it: namespaces, request kinds, the nodes'
// values and operations, additions to the native or OpenConfig tree, and
// guards for what a callback changes for a while.
#pragma once

#include <cstdint>

#include "yfw.h"
#include "ymap_ocni_nibase.h"

namespace ocni {

// Namespaces of the modules the plug-in writes and reads.
inline constexpr const char *kOcNiNs = "http://openconfig.net/yang/network-instance";
inline constexpr const char *kOcNiTypesNs = "http://openconfig.net/yang/network-instance-types";
inline constexpr const char *kOcTypesNs = "http://openconfig.net/yang/openconfig-types";
inline constexpr const char *kOcPolicyTypesNs = "http://openconfig.net/yang/policy-types";
inline constexpr const char *kInfraNs = "http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-infra-rsi-cfg";
inline constexpr const char *kIfmgrNs = "http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-ifmgr-cfg";
inline constexpr const char *kBgpNs = "http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-ipv4-bgp-cfg";
inline constexpr const char *kNiOperNs = "http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-PRIVATE-ocni-oper";
inline constexpr const char *kIntfOperNs =
    "http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-PRIVATE-ocni-intfbase-oper";
inline constexpr const char *kIpv4TablesNs =
    "http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-PRIVATE-ocni-ipv4-tables-oper";
inline constexpr const char *kIpv6TablesNs =
    "http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-PRIVATE-ocni-ipv6-tables-oper";
inline constexpr const char *kLocalRoutingNs =
    "http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-PRIVATE-ocni-local-routing-oper";

inline constexpr const char *kNiPath = "/network-instances/network-instance";
inline constexpr const char *kNiConfigPath = "/network-instances/network-instance/config";
inline constexpr const char *kNiInterfacePath = "/network-instances/network-instance/interfaces/interface";

inline constexpr const char *kTagNs = "YFW OCNI NS";

// Reads are the op codes 0 and 10; every other op code is an edit.
bool is_read(const yfw_map_ctx *ctx);
inline bool is_edit(const yfw_map_ctx *ctx) { return !is_read(ctx); }
bool wants_state(const yfw_map_ctx *ctx);
// Configuration is wanted unless the data type is 2 and a read option is set.
bool config_wanted(const yfw_map_ctx *ctx);

bool has_value(const yfw_datatree *node);
// Whether a node is deleted or removed by an operation of its own, not one
// it takes from an ancestor, whose callback maps that delete.
bool deletes_itself(const yfw_datatree *node);
void set_operation(yfw_datatree *node, uint32_t op);

// A node's operation and whether it is its own, put back on every return.
class OperationGuard {
 public:
  explicit OperationGuard(yfw_datatree *node)
      : node_(node), operation_(node ? node->operation : 0), op_set_(node ? node->flags & YFW_DT_OP_SET : 0) {}
  ~OperationGuard() {
    if (!node_) return;
    node_->operation = operation_;
    node_->flags = (node_->flags & ~YFW_DT_OP_SET) | op_set_;
  }
  OperationGuard(const OperationGuard &) = delete;
  OperationGuard &operator=(const OperationGuard &) = delete;

 private:
  yfw_datatree *node_;
  uint32_t operation_;
  uint32_t op_set_;
};

// The direction of a route policy or a route target.  The exported functions
// take it as their import flag: 1 for import, 0 for export.
enum class Direction { import_side, export_side };
inline int import_flag(Direction d) { return d == Direction::import_side ? 1 : 0; }
inline Direction direction_of(int import) { return import ? Direction::import_side : Direction::export_side; }

// The address family an edit enables.  The reconciliation's exported
// functions take it as their selector: 1 for IPv4, 0 for IPv6.
enum class Family { ipv4, ipv6 };
inline int32_t selector_of(Family f) { return f == Family::ipv4 ? 1 : 0; }
inline Family family_of(int32_t selector) { return selector ? Family::ipv4 : Family::ipv6; }

// Whether an addition makes a new list entry (or leaf-list member) even
// where the tree holds one already, or reuses the one it finds.
enum class Entry : uint32_t { reuse = 0, make_new = 1 };

status_code add(yfw_map_ctx *ctx, yfw_datatree *parent, const char *path, const char *ns, const char *value,
                yfw_datatree *op_node, Entry entry = Entry::reuse, uint32_t flags = 0, yfw_datatree **out = nullptr);

// Attaches the namespace of an identity's module to a value node: value_ns
// and its flag are set together, or not at all when the copy fails.
void attach_identity_ns(yfw_datatree *node, const char *ns);

// The trim-path context holds the list path while the guard lives.
class TrimPath {
 public:
  TrimPath(yfw_map_ctx *ctx, const char *list_path) : ctx_(ctx) {
    (void)yfw_map_copy_trim_path_list_ctx(ctx, list_path);
  }
  ~TrimPath() { yfw_map_free_trim_path_list_ctx(ctx_); }
  TrimPath(const TrimPath &) = delete;
  TrimPath &operator=(const TrimPath &) = delete;

 private:
  yfw_map_ctx *ctx_;
};

// Releases the trim-path context that a lookup recorded, on every return.
class TrimRelease {
 public:
  explicit TrimRelease(yfw_map_ctx *ctx) : ctx_(ctx) {}
  ~TrimRelease() { yfw_map_free_trim_path_list_ctx(ctx_); }
  TrimRelease(const TrimRelease &) = delete;
  TrimRelease &operator=(const TrimRelease &) = delete;

 private:
  yfw_map_ctx *ctx_;
};

// f(child) for every child of node with that name.
template <typename F>
void each_child(const yfw_datatree *node, const char *name, F &&f) {
  for (uint32_t i = 0; node && i < node->child_count; ++i)
    if (yfw_map_do_these_match(node->children[i]->name, name)) f(node->children[i]);
}

}  // namespace ocni
