// Reads of the system database: store paths, items, the VRF's address
// families and the policies they hold.
#include "ocni_store.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "ocni_frame.hpp"
#include "ocni_names.hpp"
#include "sysdb.h"
#include "ymap_ocni_nibase.h"

namespace ocni {

bool vrf_store_path(char *buffer, size_t size, const char *format, ...) {
  if (size) buffer[0] = '\0';
  va_list ap;
  va_start(ap, format);
  va_list first;
  va_copy(first, ap);
  const char *vrf = va_arg(first, const char *);
  va_end(first);
  int n = -1;
  if (vrf && *vrf && !std::strchr(vrf, '/')) n = std::vsnprintf(buffer, size, format, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    if (size) buffer[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace ocni

using namespace ocni;

// Whether the VRF is configured: the store holds an item below its directory.
// Asked of the names one level below it, a few, not of every item below it:
// a VRF holds an item per route target, and each route target's callback asks.
OCNI_EXPORT bool ymap_oc_ni_check_vrf_in_rsi(const char *vrf) {
  char path[kStorePathSize] = {};
  if (!vrf_store_path(path, sizeof path, "vrf/%s/", vrf)) return false;
  uint32_t count = 0xFFFFFFFFu;
  NameList list;
  status_code st = sysdb_list(infra_rsi_gl_sysdb_connid, path, "", &count, list.slot(), 0);
  return st != SYSDB_ERR_NOT_FOUND && count != 0xFFFFFFFFu && count >= 1;
}

// Address families of a VRF: names, store paths and queries.

namespace {

struct AfName {
  const char *native, *key;
};
constexpr AfName kAfNames[] = {{"ipv4-unicast", "0x1/"}, {"ipv6-unicast", "0x2/"}};

// Rewrites a text that is exactly one form into the other, within the
// 25-byte buffer that holds either form.
void convert_af(char *text, bool to_key) {
  if (!text) return;
  for (const AfName &n : kAfNames) {
    if (!equals(text, to_key ? n.native : n.key)) continue;
    std::snprintf(text, kAfNameSize, "%s", to_key ? n.key : n.native);
    return;
  }
}

}  // namespace

namespace ocni {

bool af_store_path(char *buffer, size_t size, AfPath which, const char *vrf, const char *key) {
  if (size) buffer[0] = '\0';
  // Without a key the path would name the VRF's directory itself.
  if (!key || !*key) return false;
  switch (which) {
    case AfPath::unicast:
      return vrf_store_path(buffer, size, "vrf/%s/ord_z/afi_safi/%s0x1/default/ord_a/rsi/ord_a", vrf, key);
    case AfPath::import_policy:
      return vrf_store_path(buffer, size, "vrf/%s/ord_z/afi_safi/%s0x1/default/ord_b/bgp/ord_b/import-policy", vrf,
                            key);
    case AfPath::export_policy:
      return vrf_store_path(buffer, size, "vrf/%s/ord_z/afi_safi/%s0x1/default/ord_b/bgp/ord_d/export-policy", vrf,
                            key);
    case AfPath::import_rt:
      return vrf_store_path(buffer, size, "vrf/%s/ord_z/afi_safi/%s/0x1/default/ord_b/bgp/ord_c/import-rt/", vrf, key);
    case AfPath::export_rt:
      return vrf_store_path(buffer, size, "vrf/%s/ord_z/afi_safi/%s/0x1/default/ord_b/bgp/ord_e/export-rt/", vrf, key);
  }
  return false;
}

status_code read_item(const char *path, uint32_t type, StoreValue *value) {
  return read_item(infra_rsi_gl_sysdb_connid, path, type, value);
}

status_code read_item(sysdb_connid_t conn, const char *path, uint32_t type, StoreValue *value) {
  char *text = nullptr;
  uint32_t length = 0;
  status_code st = sysdb_item_get(conn, path, &type, &text, &length, 0);
  value->reset(text);
  return st;
}

}  // namespace ocni

OCNI_EXPORT uint32_t ymap_convert_af_from_QEL_2_sysdb(char *text) {
  convert_af(text, true);
  return 0;
}

OCNI_EXPORT uint32_t ymap_convert_af_from_sysdb_2_QEL(char *text) {
  convert_af(text, false);
  return 0;
}

OCNI_EXPORT int is_qel_vrf_afname_v4(const char *key) { return equals(key, "0x1/") ? 1 : 0; }

OCNI_EXPORT int is_qel_vrf_afname_v6(const char *key) { return equals(key, "0x2/") ? 1 : 0; }

bool ocni::is_named_af(const char *key) { return is_qel_vrf_afname_v4(key) || is_qel_vrf_afname_v6(key); }

// Non-zero, with dst empty, for a VRF name that cannot make its path: an
// empty path would list the store's root.
OCNI_EXPORT status_code qel_rsi_bgp_import_export_af_prepare_sysdb_path(yfw_map_ctx *ctx, const char *vrf, char *dst,
                                                                        uint32_t size) {
  (void)ctx;
  if (!dst) return YMAP_ERR_INVALID_ARGS;
  return vrf_store_path(dst, size, "vrf/%s/ord_z/afi_safi/", vrf) ? 0 : YMAP_ERR_INVALID_ARGS;
}

OCNI_EXPORT status_code qel_vrf_get_af_list(yfw_map_ctx *ctx, const char *vrf, sysdb_namelist_t **list) {
  (void)ctx;
  if (!list) return SYSDB_ERR_BAD_ARG;
  char path[kAfPathSize] = {};
  if (!vrf_store_path(path, sizeof path, "vrf/%s/ord_z/afi_safi/", vrf)) return SYSDB_ERR_NOT_FOUND;
  uint32_t count = 0xFFFFFFFFu;
  return sysdb_list(infra_rsi_gl_sysdb_connid, path, "", &count, list, 0);
}

// Whether the address family has its unicast sub-family with the default topology.
OCNI_EXPORT int oc_rsi_is_safi_multicast(const char *vrf, const char *key) {
  char path[kAfPathSize] = {};
  if (!af_store_path(path, sizeof path, AfPath::unicast, vrf, key)) return 0;
  StoreValue value;
  return read_item(path, 1, &value) == 0 ? 1 : 0;
}

namespace {

// The route policy of one address family and direction, when the store holds one.
bool read_policy(const char *vrf, const char *key, int import, StoreValue *value) {
  char path[kAfPathSize] = {};
  return af_store_path(path, sizeof path, import ? AfPath::import_policy : AfPath::export_policy, vrf, key) &&
         read_item(path, 3, value) == 0 && *value;
}

}  // namespace

// A name that does not fit is not cut: a cut name is another policy.
OCNI_EXPORT int qel_rsi_get_vrf_import_export_policy_name(yfw_map_ctx *ctx, const char *vrf, const char *key,
                                                          int import, char name[RT_POLICY_NAME_SIZE]) {
  StoreValue value;
  if (!name || !read_policy(vrf, key, import, &value)) return 0;
  if (std::strlen(value.get()) >= RT_POLICY_NAME_SIZE) {
    OCNI_TRACER(frame, ctx, __func__);  // inside the caller's frame: no Start, no End
    OCNI_TRC(frame, "Route policy of VRF [%s] address family [%s] is longer than %d characters: not used", text(vrf),
             key, RT_POLICY_NAME_SIZE - 1);
    return 0;
  }
  std::snprintf(name, RT_POLICY_NAME_SIZE, "%s", value.get());
  return 1;
}

// Whether the VRF's policies of one direction are one policy for all its
// unicast address families.
OCNI_EXPORT int qel_rsi_vrf_show_import_export_cfg(yfw_map_ctx *ctx, const char *vrf, int import) {
  (void)ctx;
  bool present = true;
  StoreValue v4, v6;
  (void)each_af(vrf, [&](const char *key) {
    // A family without a native name is not shown, so it does not count.
    if (!is_named_af(key) || !oc_rsi_is_safi_multicast(vrf, key)) return;
    StoreValue value;
    if (!read_policy(vrf, key, import, &value)) {
      present = false;
      return;
    }
    (is_qel_vrf_afname_v4(key) ? v4 : v6) = std::move(value);
  });
  if (!present) return 0;
  if (v4 && v6) return std::strcmp(v4.get(), v6.get()) == 0 ? 1 : 0;
  return 1;
}
