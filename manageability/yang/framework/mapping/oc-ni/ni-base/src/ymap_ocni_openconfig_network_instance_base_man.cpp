// OpenConfig network instances to the native models: forward callbacks.
#include <cstring>

#include "ifname_svc.h"
#include "ocni_frame.hpp"
#include "ocni_sibling.h"
#include "ocni_util.hpp"
#include "ymap_ocni_nibase.h"

using namespace ocni;

namespace {

constexpr const char *kVrf = "/vrfs/vrf";
constexpr const char *kVrfName = "/vrfs/vrf/vrf-name";
constexpr const char *kVrfCreate = "/vrfs/vrf/create";
constexpr const char *kIfConfigs = "/interface-configurations";
constexpr const char *kIfConfig = "/interface-configurations/interface-configuration";
constexpr const char *kIfConfigVrf = "/interface-configurations/interface-configuration/vrf";
constexpr const char *kIfConfigName = "/interface-configurations/interface-configuration/interface-name";
constexpr const char *kIfConfigActive = "/interface-configurations/interface-configuration/active";

constexpr const char *kTagType = "YFW MAP OCNI/config/type";
constexpr const char *kTagTypeMerge = "YFW MAP OCNI/config/type with merge";
constexpr const char *kTagEnabled = "YFW MAP OCNI/config/enabled";
constexpr const char *kTagEnabledMerge = "YFW MAP OCNI/config/enabled with merge";

constexpr const char *kLongName = "Invalid request : network-instance name is longer than 31 characters";

bool is_default_name(const char *name) { return equals_ignoring_case(name, "default"); }

// A value given for setting is checked whatever the operation; a delete is not.
bool sets_value(const yfw_datatree *src) { return has_value(src) && !yfw_map_is_request_delete(src); }

// The VRF of the instance whose interfaces are mapped, recorded by its key.
const char *instance_vrf_name(yfw_map_ctx *ctx) { return native_vrf_name(ymap_oc_ni_get_vrf_name(ctx)); }

}  // namespace

// /network-instances
OCNI_EXPORT status_code ymap_oc_ni_network_instances_fwd(yfw_map_ctx *ctx, yfw_datatree *src, uint32_t has_subtrees,
                                                         yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  if (has_subtrees) {
    OCNI_TRC(frame, "Mapping done for this node");
    return add(ctx, dst, "/vrfs", kInfraNs, nullptr, nullptr);
  }
  OCNI_TRC(frame, "No subtrees");
  if (is_edit(ctx) && yfw_map_is_request_delete(src)) {
    // The whole container goes, without an error when it is empty already.
    set_operation(src, YFW_OP_REMOVE);
    return add(ctx, dst, "/vrfs", kInfraNs, nullptr, src);
  }
  return 0;
}

// /network-instances/network-instance
OCNI_EXPORT status_code ymap_oc_ni_network_instances_network_instance_fwd(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                          yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  const char *name = instance_name(ctx);
  bool replace = ctx->request->is_op_replace;
  OCNI_TRC(frame, "OCNI_NI_BASE network_instance_config fwd map : is_op_replace is %u", replace ? 1u : 0u);

  if (src->operation == YFW_OP_CREATE && is_default_name(name)) {
    OCNI_ERR(frame, "Invalid request :  DEFAULT network-instance can not be created");
    return frame.refuse("Invalid request : default network-instance can not be created", kTagMap);
  }
  if (yfw_map_is_request_delete(src)) {
    if (!replace && is_default_name(name)) {
      OCNI_ERR(frame, "Invalid request : DEFAULT network-instance can not be deleted");
      return frame.refuse("Invalid request : default network-instance can not be deleted", kTagMap);
    }
    // A remove of an absent VRF is no error; a delete is.
    if (name && !ymap_oc_ni_check_vrf_in_rsi(native_vrf_name(name)) && src->operation == YFW_OP_DELETE) {
      OCNI_ERR(frame, "Attempt to delete a Non existent Network-instance");
      return frame.refuse("Attempt to delete a Non existent Network-instance", kTagMap);
    }
    return add(ctx, dst, kVrf, kInfraNs, nullptr, src, 1);
  }
  // The entry carries no operation of its own; its leaves carry theirs.
  if (is_edit(ctx)) return add(ctx, dst, kVrf, kInfraNs, nullptr, nullptr, 1);

  status_code st = 0;
  if (config_wanted(ctx)) st = add(ctx, dst, kVrf, kInfraNs, nullptr, nullptr, 1);
  if (wants_state(ctx))
    st = add(ctx, dst, "/ocni-ni-base/network-instances/network-instance", kNiOperNs, src->value, nullptr, 1);
  return st;
}

// /network-instances/network-instance/name
OCNI_EXPORT status_code ymap_oc_ni_name_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  const char *native = nullptr;
  if (has_value(src)) {
    ymap_oc_ni_set_vrf_name(ctx, src->value);
    native = native_vrf_name(src->value);
  }
  if (is_edit(ctx)) {
    // A cut name would edit another VRF.
    if (!fits_vrf_name(native)) {
      OCNI_ERR(frame, "Invalid request : network-instance name is longer than 31 characters");
      return frame.refuse(kLongName, kTagMap);
    }
    return add(ctx, dst, kVrfName, kInfraNs, native, src);
  }
  status_code st = 0;
  if (config_wanted(ctx)) st = add(ctx, dst, kVrfName, kInfraNs, native, nullptr);
  if (wants_state(ctx)) st = add(ctx, dst, "/ocni-ni-base/network-instances/network-instance/name", kNiOperNs, native, nullptr);
  return st;
}

// /network-instances/network-instance/config/name
OCNI_EXPORT status_code ymap_oc_ni_config_name_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  const char *native = has_value(src) ? native_vrf_name(src->value) : nullptr;
  if (is_read(ctx)) {
    (void)add(ctx, dst, kVrfName, kInfraNs, native, nullptr);
    return add(ctx, dst, kVrfCreate, kInfraNs, native, nullptr);
  }
  if (yfw_map_is_request_delete(src)) return add(ctx, dst, kVrfName, kInfraNs, nullptr, src);
  if (!fits_vrf_name(native)) {
    OCNI_ERR(frame, "Invalid request : network-instance name is longer than 31 characters");
    return frame.refuse(kLongName, kTagMap);
  }
  status_code st = add(ctx, dst, kVrfName, kInfraNs, native, src);
  // A VRF is created by the "create" leaf; the default instance never is.
  if (has_value(src) && !equals(src->value, "DEFAULT") && !equals(src->value, "default")) {
    st = add(ctx, dst, kVrfCreate, kInfraNs, nullptr, src);
    OCNI_TRC(frame, "OC NI Creating VRF %s", text(native));
  }
  return st;
}

// /network-instances/network-instance/config/type
OCNI_EXPORT status_code ymap_oc_ni_config_type_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  const char *name = nullptr;
  status_code st = yfw_map_get_node_info(ctx, kNiPath, "name", &name);
  if (st) {
    OCNI_TRC(frame, " Could not fetch network-instance name");
    return st;
  }
  name = native_vrf_name(name);
  const char *configured = nullptr;
  (void)yfw_map_get_node_info(ctx, kNiConfigPath, "name", &configured);

  if (sets_value(src) && name) {
    if (equals_ignoring_case(src->value, "DEFAULT_INSTANCE")) {
      if (!is_default_name(name)) {
        OCNI_ERR(frame, "Error : vrf_name and DEFAULT_INSTANCE mismatch");
        return frame.refuse("Trying to configure DEFAULT_INSTANCE for non-DEFAULT network-instance", kTagType);
      }
    } else if (equals_ignoring_case(src->value, "L3VRF")) {
      if (is_default_name(name)) {
        OCNI_ERR(frame, "Error : vrf_name and L3VRF mismatch");
        return frame.refuse("Trying to configure L3VRF for DEFAULT network-instance", kTagType);
      }
    } else {
      OCNI_ERR(frame, "Error : unsupported type leaf configured");
      return frame.refuse("The leaf only supports DEFAULT_INSTANCE or L3VRF identity types", kTagType);
    }
  }
  if (is_read(ctx) || yfw_map_is_request_delete(src)) return 0;
  if (name && ymap_oc_ni_check_vrf_in_rsi(name)) return 0;
  if (configured) return 0;
  // The default instance is always there; another one needs its VRF or its config/name.
  if (!equals(name, "DEFAULT") && !equals(name, "default")) {
    OCNI_ERR(frame, "Error : OCNI/config/type when network-instance is not configured ");
    return frame.refuse("Trying to configure OCNI/config/type when the network-instance is not configured",
                        kTagTypeMerge);
  }
  return 0;
}

// /network-instances/network-instance/config/enabled
OCNI_EXPORT status_code ymap_oc_ni_config_enabled_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  const char *name = nullptr;
  status_code st = yfw_map_get_node_info(ctx, kNiPath, "name", &name);
  if (st) {
    OCNI_TRC(frame, " Could not fetch network-instance name");
    return st;
  }
  if (equals(name, "default")) name = "DEFAULT";
  const char *configured = nullptr;
  (void)yfw_map_get_node_info(ctx, kNiConfigPath, "name", &configured);

  // The router has no switch for a VRF: it can only be enabled.
  if (sets_value(src) && equals_ignoring_case(src->value, "false")) {
    OCNI_ERR(frame, "Error : Value False tried for OCNI/config/enabled ");
    return frame.refuse("The leaf OCNI/config/enabled can only accept True value", kTagEnabled);
  }
  if (is_read(ctx) || yfw_map_is_request_delete(src)) return 0;
  if (name && ymap_oc_ni_check_vrf_in_rsi(name)) return 0;
  if (configured) return 0;
  OCNI_ERR(frame, "Error : OCNI/config/enabled when network-instance is not configured ");
  return frame.refuse("Trying to configure OCNI/config/enabled when the network-instance is not configured",
                      kTagEnabledMerge);
}

// /network-instances/network-instance/interfaces
OCNI_EXPORT status_code ymap_oc_ni_interfaces_fwd(yfw_map_ctx *ctx, yfw_datatree *src, uint32_t has_subtrees,
                                                  yfw_datatree *dst) {
  (void)has_subtrees;
  const char *vrf = ctx ? instance_vrf_name(ctx) : nullptr;
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  if (is_read(ctx)) return 0;
  if (yfw_map_is_request_delete(src)) {
    // Without its instance the delete would reach the interfaces of every VRF.
    if (!vrf) {
      OCNI_ERR(frame, "Invalid request : interfaces can not be deleted without their network-instance name");
      return frame.refuse("Invalid request : interfaces can not be deleted without their network-instance name",
                          kTagMap);
    }
    (void)add(ctx, dst, kIfConfigs, kIfmgrNs, nullptr, nullptr);
    return ymap_oc_ni_sysdb_vrf_lookup(ctx, src, dst, vrf);
  }
  return add(ctx, dst, kIfConfigs, kIfmgrNs, nullptr, src);
}

// /network-instances/network-instance/interfaces/interface
OCNI_EXPORT status_code ymap_oc_ni_interfaces_interface_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  if (yfw_map_is_request_delete(src)) {
    const char *id = nullptr;
    (void)yfw_map_get_node_info(ctx, kNiInterfacePath, "id", &id);
    return id ? ymap_oc_ni_delete_vrf(ctx, src, dst, id) : 0;
  }
  if (is_edit(ctx)) {
    char interface[kIfTextSize] = {}, subinterface[kIfTextSize] = {}, id[kIfTextSize] = {};
    struct {
      const char *path;
      char *text;
    } const reads[] = {{"/config/interface", interface}, {"/config/subinterface", subinterface}, {"/config/id", id}};
    YFW_XPATH_REC rec = {};
    rec.xp_operation = YFW_XP_GET_TEXT;
    rec.xp_mode = 3;
    rec.xp_node = src;
    (void)yfw_strncpy_s(__func__, rec.xp_namespace, sizeof rec.xp_namespace, kOcNiNs, sizeof rec.xp_namespace);
    for (const auto &r : reads) {
      (void)yfw_strncpy_s(__func__, rec.xp_path, sizeof rec.xp_path, r.path, sizeof rec.xp_path);
      (void)yfw_map_tree_xpath_operations(ctx, &rec);
      if (rec.xp_result_text[0]) (void)yfw_strncpy_s(__func__, r.text, kIfTextSize, rec.xp_result_text, kIfTextSize);
      rec.xp_result_text[0] = '\0';
    }
    const char *vrf = instance_vrf_name(ctx);
    if (!id[0]) return 0;
    if (!ymap_oc_ni_validate_interface_subinterface(id, interface, subinterface)) {
      OCNI_ERR(frame, "Invalid edit-config request");
      return frame.refuse("Invalid interface detail was provided", kTagMap);
    }
    (void)add(ctx, dst, kIfConfig, kIfmgrNs, nullptr, nullptr, 1);
    (void)add(ctx, dst, kIfConfigVrf, kInfraNs, vrf, src, 0, YFW_ADD_AUGMENT);
    (void)add(ctx, dst, kIfConfigName, kIfmgrNs, id, src);
    return add(ctx, dst, kIfConfigActive, kIfmgrNs, "act", src);
  }
  // A read asks for interfaces only while some interface is in a VRF.
  if (!ymap_oc_ni_sysdb_vrf_exists()) return 0;
  const char *vrf = instance_vrf_name(ctx);
  const char *id = nullptr;
  (void)yfw_map_get_node_info(ctx, kNiInterfacePath, "id", &id);
  status_code st = 0;
  if (config_wanted(ctx)) {
    (void)add(ctx, dst, kIfConfig, kIfmgrNs, nullptr, nullptr, 1);
    (void)add(ctx, dst, kIfConfigName, kIfmgrNs, id, nullptr, 1);
    (void)add(ctx, dst, kIfConfigActive, kIfmgrNs, "act", nullptr, 1);
    st = add(ctx, dst, kIfConfigVrf, kInfraNs, vrf, nullptr, 0, YFW_ADD_AUGMENT);
  }
  if (wants_state(ctx)) {
    char entry_id[IFNAME_SVC_SIZE] = {};
    convert_ifname_ifentry(entry_id, id);
    (void)add(ctx, dst, "/ocni-ni-intfbase/network-instances/network-instance", kIntfOperNs, nullptr, nullptr, 1);
    (void)add(ctx, dst, "/ocni-ni-intfbase/network-instances/network-instance/name", kIntfOperNs, vrf, nullptr);
    (void)add(ctx, dst, "/ocni-ni-intfbase/network-instances/network-instance/interfaces/interface", kIntfOperNs,
              nullptr, nullptr, 1);
    st = add(ctx, dst, "/ocni-ni-intfbase/network-instances/network-instance/interfaces/interface/id", kIntfOperNs,
             entry_id, nullptr);
  }
  return st;
}

namespace {

// A config leaf of an interface is deleted with its entry, or replaced; never alone.
bool deletes_alone(yfw_map_ctx *ctx, yfw_datatree *src) {
  return is_edit(ctx) && yfw_map_is_request_delete(src) && !ctx->request->is_op_replace;
}

}  // namespace

// /network-instances/network-instance/interfaces/interface/config/interface
OCNI_EXPORT status_code ymap_oc_ni_interface_config_interface_fwd(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                  yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  OCNI_TRC(frame, "OCNI_NI_INTFBASE interface_config fwd map : is_op_replace is %u", ctx->request->is_op_replace ? 1u : 0u);
  if (!deletes_alone(ctx, src)) return 0;
  OCNI_ERR(frame, "Delete at config interface level not supported");
  return frame.refuse("Delete at config interface level not supported", kTagMap);
}

// /network-instances/network-instance/interfaces/interface/config/subinterface
OCNI_EXPORT status_code ymap_oc_ni_subinterface_config_interface_fwd(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                     yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  OCNI_TRC(frame, "OCNI_NI_INTFBASE subintf_config fwd map : is_op_replace is %u", ctx->request->is_op_replace ? 1u : 0u);
  if (!deletes_alone(ctx, src)) return 0;
  OCNI_ERR(frame, "Delete at config subinterface not supported");
  return frame.refuse("Delete at config subinterface not supported", kTagMap);
}

// /network-instances/network-instance/interfaces/interface/id
OCNI_EXPORT status_code ymap_oc_ni_interfaces_interface_id_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  return 0;
}

// /network-instances/network-instance/interfaces/interface/config/id
OCNI_EXPORT status_code ymap_oc_ni_interface_config_id_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  return 0;
}

// /network-instances/network-instance/inter-instance-policies/apply-policy/state/import-policy
OCNI_EXPORT status_code ymap_ox_ocni_openconfignetworkinstance_man_leaf_lvlb_networkinstances_state_importpolicy(
    yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  return 0;
}
