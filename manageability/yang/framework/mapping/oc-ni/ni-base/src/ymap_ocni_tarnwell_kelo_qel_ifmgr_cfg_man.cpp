// Native interface configuration to OpenConfig: reverse callbacks.
#include <cstring>

#include "ocni_frame.hpp"
#include "ocni_names.hpp"
#include "ocni_request.hpp"
#include "ocni_store.hpp"
#include "ymap_ocni_nibase.h"

using namespace ocni;

namespace {

constexpr const char *kIfConfig = "/interface-configurations/interface-configuration";
constexpr const char *kIfId = "/network-instances/network-instance/interfaces/interface/id";
constexpr const char *kIfConfigId = "/network-instances/network-instance/interfaces/interface/config/id";
constexpr const char *kIfConfigInterface = "/network-instances/network-instance/interfaces/interface/config/interface";
constexpr const char *kIfConfigSub = "/network-instances/network-instance/interfaces/interface/config/subinterface";

// The interface and subinterface parts of a name: before and after its first
// ".", "0" when nothing follows.  Both fit the name's own size, so a
// subinterface number is never cut.
struct NameParts {
  char interface[kIfTextSize] = {};
  char subinterface[kIfTextSize] = {};
};

void split_name(const char *caller, const char *name, NameParts *parts) {
  if (!*name) return;
  (void)yfw_strncpy_s(caller, parts->interface, sizeof parts->interface, name, sizeof parts->interface);
  const char *rest = "";
  if (char *dot = std::strchr(parts->interface, '.')) {
    *dot = '\0';
    rest = name + (dot - parts->interface) + 1;
  }
  (void)yfw_strncpy_s(caller, parts->subinterface, sizeof parts->subinterface, *rest ? rest : "0",
                      sizeof parts->subinterface);
}

}  // namespace

// /interface-configurations
OCNI_EXPORT status_code ymap_oc_ni_interfaces_rev(yfw_map_ctx *ctx, yfw_datatree *src, uint32_t has_subtrees,
                                                  yfw_datatree *dst) {
  (void)has_subtrees;
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  OCNI_TRC(frame, "No mapping done for this node");
  return 0;
}

// /interface-configurations/interface-configuration
OCNI_EXPORT status_code ymap_oc_ni_interfaces_interface_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  (void)src;  // the entry's keys and vrf leaf tell everything
  if (!ctx || !ctx->request || !dst) return YMAP_ERR_INVALID_ARGS;
  const char *ifname = nullptr;
  (void)yfw_map_get_node_info(ctx, kIfConfig, "interface-name", &ifname);
  if (!ifname) {
    OCNI_TRACER(tracer, ctx, __func__);
    OCNI_TRC(tracer, "Returning as interface-name is NULL");
    return 0;
  }
  // Half an interface name would be another interface: the whole entry is left out.
  if (std::strlen(ifname) >= kIfTextSize) {
    OCNI_TRACER(tracer, ctx, __func__);
    OCNI_TRC(tracer, "Interface name longer than %d characters is not mapped: %.40s...",
             static_cast<int>(kIfTextSize) - 1, ifname);
    return 0;
  }
  NameParts parts;
  split_name(__func__, ifname, &parts);
  const char *vrf = nullptr;
  (void)yfw_map_get_node_info(ctx, kIfConfig, "vrf", &vrf);
  if (!vrf) return YMAP_ERR_NO_VRF;
  OCNI_FRAME_END_ONLY(frame, ctx, __func__);
  // The default VRF is the instance "DEFAULT", as the VRF itself reads back.
  const char *name = oc_instance_name(vrf);
  bool config = config_wanted(ctx);
  status_code st = 0;
  yfw_datatree *instance = nullptr, *intf = nullptr;
  // The instance's entry is made when no earlier node made it, with its name only.
  bool made = yfw_map_search_list(ctx, dst, &instance, kNiPath, name, "name", kOcNiNs) != 0 || !instance;
  if (made) {
    (void)add(ctx, dst, kNiPath, kOcNiNs, nullptr, nullptr, Entry::make_new, YFW_ADD_CURRENT_LIST, &instance);
    (void)add(ctx, dst, "/network-instances/network-instance/name", kOcNiNs, name, nullptr, Entry::make_new);
    if (config)
      (void)add(ctx, dst, "/network-instances/network-instance/config/name", kOcNiNs, name, nullptr, Entry::make_new);
  } else {
    (void)yfw_map_search_list(ctx, instance, &intf, "/interfaces/interface", ifname, "id", kOcNiNs);
  }
  if (!intf) {
    TrimPath trim(ctx, kNiPath);
    (void)add(ctx, instance, kNiInterfacePath, kOcNiNs, nullptr, nullptr, Entry::make_new, YFW_ADD_TRIM_PATH, &intf);
    st = add(ctx, instance, kIfId, kOcNiNs, ifname, nullptr, made ? Entry::make_new : Entry::reuse, YFW_ADD_TRIM_PATH);
  }
  {
    TrimPath trim(ctx, kNiInterfacePath);
    if (config) {
      (void)add(ctx, intf, kIfConfigId, kOcNiNs, ifname, nullptr, Entry::reuse, YFW_ADD_TRIM_PATH);
      (void)add(ctx, intf, kIfConfigInterface, kOcNiNs, parts.interface, nullptr, Entry::reuse, YFW_ADD_TRIM_PATH);
      st = add(ctx, intf, kIfConfigSub, kOcNiNs, parts.subinterface, nullptr, Entry::reuse, YFW_ADD_TRIM_PATH);
    }
  }
  ctx->request->current_list_node = intf;
  return st;
}
