// Replies of the interface state model to OpenConfig interface state.
#include <cstring>

#include "ifname_svc.h"
#include "ocni_frame.hpp"
#include "ocni_names.hpp"
#include "ocni_request.hpp"
#include "ocni_store.hpp"
#include "ymap_ocni_nibase.h"

using namespace ocni;

namespace {

constexpr const char *kIntfNiEntry = "/ocni-ni-intfbase/network-instances/network-instance";
constexpr const char *kIntfEntry = "/ocni-ni-intfbase/network-instances/network-instance/interfaces/interface";

// How a reply node of an interface reads back.
struct InterfaceState {
  const char *leaf;         // below the interface's entry; nullptr: the entries only
  bool instance_only;       // the instance's key: its entry alone
  bool own_id;              // the interface's key: the source's own value names it
  bool external_name;       // the value is an interface name, written in its external form
  Entry new_entry;          // a new leaf-list member: Entry::make_new
  const char *identity_ns;  // the module of an identity value, or nullptr
};

constexpr InterfaceState kInstanceKey = {nullptr, true, false, false, Entry::reuse, nullptr};
constexpr InterfaceState kInterfaceKey = {nullptr, false, true, false, Entry::reuse, nullptr};
constexpr InterfaceState kStateId = {
    "/network-instances/network-instance/interfaces/interface/state/id", false, false, true, Entry::reuse, nullptr};
constexpr InterfaceState kStateInterface = {"/network-instances/network-instance/interfaces/interface/state/interface",
                                            false,
                                            false,
                                            true,
                                            Entry::reuse,
                                            nullptr};
constexpr InterfaceState kStateSubinterface = {
    "/network-instances/network-instance/interfaces/interface/state/subinterface",
    false,
    false,
    false,
    Entry::reuse,
    nullptr};
constexpr InterfaceState kStateAfs = {
    "/network-instances/network-instance/interfaces/interface/state/associated-address-families",
    false,
    false,
    false,
    Entry::make_new,
    kOcTypesNs};

status_code interface_state_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *fn,
                                const InterfaceState &s) {
  OCNI_FRAME(frame, ctx, fn);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  // Past the arguments every return releases the list path: one left recorded
  // would trim the next addition.
  TrimRelease release(ctx);
  const char *vrf = nullptr;
  if (s.instance_only)
    vrf = has_value(src) ? src->value : nullptr;
  else
    (void)yfw_map_get_node_info(ctx, kIntfNiEntry, "name", &vrf);
  if (!vrf || !*vrf) {
    OCNI_TRC(frame, "No network-instance name in the reply: nothing mapped");
    return 0;
  }
  yfw_datatree *instance = nullptr;
  (void)ymap_ocni_get_vrf_list(ctx, oc_instance_name(vrf), &instance, dst);
  if (!instance || s.instance_only) return 0;

  const char *id = nullptr;
  if (s.own_id)
    id = has_value(src) ? src->value : nullptr;
  else
    (void)yfw_map_get_node_info(ctx, kIntfEntry, "id", &id);
  yfw_datatree *entry = nullptr;
  if (id && *id) (void)ymap_ocni_get_id_list(ctx, id, &entry, instance);
  // Half a name would be another interface's: one whose external form does
  // not fit is left out.
  if (!entry) {
    OCNI_TRC(frame, "Interface id %.40s is not mapped", text(id));
    return 0;
  }
  if (!s.leaf) return 0;
  char external[IFNAME_SVC_SIZE] = {};
  const char *value = src->value;
  if (s.external_name) {
    convert_ifname_output(external, src->value);
    if (has_value(src) && !external[0]) {
      OCNI_TRC(frame, "Interface name %.40s is not mapped", src->value);
      return 0;
    }
    value = has_value(src) ? external : nullptr;
  }
  // The node made is asked back only to take an identity's namespace.
  yfw_datatree *node = nullptr;
  (void)add(ctx, entry, s.leaf, kOcNiNs, value, nullptr, s.new_entry, YFW_ADD_TRIM_PATH,
            s.identity_ns ? &node : nullptr);
  attach_identity_ns(node, s.identity_ns);
  return 0;
}

}  // namespace

// /ocni-ni-intfbase/network-instances/network-instance
OCNI_EXPORT status_code ocniniintfbase_network_instance_list_rev(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                 yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  return 0;
}

// /ocni-ni-intfbase/network-instances/network-instance/interfaces/interface
OCNI_EXPORT status_code ocniniintfbase_interfaces_interface_list_rev(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                     yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  return 0;
}

// /ocni-ni-intfbase/network-instances/network-instance/name
OCNI_EXPORT status_code ymap_ocniniintfbase_interface_name_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return interface_state_rev(ctx, src, dst, __func__, kInstanceKey);
}

// /ocni-ni-intfbase/network-instances/network-instance/interfaces/interface/id
OCNI_EXPORT status_code ymap_ocniniintfbase_interface_id_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return interface_state_rev(ctx, src, dst, __func__, kInterfaceKey);
}

// /ocni-ni-intfbase/network-instances/network-instance/interfaces/interface/state/id
OCNI_EXPORT status_code ymap_ocniniintfbase_state_id_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return interface_state_rev(ctx, src, dst, __func__, kStateId);
}

// /ocni-ni-intfbase/network-instances/network-instance/interfaces/interface/state/interface
OCNI_EXPORT status_code ymap_ocniniintfbase_state_interface_rev(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                yfw_datatree *dst) {
  return interface_state_rev(ctx, src, dst, __func__, kStateInterface);
}

// /ocni-ni-intfbase/network-instances/network-instance/interfaces/interface/state/subinterface
OCNI_EXPORT status_code ymap_ocniniintfbase_state_subinterface_rev(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                   yfw_datatree *dst) {
  return interface_state_rev(ctx, src, dst, __func__, kStateSubinterface);
}

// /ocni-ni-intfbase/network-instances/network-instance/interfaces/interface/state/associated-address-family
OCNI_EXPORT status_code ymap_ocniniintfbase_state_associatedaddressfamily_rev(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                              yfw_datatree *dst) {
  return interface_state_rev(ctx, src, dst, __func__, kStateAfs);
}
