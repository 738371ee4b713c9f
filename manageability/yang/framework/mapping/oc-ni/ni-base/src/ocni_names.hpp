// Naming rules: the default instance and its native VRF, the names a native
// VRF field can hold, text comparisons and keyed path steps.
#pragma once

#include <cstddef>

#include "yfw.h"

namespace ocni {

// The default instance's names: "DEFAULT" in OpenConfig, "default" natively.
inline constexpr const char *kDefaultInstance = "DEFAULT";
inline constexpr const char *kDefaultVrf = "default";

// The instance name of the request, or nullptr.
const char *instance_name(yfw_map_ctx *ctx);
// The default network instance: exactly one of its two OpenConfig names,
// "default" or "DEFAULT", in every check of an edit and of a read.  Another
// spelling ("Default") is an ordinary instance of that name.  Its native VRF
// is "default", which the OpenConfig "DEFAULT" becomes.
bool is_default_instance(const char *name);
// Whether a native VRF name is the default VRF's: "default" exactly.
bool is_default_vrf(const char *vrf);
const char *native_vrf_name(const char *name);
// A VRF name fits the router's 32-byte field; a cut one would be another VRF.
bool fits_vrf_name(const char *name);
// The instance name of a native VRF name: "default" (exactly) is "DEFAULT".
// The name goes whole: a cut one would be another VRF's.
const char *oc_instance_name(const char *vrf);
bool equals(const char *a, const char *b);
bool equals_ignoring_case(const char *a, const char *b);
// Whether a text holds a control character (below 0x20, or DEL).
bool holds_control(const char *text);

// The keyed step "list[key='value']/", in double quotes when the value holds
// "'".  False, with nothing usable, when no quote can hold the value or the
// step does not fit whole: a cut step would name another entry.
bool keyed_path(char *buffer, size_t size, const char *list, const char *key, const char *value);

}  // namespace ocni
