// Native VRF configuration to OpenConfig: reverse callbacks, and the "when"
// conditions of the native route-target entries.
#include "ocni_frame.hpp"
#include "ymap_ocni_nibase.h"

namespace {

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

// /interface-configurations/interface-configuration (a leaf), native -> config/id
OCNI_EXPORT status_code ymap_oc_ni_interface_config_id_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  return 0;
}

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
