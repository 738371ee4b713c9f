// Replies of the network-instance and tables state models to OpenConfig
// state, and the static-route state requests.
#include "ocni_frame.hpp"
#include "ymap_ocni_nibase.h"

// /ocni-ni-base/network-instances/network-instance
OCNI_EXPORT status_code ocninibase_network_instance_list_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  return 0;
}

// /network-instances/network-instance/protocols/protocol/static-routes/static/state/description
OCNI_EXPORT status_code ymap_ocni_lr_ipv4_staticroutes_static_state_description_fwd(yfw_map_ctx *ctx,
                                                                                    yfw_datatree *src,
                                                                                    yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  return 0;
}
