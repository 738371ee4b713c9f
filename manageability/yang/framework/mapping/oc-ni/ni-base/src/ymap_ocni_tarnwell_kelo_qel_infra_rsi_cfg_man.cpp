// Native VRF configuration to OpenConfig: reverse callbacks, and the "when"
// conditions of the native route-target entries.
#include <cstdio>
#include <cstring>

#include "ocni_frame.hpp"
#include "ocni_names.hpp"
#include "ocni_request.hpp"
#include "ocni_store.hpp"
#include "ymap_ocni_nibase.h"

using namespace ocni;

namespace {

constexpr const char *kVrf = "/vrfs/vrf";
constexpr const char *kAf = "/vrfs/vrf/afs/af";
constexpr const char *kBgp = "/vrfs/vrf/afs/af/bgp";
constexpr const char *kNiName = "/network-instances/network-instance/name";
constexpr const char *kNiConfigName = "/network-instances/network-instance/config/name";
constexpr const char *kNiConfigType = "/network-instances/network-instance/config/type";
constexpr const char *kNiConfigEnabled = "/network-instances/network-instance/config/enabled";
constexpr const char *kNiConfigAfs = "/network-instances/network-instance/config/enabled-address-families";

struct DirectionNames {
  const char *native_policy;  // leaf of the native bgp container
  const char *oc_policy;
  const char *native_rt;  // the native route-target list, and its entries of each kind
  const char *native_rt_as;
  const char *native_rt_ipv4;
  const char *oc_rt_leaf;  // the leaf-list below import-export-policy/config
  const char *oc_rt;
};
constexpr DirectionNames kImport = {
    "import-route-policy",
    "/network-instances/network-instance/inter-instance-policies/apply-policy/config/import-policy",
    "/vrfs/vrf/afs/af/bgp/import-route-targets/route-targets/route-target",
    "/vrfs/vrf/afs/af/bgp/import-route-targets/route-targets/route-target/as-or-four-byte-as",
    "/vrfs/vrf/afs/af/bgp/import-route-targets/route-targets/route-target/ipv4-address",
    "import-route-target",
    "/network-instances/network-instance/inter-instance-policies/import-export-policy/config/import-route-target"};
constexpr DirectionNames kExport = {
    "export-route-policy",
    "/network-instances/network-instance/inter-instance-policies/apply-policy/config/export-policy",
    "/vrfs/vrf/afs/af/bgp/export-route-targets/route-targets/route-target",
    "/vrfs/vrf/afs/af/bgp/export-route-targets/route-targets/route-target/as-or-four-byte-as",
    "/vrfs/vrf/afs/af/bgp/export-route-targets/route-targets/route-target/ipv4-address",
    "export-route-target",
    "/network-instances/network-instance/inter-instance-policies/import-export-policy/config/export-route-target"};
const DirectionNames &names_of(Direction d) { return d == Direction::import_side ? kImport : kExport; }

// The route-target config container below a network-instance entry.
constexpr const char *kRtConfigInEntry = "inter-instance-policies/import-export-policy/config";
constexpr size_t kRtReadSize = 32;  // a route-target text read back: 31 characters

const char *native_leaf(yfw_map_ctx *ctx, const char *path, const char *leaf) {
  const char *value = nullptr;
  (void)yfw_map_get_node_info(ctx, path, leaf, &value);
  return value;
}

// Continues the native VRF's subtree in the instance's existing entry.  The
// key goes in quotes so that a name with "]" or "/" stays one key; a name
// that no quote can hold has its entry made current directly, to the same effect.
status_code stitch(yfw_map_ctx *ctx, yfw_datatree *dst, const char *name, yfw_datatree *entry) {
  YFW_XPATH_REC rec = {};
  rec.xp_node = dst;
  rec.xp_operation = YFW_XP_CREATE;
  rec.xp_mode = 2;
  (void)yfw_strncpy_s(__func__, rec.xp_namespace, sizeof rec.xp_namespace, kOcNiNs, sizeof rec.xp_namespace);
  if (!keyed_path(rec.xp_path, sizeof rec.xp_path, kNiPath, "name", name))
    return yfw_map_update_ctx_current_list_ptr(ctx, entry);
  (void)yfw_strncpy_s(__func__, rec.xp_path2, sizeof rec.xp_path2, kNiPath, sizeof rec.xp_path2);
  return yfw_map_stitch_list_to_list(ctx, &rec);
}

// A route policy is one per VRF in OpenConfig: shown only while every
// unicast address family carries the same one.
status_code inter_inst_policy_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *name,
                                  Direction d) {
  OCNI_FRAME(frame, ctx, name);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  const DirectionNames &n = names_of(d);
  const char *policy = native_leaf(ctx, kBgp, n.native_policy);
  if (!config_wanted(ctx)) return 0;
  const char *vrf = native_leaf(ctx, kVrf, "vrf-name");
  const char *saf = native_leaf(ctx, kAf, "saf-name");
  if (!vrf || !saf) return 0;
  if (!qel_rsi_vrf_show_import_export_cfg(ctx, vrf, import_flag(d)) || !yfw_map_do_these_match(saf, "unicast"))
    return 0;
  return add(ctx, dst, n.oc_policy, kOcNiNs, policy, nullptr);
}

// Route targets of all unicast address families merged: each text once.
status_code inter_inst_target_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *name,
                                  Direction d) {
  OCNI_FRAME(frame, ctx, name);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  // The keys of a route-target entry need no mapping of their own.
  for (const char *key : {"type", "as", "as-index", "address-index"})
    if (yfw_map_do_these_match(src->name, key)) return 0;
  const char *vrf = native_leaf(ctx, kVrf, "vrf-name");
  if (!vrf) return 0;
  // The entry is keyed by the instance's name, so the default VRF's is "DEFAULT".
  yfw_datatree *entry = ymap_oc_ni_find_instance_entry(ctx, oc_instance_name(vrf), dst);
  if (!entry) return 0;
  const DirectionNames &n = names_of(d);
  const char *saf = native_leaf(ctx, kAf, "saf-name");
  char text[kRtReadSize] = {};
  if (!qel_to_oc_rt_text(ctx, native_leaf(ctx, n.native_rt, "type"), native_leaf(ctx, n.native_rt_as, "as"),
                         native_leaf(ctx, n.native_rt_as, "as-index"), native_leaf(ctx, n.native_rt_ipv4, "address"),
                         native_leaf(ctx, n.native_rt_ipv4, "address-index"), text, sizeof text))
    return 0;
  const char *values[] = {text};
  const char *keys[] = {n.oc_rt_leaf};
  yfw_datatree *found = nullptr;
  bool present = yfw_map_search_list_multi_keys(ctx, entry, &found, kRtConfigInEntry, 1, values, keys, kOcNiNs) == 0;
  if (!config_wanted(ctx) || present || !yfw_map_do_these_match(saf, "unicast")) return 0;
  return yfw_map_datatree_add_path(ctx, dst, n.oc_rt, kOcNiNs, text, nullptr, nullptr, 1);
}

// An entry holds either an "as-or-four-byte-as" or an "ipv4-address" child;
// the framework asks whether the node applies.  Without a node: 1.
status_code route_target_when(yfw_map_ctx *ctx, yfw_datatree *node, const char *name) {
  OCNI_FRAME(frame, ctx, name);
  if (!node) {
    OCNI_TRC(frame, "No valid input to validate when statement ");
    return 1;
  }
  return 0;
}

}  // namespace

// /vrfs/vrf/afs/af
OCNI_EXPORT status_code qel_af(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  return 0;
}

// /vrfs/vrf/afs/af/bgp/import-route-targets/route-targets/route-target/as-or-four-byte-as
OCNI_EXPORT status_code ymap_xo_ocni_tarnwellkeloqelipv4bgpcfg_list_lvla_bgp_routetarget_asorfourbyteas_handle_when(
    yfw_map_ctx *ctx, yfw_datatree *node) {
  return route_target_when(ctx, node, __func__);
}

// /vrfs/vrf/afs/af/bgp/import-route-targets/route-targets/route-target/ipv4-address
OCNI_EXPORT status_code ymap_xo_ocni_tarnwellkeloqelipv4bgpcfg_list_lvla_bgp_routetarget_ipv4address_handle_when(
    yfw_map_ctx *ctx, yfw_datatree *node) {
  return route_target_when(ctx, node, __func__);
}

// /vrfs/vrf/afs/af/bgp/export-route-targets/route-targets/route-target/as-or-four-byte-as
OCNI_EXPORT status_code ymap_xo_ocni_tarnwellkeloqelipv4bgpcfg_list_lvlb_bgp_routetarget_asorfourbyteas_handle_when(
    yfw_map_ctx *ctx, yfw_datatree *node) {
  return route_target_when(ctx, node, __func__);
}

// /vrfs/vrf/afs/af/bgp/export-route-targets/route-targets/route-target/ipv4-address
OCNI_EXPORT status_code ymap_xo_ocni_tarnwellkeloqelipv4bgpcfg_list_lvlb_bgp_routetarget_ipv4address_handle_when(
    yfw_map_ctx *ctx, yfw_datatree *node) {
  return route_target_when(ctx, node, __func__);
}

// /vrfs
OCNI_EXPORT status_code ymap_oc_ni_network_instances_rev(yfw_map_ctx *ctx, yfw_datatree *src, uint32_t has_subtrees,
                                                         yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  // The entries come from the callbacks of the native VRFs.
  if (has_subtrees) {
    OCNI_TRC(frame, "No mapping done for this node");
    return 0;
  }
  OCNI_TRC(frame, "No subtrees");
  return add(ctx, dst, "/network-instances", kOcNiNs, nullptr, nullptr);
}

// /vrfs/vrf
OCNI_EXPORT status_code ymap_oc_ni_network_instances_network_instance_rev(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                          yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  if (yfw_map_is_request_delete(src)) return add(ctx, dst, kNiPath, kOcNiNs, nullptr, src, Entry::make_new);
  // An interface of the VRF may have made the instance's entry already.
  const char *name = oc_instance_name(native_leaf(ctx, kVrf, "vrf-name"));
  yfw_datatree *entry = nullptr;
  if (name && yfw_map_search_list(ctx, dst, &entry, kNiPath, name, "name", kOcNiNs) == 0 && entry)
    return stitch(ctx, dst, name, entry);
  return add(ctx, dst, kNiPath, kOcNiNs, nullptr, nullptr, Entry::make_new);
}

// /vrfs/vrf/vrf-name
OCNI_EXPORT status_code ymap_oc_ni_config_name_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  bool valued = (src->flags & YFW_DT_VALUE_SET) && src->value;
  const char *name = valued ? oc_instance_name(src->value) : nullptr;
  status_code st = add(ctx, dst, kNiName, kOcNiNs, name, nullptr);
  if (!config_wanted(ctx)) return st;
  (void)add(ctx, dst, kNiConfigName, kOcNiNs, name, nullptr);
  const char *type = !valued ? nullptr : is_default_vrf(src->value) ? "DEFAULT_INSTANCE" : "L3VRF";
  yfw_datatree *type_node = nullptr;
  (void)add(ctx, dst, kNiConfigType, kOcNiNs, type, nullptr, Entry::reuse, 0, &type_node);
  attach_identity_ns(type_node, kOcNiTypesNs);
  // The native model has no switch for a VRF: it is always enabled.
  return add(ctx, dst, kNiConfigEnabled, kOcNiNs, "true", nullptr);
}

// /vrfs/vrf/afs/af/af-name
OCNI_EXPORT status_code ymap_oc_ni_enabledaddressfamilies_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  (void)src;  // the keys of the enclosing address family tell everything
  if (!ctx || !ctx->request || !dst) return YMAP_ERR_INVALID_ARGS;
  const char *af = native_leaf(ctx, kAf, "af-name");
  const char *saf = native_leaf(ctx, kAf, "saf-name");
  if (saf && !equals(saf, "unicast")) return 0;
  const char *family = equals(af, "ipv4") ? "IPV4" : equals(af, "ipv6") ? "IPV6" : nullptr;
  if (!family) return 0;
  // The model gives the default instance no enabled address families: shown, they would make the reply invalid.
  if (is_default_vrf(native_leaf(ctx, kVrf, "vrf-name"))) return 0;
  char value[20] = {};
  (void)yfw_strncpy_s(__func__, value, sizeof value, family, sizeof value);
  OCNI_FRAME_END_ONLY(frame, ctx, __func__);
  if (!config_wanted(ctx)) return 0;
  yfw_datatree *node = nullptr;
  status_code st = add(ctx, dst, kNiConfigAfs, kOcNiNs, value, nullptr, Entry::make_new, 0, &node);
  attach_identity_ns(node, kOcTypesNs);
  return st;
}

// Not a callback: the instance's entry, found by its name as it stands.
OCNI_EXPORT yfw_datatree *ymap_oc_ni_find_instance_entry(yfw_map_ctx *ctx, const char *name, yfw_datatree *dst) {
  yfw_datatree *entry = nullptr;
  if (!name || yfw_map_search_list(ctx, dst, &entry, kNiPath, name, "name", kOcNiNs) != 0 || !entry) return nullptr;
  (void)yfw_map_update_ctx_current_list_ptr(ctx, entry);
  return entry;
}

// /vrfs/vrf/afs/af/bgp/import-route-policy
OCNI_EXPORT status_code qel_bgp_inter_inst_import_policy(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return inter_inst_policy_rev(ctx, src, dst, __func__, Direction::import_side);
}

// /vrfs/vrf/afs/af/bgp/export-route-policy
OCNI_EXPORT status_code qel_bgp_inter_inst_export_policy(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return inter_inst_policy_rev(ctx, src, dst, __func__, Direction::export_side);
}

// /vrfs/vrf/afs/af/bgp/import-route-targets/route-targets/route-target/as-or-four-byte-as
// /vrfs/vrf/afs/af/bgp/import-route-targets/route-targets/route-target/ipv4-address
OCNI_EXPORT status_code qel_bgp_inter_inst_import_target(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return inter_inst_target_rev(ctx, src, dst, __func__, Direction::import_side);
}

// /vrfs/vrf/afs/af/bgp/export-route-targets/route-targets/route-target/as-or-four-byte-as
// /vrfs/vrf/afs/af/bgp/export-route-targets/route-targets/route-target/ipv4-address
OCNI_EXPORT status_code qel_bgp_inter_inst_export_target(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return inter_inst_target_rev(ctx, src, dst, __func__, Direction::export_side);
}
