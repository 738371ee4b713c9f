// Helpers shared by the plug-in's files: namespaces, request kinds, names,
// store paths and guards for store lists.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "sysdb.h"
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
inline constexpr const char *kIntfOperNs = "http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-PRIVATE-ocni-intfbase-oper";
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

// The import flag of the policy and route-target functions.
inline constexpr int kImport = 1;
inline constexpr int kExport = 0;
// The address family an edit enables, as the reconciliation takes it.
inline constexpr int32_t kSelectIpv4 = 1;
inline constexpr int32_t kSelectIpv6 = 0;

status_code add(yfw_map_ctx *ctx, yfw_datatree *parent, const char *path, const char *ns, const char *value,
                yfw_datatree *op_node, uint32_t new_entry = 0, uint32_t flags = 0, yfw_datatree **out = nullptr);

// The instance name of the request, or nullptr.
const char *instance_name(yfw_map_ctx *ctx);
// The default network instance, by the rule each check names: one of its
// two OpenConfig names exactly, or "default" in any case.  Its native VRF is
// "default", which the OpenConfig "DEFAULT" (exactly) becomes.
bool is_default_instance(const char *name);
bool is_default_instance_any_case(const char *name);
const char *native_vrf_name(const char *name);
// A VRF name fits the router's 32-byte field; a cut one would be another VRF.
bool fits_vrf_name(const char *name);
// The instance name of a native VRF name: "default" (exactly) is "DEFAULT".
// The name goes whole: a cut one would be another VRF's.
const char *oc_instance_name(const char *vrf);
bool equals(const char *a, const char *b);
bool equals_ignoring_case(const char *a, const char *b);
// Whether a text holds a control character (below 0x20, or DEL).
bool holds_control(const char *text);

// Attaches the namespace of an identity's module to a value node: value_ns
// and its flag are set together, or not at all when the copy fails.
void attach_identity_ns(yfw_datatree *node, const char *ns);

// The trim-path context holds the list path while the guard lives.
class TrimPath {
 public:
  TrimPath(yfw_map_ctx *ctx, const char *list_path) : ctx_(ctx) { (void)yfw_map_copy_trim_path_list_ctx(ctx, list_path); }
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

// Formats a system-database path whose first argument is a VRF name.  False,
// with nothing to read, when the name is empty or holds "/" (it would
// address another directory of the store) or the path does not fit (a cut
// path names another item).
bool vrf_store_path(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The keyed step "list[key='value']/", in double quotes when the value holds
// "'".  False, with nothing usable, when no quote can hold the value or the
// step does not fit whole: a cut step would name another entry.
bool keyed_path(char *buffer, size_t size, const char *list, const char *key, const char *value);

// Native route-target type names, by type code.
inline constexpr const char *RT_TYPE_NAMES[] = {"as", "ipv4-address", "four-byte-as"};

// Store paths below a VRF's directory of address families.  The key is a
// store key ("0x1/") except for the route-target directories, which take it
// without its slash ("0x1").
enum class AfPath { unicast, import_policy, export_policy, import_rt, export_rt };
// False, with nothing to read, when the VRF name or the key cannot make a
// path of this VRF that fits (as vrf_store_path).
bool af_store_path(char *buffer, size_t size, AfPath which, const char *vrf, const char *key);

// f(child) for every child of node with that name.
template <typename F>
void each_child(const yfw_datatree *node, const char *name, F &&f) {
  for (uint32_t i = 0; node && i < node->child_count; ++i)
    if (yfw_map_do_these_match(node->children[i]->name, name)) f(node->children[i]);
}

// A value handed out by sysdb_item_get, released on every return.
struct FreeValue {
  void operator()(char *p) const { std::free(p); }
};
using StoreValue = std::unique_ptr<char, FreeValue>;
status_code read_item(const char *path, uint32_t type, StoreValue *value);
status_code read_item(sysdb_connid_t conn, const char *path, uint32_t type, StoreValue *value);

// What the native request built so far does with an interface's VRF: its
// entry (none yet), and whether that entry removes the membership or places
// the interface in the VRF vrf.
struct MembershipEdit {
  yfw_datatree *entry = nullptr;
  bool removes = false;
  const char *vrf = nullptr;
};
MembershipEdit membership_edit(yfw_map_ctx *ctx, yfw_datatree *dst, const char *ifname);
// Whether the store holds the interface in the VRF.
bool store_holds_membership(const char *ifname, const char *vrf);

// The walk over a store list: f(name) for every name.  Tells the status of
// the first step and of the step that ended the walk, and whether any name came.
struct ListWalk {
  status_code first = 0;
  status_code end = 0;
  bool any = false;
};
template <typename F>
ListWalk walk(sysdb_namelist_t *list, F &&f) {
  ListWalk w;
  for (bool first = true;; first = false) {
    const char *name = nullptr;
    uint32_t word = 0;
    status_code st = sysdb_list_next(list, &name, &word, 0);
    if (first) w.first = st;
    if (st != 0 || !name) {
      w.end = st;
      return w;
    }
    w.any = true;
    f(name);
  }
}

// f(key) for every store key of the VRF's address families.  Without a list
// there is no key, and the walk tells 0 for both steps.
template <typename F>
ListWalk each_af(const char *vrf, F &&f);

// Whether the instance has an address family to hold its policies and route
// targets after this request: one the request enables, or one the store holds
// for the VRF and the request leaves.
bool has_family_to_hold(yfw_map_ctx *ctx, const char *vrf);

// Parses a route-target text in place and builds its native leaf texts.
status_code parse_route_target(yfw_map_ctx *ctx, char *text, rt_fields *fields, rt_texts *texts);

// A store list released on every return.
template <typename T, void (*Free)(T *)>
class StoreList {
 public:
  StoreList() = default;
  StoreList(const StoreList &) = delete;
  StoreList &operator=(const StoreList &) = delete;
  ~StoreList() {
    if (list_) Free(list_);
  }
  T **slot() { return &list_; }
  T *get() const { return list_; }

 private:
  T *list_ = nullptr;
};
using DataList = StoreList<sysdb_datalist_t, sysdb_datalist_free>;
using NameList = StoreList<sysdb_namelist_t, sysdb_list_free>;

template <typename F>
ListWalk each_af(const char *vrf, F &&f) {
  NameList afs;
  (void)qel_vrf_get_af_list(nullptr, vrf, afs.slot());
  return afs.get() ? walk(afs.get(), f) : ListWalk{};
}

}  // namespace ocni
