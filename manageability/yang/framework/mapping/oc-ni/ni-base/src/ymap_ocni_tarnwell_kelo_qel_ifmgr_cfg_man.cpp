// Native interface configuration to OpenConfig: reverse callbacks.
#include "ocni_frame.hpp"
#include "ymap_ocni_nibase.h"

// /interface-configurations
OCNI_EXPORT status_code ymap_oc_ni_interfaces_rev(yfw_map_ctx *ctx, yfw_datatree *src, uint32_t has_subtrees,
                                                  yfw_datatree *dst) {
  (void)has_subtrees;
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  OCNI_TRC(frame, "No mapping done for this node");
  return 0;
}

// /interface-configurations/interface-configuration (a leaf), native -> config/interface
OCNI_EXPORT status_code ymap_oc_ni_interface_config_interface_rev(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                  yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  return 0;
}
