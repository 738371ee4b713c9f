// Interfaces' VRF memberships: what the request does with them, what the
// store holds, and the native edits that remove them.
#include "ocni_membership.hpp"

#include <cstdio>
#include <cstring>

#include "ocni_frame.hpp"
#include "ocni_names.hpp"
#include "ocni_request.hpp"
#include "ocni_store.hpp"
#include "sysdb.h"
#include "ymap_ocni_nibase.h"

using namespace ocni;

namespace {

constexpr const char *kIfConfig = "/interface-configurations/interface-configuration";

// Lifts the request's add_guard, so that a new entry is made, and puts it
// back on every return.
class AddGuardLift {
 public:
  explicit AddGuardLift(yfw_request *req) : req_(req), lifted_(req->add_guard != 0) {
    if (lifted_) req_->add_guard = 0;
  }
  ~AddGuardLift() {
    if (lifted_) req_->add_guard = 1;
  }
  AddGuardLift(const AddGuardLift &) = delete;
  AddGuardLift &operator=(const AddGuardLift &) = delete;

 private:
  yfw_request *req_;
  bool lifted_;
};

// The store item of an interface's membership: "<name>/rsi/vrf", the name
// with every "/" written as "_".
constexpr char kMembershipItem[] = "/rsi/vrf";
constexpr size_t kMembershipPathSize = kIfTextSize + sizeof kMembershipItem;

}  // namespace

namespace ocni {

MembershipEdit membership_edit(yfw_map_ctx *ctx, yfw_datatree *dst, const char *ifname) {
  MembershipEdit edit;
  const char *const values[] = {"act", ifname};
  const char *const names[] = {"active", "interface-name"};
  if (!ifname || yfw_map_search_list_multi_keys(ctx, dst, &edit.entry, kIfConfig, 2, values, names, kIfmgrNs) != 0)
    return MembershipEdit{};
  for (uint32_t i = 0; i < edit.entry->child_count; ++i) {
    const yfw_datatree *leaf = edit.entry->children[i];
    if (!equals(leaf->name, "vrf")) continue;
    edit.removes = yfw_map_is_request_delete(leaf) != 0;
    edit.vrf = has_value(leaf) ? leaf->value : nullptr;
  }
  return edit;
}

bool store_holds_membership(const char *ifname, const char *vrf) {
  if (!ifname || !*ifname || !vrf) return false;
  char path[kMembershipPathSize] = {};
  int n = std::snprintf(path, sizeof path, "%s%s", ifname, kMembershipItem);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return false;
  for (char *p = path; p < path + std::strlen(ifname); ++p)
    if (*p == '/') *p = '_';
  StoreValue value;
  return read_item(infra_rsi_sysdb_connid, path, 3, &value) == 0 && equals(value.get(), vrf);
}

}  // namespace ocni

// Removes one interface's VRF membership, unless this request already edits
// it: a placement in another instance supersedes the removal, and a removal
// made already stands.
OCNI_EXPORT status_code ymap_oc_ni_delete_vrf(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst,
                                              const char *ifname) {
  MembershipEdit edit = membership_edit(ctx, dst, ifname);
  if (edit.entry) {
    if (!edit.removes) {
      OCNI_TRACER(site, ctx, __func__);
      OCNI_TRC(site, "Interface [%s] is placed in VRF [%s] by this request: its removal is dropped", text(ifname),
               text(edit.vrf));
    }
    return 0;
  }
  AddGuardLift lift(ctx->request);
  (void)add(ctx, dst, kIfConfig, kIfmgrNs, nullptr, nullptr, Entry::make_new);
  (void)add(ctx, dst, "/interface-configurations/interface-configuration/active", kIfmgrNs, "act", nullptr);
  (void)add(ctx, dst, "/interface-configurations/interface-configuration/interface-name", kIfmgrNs, ifname, nullptr);
  return add(ctx, dst, "/interface-configurations/interface-configuration/vrf", kInfraNs, nullptr, src, Entry::reuse,
             YFW_ADD_AUGMENT);
}

namespace {

// Every interface in a VRF: its store item, whose data is the VRF's name.
status_code find_memberships(DataList *list, uint32_t *count) {
  char pattern[kStorePathSize] = {};
  std::snprintf(pattern, sizeof pattern, "%s", ".*/rsi/vrf");
  *count = 0xFFFFFFFFu;
  return sysdb_find_data(infra_rsi_sysdb_connid, pattern, "", count, list->slot(), 4, 0);
}

}  // namespace

// Removes the membership of every interface in the VRF (in any VRF for none).
OCNI_EXPORT status_code ymap_oc_ni_sysdb_vrf_lookup(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst,
                                                    const char *vrf) {
  uint32_t count = 0;
  DataList list;
  status_code st = find_memberships(&list, &count);
  if (st == SYSDB_ERR_NOT_FOUND || !list.get()) return 0;
  (void)sysdb_datalist_start(list.get());
  status_code result = 0;
  for (;;) {
    const char *path = nullptr, *data = nullptr;
    uint32_t word = 0, word2 = 0, word3 = 0;
    if (sysdb_datalist_next(list.get(), &path, &word, &data, &word2, &word3) != 0 || !path) break;
    // The store lists the memberships of every VRF: most are another's, and cost one compare.
    if (vrf && !equals(vrf, data)) continue;
    // The first component is the interface name with every "/" written as "_".
    char ifname[kIfTextSize] = {};
    size_t length = std::strcspn(path, "/");
    if (length >= sizeof ifname) {
      OCNI_TRACER(site, ctx, __func__);
      OCNI_TRC(site, "Interface [%.40s...] of the store is too long: its membership is left", path);
      continue;
    }
    std::memcpy(ifname, path, length);
    ymap_oc_ni_get_external_ifname(ifname);
    result = ymap_oc_ni_delete_vrf(ctx, src, dst, ifname);
  }
  return result;
}

// Whether at least one interface is in a VRF.
OCNI_EXPORT bool ymap_oc_ni_sysdb_vrf_exists(void) {
  uint32_t count = 0;
  DataList list;
  status_code st = find_memberships(&list, &count);
  return st != SYSDB_ERR_NOT_FOUND && count != 0xFFFFFFFFu && count >= 1;
}

// The external form of a store interface name, in place: every "_" becomes "/".
OCNI_EXPORT void ymap_oc_ni_get_external_ifname(char *name) {
  if (!name) return;
  for (; *name; ++name)
    if (*name == '_') *name = '/';
}
