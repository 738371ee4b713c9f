// The inter-instance policies of an instance: what an edit or a read of its
// import and export route policies and route targets, and of the containers
// that hold them, adds to the native request.
#pragma once

#include "ocni_request.hpp"
#include "yfw.h"

namespace ocni {

// Import and export route policies.  The router keeps one policy per address
// family of the VRF, so every address family in the store gets the edit.
status_code inter_inst_policy(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *name, Direction d);
// Import and export route targets, written into every address family of the
// VRF that the store holds.  They differ in the native list and in two
// points of a delete: only import turns the edit into a remove, and the
// missing VRF is a trace line for import and an error line for export.
status_code inter_inst_target(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *name, Direction d);

// What a container of the inter-instance policies holds below it.
enum Holds : unsigned { kPolicies = 1, kTargets = 2 };
// A container of the inter-instance policies deleted (or removed) whole:
// every policy and route target below it that the VRF's address families
// hold goes, and none that they lack fails the request.  Nodes given below
// the container would be deleted twice over, one by one and with it.
status_code inter_inst_container(yfw_map_ctx *ctx, yfw_datatree *src, uint32_t has_subtrees, yfw_datatree *dst,
                                 const char *name, unsigned holds);

}  // namespace ocni
