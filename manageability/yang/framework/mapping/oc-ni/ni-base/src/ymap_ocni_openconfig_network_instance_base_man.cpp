// OpenConfig network instances to the native models: forward callbacks.
#include "ocni_frame.hpp"
#include "ymap_ocni_nibase.h"

// /network-instances/network-instance/interfaces/interface/id
OCNI_EXPORT status_code ymap_oc_ni_interfaces_interface_id_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  return 0;
}

// /network-instances/network-instance/interfaces/interface/config/id
OCNI_EXPORT status_code ymap_oc_ni_interface_config_id_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  return 0;
}

// /network-instances/network-instance/inter-instance-policies/apply-policy/state/import-policy
OCNI_EXPORT status_code ymap_ox_ocni_openconfignetworkinstance_man_leaf_lvlb_networkinstances_state_importpolicy(
    yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  return 0;
}
