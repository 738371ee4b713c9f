// An instance's interfaces: what an edit or a read of an interface entry
// adds to the native request, and the VRF the instance's interfaces go in.
#pragma once

#include "ocni_frame.hpp"
#include "yfw.h"

namespace ocni {

// The VRF of the instance whose interfaces are mapped, recorded by its key.
const char *instance_vrf_name(yfw_map_ctx *ctx);

// The delete of an interface entry (or of its config): the membership goes
// only when the store holds the interface in this instance, since a removal
// elsewhere would take it out of its own.  op_node carries the delete or
// remove that the native leaf takes.
status_code remove_interface(Frame &frame, yfw_datatree *op_node, yfw_datatree *dst);
// The edit of an interface entry: its config texts, validated, set the VRF
// of its native entry.  One request places an interface in one instance; a
// removal of it from another instance gives way.
status_code place_interface(Frame &frame, yfw_datatree *src, yfw_datatree *dst);
// The read of an interface entry: asked for only while some interface is in a VRF.
status_code ask_interface(Frame &frame, yfw_datatree *dst);
// A config leaf of an interface is deleted with its config or its entry, or
// replaced; never alone.
bool deletes_alone(yfw_map_ctx *ctx, yfw_datatree *src);

}  // namespace ocni
