// The sibling plug-in's per-request name store and interface validation.
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "ocni_sibling.h"

namespace {
std::mutex names_mutex;
// Callers hold names_mutex while they use the map.
std::map<const yfw_map_ctx *, std::string> &names() {
  static std::map<const yfw_map_ctx *, std::string> m;
  return m;
}

bool is_number(const char *s) {
  if (!*s) return false;
  // The cast keeps negative char values out of isdigit, where they are undefined.
  for (; *s; ++s)
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  return true;
}
}  // namespace

extern "C" {

// Keeps its own copy of name, replacing an earlier one; a null name removes the entry.
void ymap_oc_ni_set_vrf_name(yfw_map_ctx *ctx, const char *name) {
  if (!ctx) return;
  std::lock_guard<std::mutex> lock(names_mutex);
  if (name)
    names()[ctx] = name;
  else
    names().erase(ctx);
}

// Points into the stored string, so the caller must finish with it before this ctx is set or
// cleared.
const char *ymap_oc_ni_get_vrf_name(yfw_map_ctx *ctx) {
  std::lock_guard<std::mutex> lock(names_mutex);
  auto it = names().find(ctx);
  return it == names().end() ? nullptr : it->second.c_str();
}

void ymap_oc_ni_clear_vrf_name(yfw_map_ctx *ctx) {
  std::lock_guard<std::mutex> lock(names_mutex);
  names().erase(ctx);
}

// Returns 1 for a match. With no interface to compare, a nonempty id passes; subinterface "0"
// means the bare interface name.
int ymap_oc_ni_validate_interface_subinterface(const char *id, const char *interface, const char *subinterface) {
  if (!id || !*id) return 0;
  if (!interface || !*interface) return 1;
  if (!subinterface || !*subinterface || std::strcmp(subinterface, "0") == 0)
    return std::strcmp(id, interface) == 0 ? 1 : 0;
  if (!is_number(subinterface)) return 0;
  // "eth0" and "100" must equal id "eth0.100" as text, so leading zeros count.
  std::string joined = std::string(interface) + "." + subinterface;
  return joined == id ? 1 : 0;
}

}  // extern "C"
