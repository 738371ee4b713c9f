// Shared functions of the plug-in: the system-database
// connections and the tests and queries other files use.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ocni_frame.hpp"
#include "ocni_util.hpp"
#include "sysdb.h"
#include "ymap_ocni_nibase.h"

#ifndef OCNI_SYSDB_CLIENT
#define OCNI_SYSDB_CLIENT "/pkg/lib/libsysdb.so"
#endif

extern "C" {
__attribute__((visibility("default"))) sysdb_connid_t infra_rsi_sysdb_connid = 0;
__attribute__((visibility("default"))) sysdb_connid_t infra_rsi_gl_sysdb_connid = 0;
}

namespace {
uint8_t sysdb_available = 0;
}

// Binds the two store connections once the system-database client is there.
OCNI_EXPORT int yfw_infrarsi_init(void) {
  if (!sysdb_available && access(OCNI_SYSDB_CLIENT, R_OK) == 0) sysdb_available = 1;
  if (sysdb_available) (void)_sysdb_bind(&infra_rsi_sysdb_connid, "/cfg/if/act/", 4);
  if (!sysdb_available) {
    int rc = access(OCNI_SYSDB_CLIENT, R_OK);
    if (rc != 0) return rc;
    sysdb_available = 1;
  }
  return static_cast<int>(_sysdb_bind(&infra_rsi_gl_sysdb_connid, "/cfg/gl/rsi/", 4));
}

namespace ocni {

bool is_read(const yfw_map_ctx *ctx) {
  uint32_t op = ctx->request->details.op_code;
  return op == YFW_REQ_GET_CONFIG || op == YFW_REQ_GET;
}

bool wants_state(const yfw_map_ctx *ctx) { return ctx->request->details.op_code == YFW_REQ_GET; }

bool config_wanted(const yfw_map_ctx *ctx) {
  const yfw_req_details &d = ctx->request->details;
  return !(d.data_type == 2 && d.read_options != 0);
}

bool has_value(const yfw_datatree *node) { return node && (node->flags & YFW_DT_VALUE_SET) && node->value; }

void set_operation(yfw_datatree *node, uint32_t op) {
  node->operation = op;
  node->flags |= YFW_DT_OP_SET;
}

status_code add(yfw_map_ctx *ctx, yfw_datatree *parent, const char *path, const char *ns, const char *value,
                yfw_datatree *op_node, uint32_t new_entry, uint32_t flags, yfw_datatree **out) {
  return yfw_map_datatree_add_path_flagged(ctx, parent, path, ns, value, op_node, out, new_entry, flags);
}

const char *instance_name(yfw_map_ctx *ctx) {
  const char *name = nullptr;
  if (yfw_map_get_node_info(ctx, kNiPath, "name", &name) != 0) return nullptr;
  return name;
}

const char *native_vrf_name(const char *name) { return equals(name, "DEFAULT") ? "default" : name; }

bool fits_vrf_name(const char *name) { return !name || std::strlen(name) < kNameSize; }

bool equals(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

bool equals_ignoring_case(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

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
OCNI_EXPORT bool ymap_oc_ni_check_vrf_in_rsi(const char *vrf) {
  char path[kStorePathSize] = {};
  if (!vrf_store_path(path, sizeof path, "vrf/%s/", vrf)) return false;
  uint32_t count = 0xFFFFFFFFu;
  DataList list;
  status_code st = sysdb_datalist(infra_rsi_gl_sysdb_connid, path, "", &count, list.slot(), 0);
  return st != SYSDB_ERR_NOT_FOUND && count != 0xFFFFFFFFu && count >= 1;
}

// Whether the request's instance is the default one (or has no name).
OCNI_EXPORT int yfw_map_oc_is_default_vrf(yfw_map_ctx *ctx) {
  const char *name = nullptr;
  if (yfw_map_get_node_info(ctx, kNiPath, "name", &name) != 0 || !name) return 1;
  return equals(name, "default") || equals(name, "DEFAULT") ? 1 : 0;
}

// Removes one interface's VRF membership.
OCNI_EXPORT status_code ymap_oc_ni_delete_vrf(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst,
                                              const char *ifname) {
  yfw_request *req = ctx->request;
  bool lifted = req->add_guard != 0;
  if (lifted) req->add_guard = 0;
  const char *entry = "/interface-configurations/interface-configuration";
  (void)add(ctx, dst, entry, kIfmgrNs, nullptr, nullptr, 1);
  (void)add(ctx, dst, "/interface-configurations/interface-configuration/active", kIfmgrNs, "act", nullptr);
  (void)add(ctx, dst, "/interface-configurations/interface-configuration/interface-name", kIfmgrNs, ifname, nullptr);
  status_code st = add(ctx, dst, "/interface-configurations/interface-configuration/vrf", kInfraNs, nullptr, src, 0,
                       YFW_ADD_AUGMENT);
  if (lifted) req->add_guard = 1;
  return st;
}

namespace {
constexpr const char *kMembershipPattern = ".*/rsi/vrf";
}

// Removes the membership of every interface in the VRF (in any VRF for none).
OCNI_EXPORT status_code ymap_oc_ni_sysdb_vrf_lookup(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst,
                                                    const char *vrf) {
  char pattern[kStorePathSize] = {};
  std::snprintf(pattern, sizeof pattern, "%s", kMembershipPattern);
  uint32_t count = 0xFFFFFFFFu;
  DataList list;
  status_code st = sysdb_find_data(infra_rsi_sysdb_connid, pattern, "", &count, list.slot(), 4, 0);
  if (st == SYSDB_ERR_NOT_FOUND || !list.get()) return 0;
  (void)sysdb_datalist_start(list.get());
  status_code result = 0;
  for (;;) {
    const char *path = nullptr, *data = nullptr;
    uint32_t word = 0, word2 = 0, word3 = 0;
    if (sysdb_datalist_next(list.get(), &path, &word, &data, &word2, &word3) != 0 || !path) break;
    // The first component is the interface name with every "/" written as "_".
    std::string ifname(path, std::strcspn(path, "/"));
    for (char &c : ifname)
      if (c == '_') c = '/';
    if (!vrf || equals(vrf, data)) result = ymap_oc_ni_delete_vrf(ctx, src, dst, ifname.c_str());
  }
  return result;
}

// Whether at least one interface is in a VRF.
OCNI_EXPORT bool ymap_oc_ni_sysdb_vrf_exists(void) {
  char pattern[kStorePathSize] = {};
  std::snprintf(pattern, sizeof pattern, "%s", kMembershipPattern);
  uint32_t count = 0xFFFFFFFFu;
  DataList list;
  status_code st = sysdb_find_data(infra_rsi_sysdb_connid, pattern, "", &count, list.slot(), 4, 0);
  return st != SYSDB_ERR_NOT_FOUND && count != 0xFFFFFFFFu && count >= 1;
}

// The external form of a store interface name, in place: every "_" becomes "/".
OCNI_EXPORT void ymap_oc_ni_get_external_ifname(char *name) {
  if (!name) return;
  for (; *name; ++name)
    if (*name == '_') *name = '/';
}
