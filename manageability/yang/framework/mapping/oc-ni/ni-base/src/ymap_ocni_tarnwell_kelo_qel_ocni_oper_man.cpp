// Replies of the network-instance and tables state models to OpenConfig
// state, and the static-route state requests.
#include <cstring>

#include "ocni_frame.hpp"
#include "ocni_names.hpp"
#include "ocni_request.hpp"
#include "ocni_store.hpp"
#include "ymap_ocni_nibase.h"

using namespace ocni;

namespace {

constexpr const char *kNiBaseEntry = "/ocni-ni-base/network-instances/network-instance";

// How a state leaf of an instance reads back.
struct InstanceState {
  const char *leaf;         // below the instance's entry; nullptr: the entry only
  bool own_name;            // the source's own value names the instance (its key, state/name)
  bool skip_empty;          // an empty value adds nothing
  bool skip_default;        // not for the default instance
  Entry new_entry;          // a new leaf-list member: Entry::make_new
  const char *identity_ns;  // the module of an identity value, or nullptr
};

constexpr InstanceState kInstanceKey = {nullptr, true, false, false, Entry::reuse, nullptr};
constexpr InstanceState kStateName = {
    "/network-instances/network-instance/state/name", true, false, false, Entry::reuse, nullptr};
constexpr InstanceState kStateType = {
    "/network-instances/network-instance/state/type", false, false, false, Entry::reuse, kOcNiTypesNs};
constexpr InstanceState kStateEnabled = {
    "/network-instances/network-instance/state/enabled", false, false, false, Entry::reuse, nullptr};
constexpr InstanceState kStateDescription = {
    "/network-instances/network-instance/state/description", false, true, false, Entry::reuse, nullptr};
// The model gives the default instance no enabled address families: shown,
// they would make the reply invalid, as in its configuration.
constexpr InstanceState kStateAfs = {"/network-instances/network-instance/state/enabled-address-families",
                                     false,
                                     false,
                                     true,
                                     Entry::make_new,
                                     kOcTypesNs};

status_code instance_state_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *fn,
                               const InstanceState &s) {
  OCNI_FRAME(frame, ctx, fn);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  // Past the arguments every return releases the list path, also one that
  // looks nothing up: a path left recorded would trim the next addition.
  TrimRelease release(ctx);
  if (s.skip_empty && !(has_value(src) && *src->value)) return 0;
  const char *vrf = nullptr;
  if (s.own_name)
    vrf = has_value(src) ? src->value : nullptr;
  else
    (void)yfw_map_get_node_info(ctx, kNiBaseEntry, "name", &vrf);
  if (!vrf || !*vrf) {
    OCNI_TRC(frame, "No network-instance name in the reply: nothing mapped");
    return 0;
  }
  if (s.skip_default && is_default_vrf(vrf)) return 0;
  const char *name = oc_instance_name(vrf);
  yfw_datatree *entry = nullptr;
  (void)ymap_ocni_get_vrf_list(ctx, name, &entry, dst);
  if (!entry || !s.leaf) return 0;
  // The node made is asked back only to take an identity's namespace.
  yfw_datatree *node = nullptr;
  const char *value = s.own_name ? name : src->value;
  (void)add(ctx, entry, s.leaf, kOcNiNs, value, nullptr, s.new_entry, YFW_ADD_TRIM_PATH,
            s.identity_ns ? &node : nullptr);
  attach_identity_ns(node, s.identity_ns);
  return 0;
}

// The digit that tells the two tables models apart: their namespaces differ
// in it alone.
constexpr size_t kTablesDigit = sizeof "http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-PRIVATE-ocni-ipv" - 1;
static_assert(kIpv4TablesNs[kTablesDigit] == '4' && kIpv6TablesNs[kTablesDigit] == '6');

bool from_tables_model(const yfw_datatree *src) {
  const char *ns = src->ns;
  if (!ns || std::strlen(ns) <= kTablesDigit) return false;
  return ns[kTablesDigit] == '4' || ns[kTablesDigit] == '6';
}

// How a table leaf reads back.  A table's keys refer to its config leaves,
// which the router has as its state: a key read with configuration writes
// them too, or the reply would not hold together.
struct TableLeaf {
  const char *leaf;
  const char *config_leaf;  // nullptr for a state leaf
  const char *identity_ns;
};
constexpr TableLeaf kTableProtocol = {"/network-instances/network-instance/tables/table/protocol",
                                      "/network-instances/network-instance/tables/table/config/protocol",
                                      kOcPolicyTypesNs};
constexpr TableLeaf kTableAddressFamily = {"/network-instances/network-instance/tables/table/address-family",
                                           "/network-instances/network-instance/tables/table/config/address-family",
                                           kOcTypesNs};
constexpr TableLeaf kTableStateProtocol = {"/network-instances/network-instance/tables/table/state/protocol", nullptr,
                                           kOcPolicyTypesNs};
constexpr TableLeaf kTableStateAddressFamily = {"/network-instances/network-instance/tables/table/state/address-family",
                                                nullptr, kOcTypesNs};

// The destination is the table's entry (the framework positions it there).
status_code table_leaf_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *fn, const TableLeaf &t) {
  OCNI_FRAME(frame, ctx, fn);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  if (!from_tables_model(src)) return 0;
  for (const char *leaf : {t.leaf, config_wanted(ctx) ? t.config_leaf : nullptr}) {
    if (!leaf) continue;
    yfw_datatree *node = nullptr;
    (void)add(ctx, dst, leaf, kOcNiNs, src->value, nullptr, Entry::reuse, 0, &node);
    attach_identity_ns(node, t.identity_ns);
  }
  return 0;
}

// The router keeps the BFD state of static routes per address family: both are asked.
constexpr const char *kBfdStatePaths[] = {
    "/ocni/vrfipv4/network-instances/network-instance/protocols/protocol/static-routes/static-route/next-hops/next-hop/"
    "enable-bfd/state/enabled",
    "/ocni/vrfipv6/network-instances/network-instance/protocols/protocol/static-routes/static-route/next-hops/next-hop/"
    "enable-bfd/state/enabled"};

}  // namespace

// /ocni-ni-base/network-instances/network-instance
OCNI_EXPORT status_code ocninibase_network_instance_list_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  return 0;
}

// /ocni-ni-base/network-instances/network-instance/name
OCNI_EXPORT status_code ymap_ocninibase_networkinstance_name_rev(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                 yfw_datatree *dst) {
  return instance_state_rev(ctx, src, dst, __func__, kInstanceKey);
}

// /ocni-ni-base/network-instances/network-instance/state/name
OCNI_EXPORT status_code ymap_ocninibase_state_name_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return instance_state_rev(ctx, src, dst, __func__, kStateName);
}

// /ocni-ni-base/network-instances/network-instance/state/type
OCNI_EXPORT status_code ymap_ocninibase_state_type_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return instance_state_rev(ctx, src, dst, __func__, kStateType);
}

// /ocni-ni-base/network-instances/network-instance/state/enabled
OCNI_EXPORT status_code ymap_xo_ocninibase_state_enabled_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return instance_state_rev(ctx, src, dst, __func__, kStateEnabled);
}

// /ocni-ni-base/network-instances/network-instance/state/description
OCNI_EXPORT status_code ymap_ocninibase_state_description_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return instance_state_rev(ctx, src, dst, __func__, kStateDescription);
}

// /ocni-ni-base/network-instances/network-instance/state/enabled-address-family
OCNI_EXPORT status_code ymap_ocninibase_state_enabledaddressfamily_rev(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                       yfw_datatree *dst) {
  return instance_state_rev(ctx, src, dst, __func__, kStateAfs);
}

// /ocni-ipv4-tables/network-instances/network-instance/tables/table/protocol
// /ocni-ipv6-tables/network-instances/network-instance/tables/table/protocol
OCNI_EXPORT status_code ymap_ocni_tables_table_protocol_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return table_leaf_rev(ctx, src, dst, __func__, kTableProtocol);
}

// /ocni-ipv4-tables/network-instances/network-instance/tables/table/address-family
// /ocni-ipv6-tables/network-instances/network-instance/tables/table/address-family
OCNI_EXPORT status_code ymap_ocni_tables_table_address_family_rev(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                  yfw_datatree *dst) {
  return table_leaf_rev(ctx, src, dst, __func__, kTableAddressFamily);
}

// /ocni-ipv4-tables/network-instances/network-instance/tables/table/state/protocol
// /ocni-ipv6-tables/network-instances/network-instance/tables/table/state/protocol
OCNI_EXPORT status_code ymap_ocni_tables_table_state_protocol_rev(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                  yfw_datatree *dst) {
  return table_leaf_rev(ctx, src, dst, __func__, kTableStateProtocol);
}

// /ocni-ipv4-tables/network-instances/network-instance/tables/table/state/address-family
// /ocni-ipv6-tables/network-instances/network-instance/tables/table/state/address-family
OCNI_EXPORT status_code ymap_ocni_tables_table_state_address_family_rev(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                        yfw_datatree *dst) {
  return table_leaf_rev(ctx, src, dst, __func__, kTableStateAddressFamily);
}

// /network-instances/network-instance/protocols/protocol/static-routes/static/next-hops/next-hop/enable-bfd/state/enabled
OCNI_EXPORT status_code ymap_ocni_lr_ipv4_staticroutes_static_state_enable_bfd_fwd(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                                   yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  status_code st = 0;
  for (const char *path : kBfdStatePaths)
    if (is_read(ctx)) st = add(ctx, dst, path, kLocalRoutingNs, nullptr, nullptr, Entry::make_new);
  return st;
}

// /network-instances/network-instance/protocols/protocol/static-routes/static/state/description
OCNI_EXPORT status_code ymap_ocni_lr_ipv4_staticroutes_static_state_description_fwd(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                                    yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  return 0;
}
