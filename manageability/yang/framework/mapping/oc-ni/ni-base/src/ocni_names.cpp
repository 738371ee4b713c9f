// Naming rules: the default instance and its native VRF, VRF names, text
// comparisons and keyed path steps.
#include "ocni_names.hpp"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "ocni_frame.hpp"
#include "ocni_request.hpp"

namespace ocni {

// A failed lookup and an absent name both give nullptr, which the comparisons below accept.
const char *instance_name(yfw_map_ctx *ctx) {
  const char *name = nullptr;
  if (yfw_map_get_node_info(ctx, kNiPath, "name", &name) != 0) return nullptr;
  return name;
}

bool is_default_instance(const char *name) { return equals(name, kDefaultVrf) || equals(name, kDefaultInstance); }

bool is_default_vrf(const char *vrf) { return equals(vrf, kDefaultVrf); }

// Returns a constant or the caller's own pointer, so the result may live only as long as name.
const char *native_vrf_name(const char *name) { return equals(name, kDefaultInstance) ? kDefaultVrf : name; }

const char *oc_instance_name(const char *vrf) { return is_default_vrf(vrf) ? kDefaultInstance : vrf; }

// The strict comparison leaves room for the terminator; a null name fits.
bool fits_vrf_name(const char *name) { return !name || std::strlen(name) < kNameSize; }

// Null equals nothing, not even another null.
bool equals(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

bool equals_ignoring_case(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

bool holds_control(const char *text) {
  // Without the unsigned cast, UTF-8 bytes could be negative where char is signed and count as
  // controls.
  for (const char *p = text ? text : ""; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) return true;
  return false;
}

bool keyed_path(char *buffer, size_t size, const char *list, const char *key, const char *value) {
  // The value a'b gives [key="a'b"]; value must not be null.
  char quote = std::strchr(value, '\'') ? '"' : '\'';
  int n = std::snprintf(buffer, size, "%s[%s=%c%s%c]/", list, key, quote, value, quote);
  // A value holding both quotes is refused after formatting, so ignore the buffer on false.
  return !std::strchr(value, quote) && n >= 0 && static_cast<size_t>(n) < size;
}

}  // namespace ocni

using namespace ocni;

// Whether the request's instance is the default one (or has no name).
OCNI_EXPORT int yfw_map_oc_is_default_vrf(yfw_map_ctx *ctx) {
  const char *name = nullptr;
  // Unlike is_default_instance, a missing name counts as default.
  if (yfw_map_get_node_info(ctx, kNiPath, "name", &name) != 0 || !name) return 1;
  return is_default_instance(name) ? 1 : 0;
}
