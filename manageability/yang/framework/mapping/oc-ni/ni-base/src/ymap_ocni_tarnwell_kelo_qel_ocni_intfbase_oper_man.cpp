// Replies of the interface state model to OpenConfig interface state.
#include "ocni_frame.hpp"
#include "ymap_ocni_nibase.h"

// /ocni-ni-intfbase/network-instances/network-instance
OCNI_EXPORT status_code ocniniintfbase_network_instance_list_rev(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                 yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  return 0;
}

// /ocni-ni-intfbase/network-instances/network-instance/interfaces/interface
OCNI_EXPORT status_code ocniniintfbase_interfaces_interface_list_rev(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                     yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  return 0;
}
