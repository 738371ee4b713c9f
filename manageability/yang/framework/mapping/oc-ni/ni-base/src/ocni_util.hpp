// Helpers shared by the plug-in's files: namespaces, request kinds, names,
// store paths and guards for store lists.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "sysdb.h"
#include "yfw.h"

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

inline constexpr const char *kNiPath = "/network-instances/network-instance";
inline constexpr const char *kNiConfigPath = "/network-instances/network-instance/config";
inline constexpr const char *kNiInterfacePath = "/network-instances/network-instance/interfaces/interface";

// Reads are the op codes 0 and 10; every other op code is an edit.
bool is_read(const yfw_map_ctx *ctx);
inline bool is_edit(const yfw_map_ctx *ctx) { return !is_read(ctx); }
bool wants_state(const yfw_map_ctx *ctx);
// Configuration is wanted unless the data type is 2 and a read option is set.
bool config_wanted(const yfw_map_ctx *ctx);

bool has_value(const yfw_datatree *node);
void set_operation(yfw_datatree *node, uint32_t op);

status_code add(yfw_map_ctx *ctx, yfw_datatree *parent, const char *path, const char *ns, const char *value,
                yfw_datatree *op_node, uint32_t new_entry = 0, uint32_t flags = 0, yfw_datatree **out = nullptr);

// The instance name of the request, or nullptr.
const char *instance_name(yfw_map_ctx *ctx);
// The native VRF name of an instance name: "DEFAULT" (exactly) is "default".
const char *native_vrf_name(const char *name);
// A VRF name fits the router's 32-byte field; a cut one would be another VRF.
bool fits_vrf_name(const char *name);
bool equals(const char *a, const char *b);
bool equals_ignoring_case(const char *a, const char *b);

// Formats a system-database path whose first argument is a VRF name.  False,
// with nothing to read, when the name is empty or holds "/" (it would
// address another directory of the store) or the path does not fit (a cut
// path names another item).
bool vrf_store_path(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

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

}  // namespace ocni
