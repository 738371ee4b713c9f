// An interface's membership of a VRF: what the request does with it and
// what the store holds.
#pragma once

#include "yfw.h"

namespace ocni {

// What the native request built so far does with an interface's VRF: its
// entry (none yet), and whether that entry removes the membership or places
// the interface in the VRF vrf.
struct MembershipEdit {
  yfw_datatree *entry = nullptr;
  bool removes = false;
  const char *vrf = nullptr;
};
MembershipEdit membership_edit(yfw_map_ctx *ctx, yfw_datatree *dst, const char *ifname);
// Whether the store holds the interface in the VRF.
bool store_holds_membership(const char *ifname, const char *vrf);

}  // namespace ocni
