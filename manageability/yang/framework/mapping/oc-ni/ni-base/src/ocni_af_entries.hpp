// The native address-family entries that hold an instance's policies and
// route targets.
#pragma once

#include "yfw.h"

namespace ocni {

// Whether the instance has an address family to hold its policies and route
// targets after this request: one the request enables, or one the store holds
// for the VRF and the request leaves.
bool has_family_to_hold(yfw_map_ctx *ctx, const char *vrf);

}  // namespace ocni
