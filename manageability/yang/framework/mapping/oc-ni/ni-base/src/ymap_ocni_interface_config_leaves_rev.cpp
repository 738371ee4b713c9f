// The two leaves of a native interface configuration that name the
// interface and its VRF: reverse callbacks.  The entry's callback
// (ymap_oc_ni_interfaces_interface_rev) reads both and maps the whole
// interface, so these only check their arguments.  The name is a leaf of the
// interface-manager model, the VRF one of the VRF model's augment: they stand
// here together, in neither model's file.
#include "ocni_frame.hpp"
#include "ymap_ocni_nibase.h"

// /interface-configurations/interface-configuration/interface-name
OCNI_EXPORT status_code ymap_oc_ni_interface_config_id_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  return 0;
}

// /interface-configurations/interface-configuration/vrf
OCNI_EXPORT status_code ymap_oc_ni_interface_config_interface_rev(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                  yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  return 0;
}
