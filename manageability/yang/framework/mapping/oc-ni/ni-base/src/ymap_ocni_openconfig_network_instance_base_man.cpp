// OpenConfig network instances to the native models: forward callbacks.
#include <cstdio>

#include "ocni_frame.hpp"
#include "ocni_inter_instance.hpp"
#include "ocni_interfaces.hpp"
#include "ocni_names.hpp"
#include "ocni_request.hpp"
#include "ocni_sibling.h"
#include "ymap_ocni_nibase.h"

using namespace ocni;

namespace {

constexpr const char *kVrf = "/vrfs/vrf";
constexpr const char *kVrfName = "/vrfs/vrf/vrf-name";
constexpr const char *kVrfCreate = "/vrfs/vrf/create";
constexpr const char *kIfConfigs = "/interface-configurations";

constexpr const char *kTagType = "YFW MAP OCNI/config/type";
constexpr const char *kTagTypeMerge = "YFW MAP OCNI/config/type with merge";
constexpr const char *kTagEnabled = "YFW MAP OCNI/config/enabled";
constexpr const char *kTagEnabledMerge = "YFW MAP OCNI/config/enabled with merge";

constexpr const char *kLongName = "Invalid request : network-instance name is longer than 31 characters";
constexpr const char *kEmptyName = "Invalid request : network-instance name can not be empty";
constexpr const char *kOtherName = "Invalid request : config/name differs from the network-instance name";
constexpr const char *kControlName = "Invalid request : network-instance name can not hold control characters";

// A value given for setting is checked whatever the operation; a delete is not.
bool sets_value(const yfw_datatree *src) { return has_value(src) && !yfw_map_is_request_delete(src); }

// The instance name of the request (the status of its lookup) and the
// config/name the same request gives it, if any.
status_code instance_names(yfw_map_ctx *ctx, const char **name, const char **configured) {
  status_code st = yfw_map_get_node_info(ctx, kNiPath, "name", name);
  if (st == 0) (void)yfw_map_get_node_info(ctx, kNiConfigPath, "name", configured);
  return st;
}

// A name an edit cannot give the router: cut, it would edit another VRF; empty,
// it names none (the native model has no VRF without a name).
status_code refuse_unusable_name(Frame &frame, const char *native) {
  if (!fits_vrf_name(native)) {
    return OCNI_REFUSE(frame, kTagMap, kLongName);
  }
  if (native && !*native) {
    return OCNI_REFUSE(frame, kTagMap, kEmptyName);
  }
  // Not every encoding keeps a control character: a CR printed in XML reads
  // back as LF, which is another VRF's name.
  if (holds_control(native)) {
    return OCNI_REFUSE(frame, kTagMap, kControlName);
  }
  return 0;
}

// The default instance is always there: outside a replace neither it nor the
// name that keys its native entry can be deleted.
bool deletes_default(yfw_map_ctx *ctx, const yfw_datatree *src, const char *name) {
  return yfw_map_is_request_delete(src) && !ctx->request->is_op_replace && is_default_instance(name);
}

status_code refuse_default_delete(Frame &frame) {
  return OCNI_REFUSE_AS(frame, kTagMap, "Invalid request : DEFAULT network-instance can not be deleted",
                        "Invalid request : default network-instance can not be deleted");
}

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
    // The whole container goes, without an error when it is empty already,
    // and every interface leaves its VRF with it.
    set_operation(src, YFW_OP_REMOVE);
    if (status_code st = add(ctx, dst, "/vrfs", kInfraNs, nullptr, src)) return st;
    return ymap_oc_ni_sysdb_vrf_lookup(ctx, src, dst, nullptr);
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

  if (src->operation == YFW_OP_CREATE && is_default_instance(name)) {
    return OCNI_REFUSE_AS(frame, kTagMap, "Invalid request :  DEFAULT network-instance can not be created",
                          "Invalid request : default network-instance can not be created");
  }
  if (yfw_map_is_request_delete(src)) {
    if (deletes_default(ctx, src, name)) return refuse_default_delete(frame);
    // A remove of an absent VRF is no error; a delete is.
    if (name && !ymap_oc_ni_check_vrf_in_rsi(native_vrf_name(name)) && src->operation == YFW_OP_DELETE) {
      return OCNI_REFUSE(frame, kTagMap, "Attempt to delete a Non existent Network-instance");
    }
    status_code st = add(ctx, dst, kVrf, kInfraNs, nullptr, src, Entry::make_new);
    if (st || !name) return st;
    // Its interfaces leave with it: a membership of a VRF that is gone would bring the instance back.
    return ymap_oc_ni_sysdb_vrf_lookup(ctx, src, dst, native_vrf_name(name));
  }
  // The entry carries no operation of its own; its leaves carry theirs.
  if (is_edit(ctx)) return add(ctx, dst, kVrf, kInfraNs, nullptr, nullptr, Entry::make_new);

  status_code st = 0;
  if (config_wanted(ctx)) st = add(ctx, dst, kVrf, kInfraNs, nullptr, nullptr, Entry::make_new);
  if (wants_state(ctx))
    st = add(ctx, dst, "/ocni-ni-base/network-instances/network-instance", kNiOperNs, src->value, nullptr,
             Entry::make_new);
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
    if (deletes_default(ctx, src, native)) return refuse_default_delete(frame);
    if (status_code st = refuse_unusable_name(frame, native)) return st;
    return add(ctx, dst, kVrfName, kInfraNs, native, src);
  }
  status_code st = 0;
  if (config_wanted(ctx)) st = add(ctx, dst, kVrfName, kInfraNs, native, nullptr);
  if (wants_state(ctx))
    st = add(ctx, dst, "/ocni-ni-base/network-instances/network-instance/name", kNiOperNs, native, nullptr);
  return st;
}

namespace {

// The name keys the native entry: deleted, the VRF goes with it, and so do
// its interfaces' memberships.  op_node carries the delete or remove.
status_code delete_config_name(Frame &frame, yfw_datatree *op_node, yfw_datatree *dst) {
  yfw_map_ctx *ctx = frame.ctx();
  const char *name = instance_name(ctx);
  if (deletes_default(ctx, op_node, name)) return refuse_default_delete(frame);
  status_code st = add(ctx, dst, kVrfName, kInfraNs, nullptr, op_node);
  if (st || !name) return st;
  return ymap_oc_ni_sysdb_vrf_lookup(ctx, op_node, dst, native_vrf_name(name));
}

}  // namespace

// /network-instances/network-instance/config
OCNI_EXPORT status_code ymap_oc_ni_config_fwd(yfw_map_ctx *ctx, yfw_datatree *src, uint32_t has_subtrees,
                                              yfw_datatree *dst) {
  (void)has_subtrees;
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  if (is_read(ctx) || !deletes_itself(src)) return 0;
  // The instance's config holds its name: deleted, the VRF goes.  A name
  // given below it maps that delete itself.
  bool names = false;
  each_child(src, "name", [&](const yfw_datatree *) { names = true; });
  return names ? 0 : delete_config_name(frame, src, dst);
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
  if (yfw_map_is_request_delete(src)) return delete_config_name(frame, src, dst);
  if (status_code st = refuse_unusable_name(frame, native)) return st;
  // The value becomes the key of the instance's native entry: another name
  // would edit another VRF than the one the other leaves are checked for.
  const char *key = instance_name(ctx);
  if (has_value(src) && key && !equals(key, src->value)) {
    return OCNI_REFUSE(frame, kTagMap, kOtherName);
  }
  status_code st = add(ctx, dst, kVrfName, kInfraNs, native, src);
  // A VRF is created by the "create" leaf; the default instance never is.
  if (has_value(src) && !is_default_instance(src->value)) {
    st = add(ctx, dst, kVrfCreate, kInfraNs, nullptr, src);
    OCNI_TRC(frame, "OC NI Creating VRF %s", text(native));
  }
  return st;
}

// /network-instances/network-instance/config/type
OCNI_EXPORT status_code ymap_oc_ni_config_type_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  const char *name = nullptr, *configured = nullptr;
  if (status_code st = instance_names(ctx, &name, &configured)) {
    OCNI_TRC(frame, " Could not fetch network-instance name");
    return st;
  }
  name = native_vrf_name(name);

  if (sets_value(src) && name) {
    if (equals_ignoring_case(src->value, "DEFAULT_INSTANCE")) {
      if (!is_default_instance(name)) {
        return OCNI_REFUSE_AS(frame, kTagType, "Error : vrf_name and DEFAULT_INSTANCE mismatch",
                              "Trying to configure DEFAULT_INSTANCE for non-DEFAULT network-instance");
      }
    } else if (equals_ignoring_case(src->value, "L3VRF")) {
      if (is_default_instance(name)) {
        return OCNI_REFUSE_AS(frame, kTagType, "Error : vrf_name and L3VRF mismatch",
                              "Trying to configure L3VRF for DEFAULT network-instance");
      }
    } else {
      return OCNI_REFUSE_AS(frame, kTagType, "Error : unsupported type leaf configured",
                            "The leaf only supports DEFAULT_INSTANCE or L3VRF identity types");
    }
  }
  if (is_read(ctx) || yfw_map_is_request_delete(src)) return 0;
  if (name && ymap_oc_ni_check_vrf_in_rsi(name)) return 0;
  if (configured) return 0;
  // The default instance is always there; another one needs its VRF or its config/name.
  if (!is_default_instance(name)) {
    return OCNI_REFUSE_AS(frame, kTagTypeMerge, "Error : OCNI/config/type when network-instance is not configured ",
                          "Trying to configure OCNI/config/type when the network-instance is not configured");
  }
  return 0;
}

// /network-instances/network-instance/config/enabled
OCNI_EXPORT status_code ymap_oc_ni_config_enabled_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  const char *name = nullptr, *configured = nullptr;
  if (status_code st = instance_names(ctx, &name, &configured)) {
    OCNI_TRC(frame, " Could not fetch network-instance name");
    return st;
  }
  name = oc_instance_name(name);

  // The router has no switch for a VRF: it can only be enabled.
  if (sets_value(src) && equals_ignoring_case(src->value, "false")) {
    return OCNI_REFUSE_AS(frame, kTagEnabled, "Error : Value False tried for OCNI/config/enabled ",
                          "The leaf OCNI/config/enabled can only accept True value");
  }
  if (is_read(ctx) || yfw_map_is_request_delete(src)) return 0;
  if (name && ymap_oc_ni_check_vrf_in_rsi(name)) return 0;
  if (configured) return 0;
  return OCNI_REFUSE_AS(frame, kTagEnabledMerge, "Error : OCNI/config/enabled when network-instance is not configured ",
                        "Trying to configure OCNI/config/enabled when the network-instance is not configured");
}

namespace {

constexpr const char *kAfs = "/vrfs/vrf/afs";
constexpr const char *kAf = "/vrfs/vrf/afs/af";

// An enabled address family: its identity (exact case), its native af-name
// and the family the reconciliation gives the instance's policies.
struct AddressFamily {
  const char *identity, *af_name;
  Family family;
};
constexpr AddressFamily kAddressFamilies[] = {{"IPV4", "ipv4", Family::ipv4}, {"IPV6", "ipv6", Family::ipv6}};

const AddressFamily *address_family(const yfw_datatree *src) {
  if (!has_value(src)) return nullptr;
  for (const AddressFamily &f : kAddressFamilies)
    if (equals(src->value, f.identity)) return &f;
  return nullptr;
}

// Adds rows of the native address-family entry; the status of the last one.
struct AfRow {
  const char *path, *value;
};
template <size_t N>
status_code add_af_rows(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const AfRow (&rows)[N]) {
  status_code st = 0;
  for (const AfRow &r : rows) st = add(ctx, dst, r.path, kInfraNs, r.value, src, Entry::make_new);
  return st;
}

}  // namespace

// /network-instances/network-instance/config/enabled-address-families
OCNI_EXPORT status_code ymap_oc_ni_enabledaddressfamilies_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  const AddressFamily *family = address_family(src);
  // The model gives the default instance no enabled address families, and a
  // read shows none: an edit of them would change what no read can show.
  if (is_edit(ctx) && yfw_map_oc_is_default_vrf(ctx) && instance_name(ctx)) {
    return OCNI_REFUSE(frame, kTagMap,
                       "Invalid request : the default network-instance has no enabled-address-families to edit");
  }
  if (is_read(ctx)) {
    if (status_code st = add(ctx, dst, kAf, kInfraNs, nullptr, nullptr, Entry::make_new)) return st;
    return family ? add(ctx, dst, "/vrfs/vrf/afs/af/af-name", kInfraNs, family->af_name, nullptr, Entry::make_new) : 0;
  }
  if (yfw_map_is_request_delete(src)) {
    if (!has_value(src)) {
      // The whole leaf-list: every native address family goes, also when there is none.
      set_operation(src, YFW_OP_REMOVE);
      return add(ctx, dst, kAfs, kInfraNs, nullptr, src, Entry::make_new);
    }
    if (!family) return OCNI_REFUSE(frame, kTagMap, "Invalid address-family request");
    // The native entry, named by its three keys, takes the delete.
    const AfRow rows[] = {{kAf, nullptr},
                          {"/vrfs/vrf/afs/af/af-name", family->af_name},
                          {"/vrfs/vrf/afs/af/saf-name", "unicast"},
                          {"/vrfs/vrf/afs/af/topology-name", "default"}};
    return add_af_rows(ctx, src, dst, rows);
  }
  (void)add(ctx, dst, kAf, kInfraNs, nullptr, src, Entry::make_new);
  if (status_code st = add(ctx, dst, "/vrfs/vrf/afs/af/create", kInfraNs, nullptr, src)) return st;
  if (!family) return OCNI_REFUSE(frame, kTagMap, "Invalid address-family Request");
  if (status_code st = add(ctx, dst, "/vrfs/vrf/afs/af/af-name", kInfraNs, family->af_name, src, Entry::make_new))
    return st;
  // The new family gets the instance's policies and route targets before it is complete.
  if (status_code st = qel_vrf_af_check_inter_inst_policies(ctx, src, dst, selector_of(family->family))) return st;
  const AfRow keys[] = {{"/vrfs/vrf/afs/af/saf-name", "unicast"}, {"/vrfs/vrf/afs/af/topology-name", "default"}};
  return add_af_rows(ctx, src, dst, keys);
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
      return OCNI_REFUSE(frame, kTagMap,
                         "Invalid request : interfaces can not be deleted without their network-instance name");
    }
    (void)add(ctx, dst, kIfConfigs, kIfmgrNs, nullptr, nullptr);
    return ymap_oc_ni_sysdb_vrf_lookup(ctx, src, dst, vrf);
  }
  // A replace of the container would replace the configuration of every
  // interface of the router; each entry below carries its own edit.
  return add(ctx, dst, kIfConfigs, kIfmgrNs, nullptr, yfw_map_is_request_replace(src) ? nullptr : src);
}

// /network-instances/network-instance/interfaces/interface
OCNI_EXPORT status_code ymap_oc_ni_interfaces_interface_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  if (yfw_map_is_request_delete(src)) return remove_interface(frame, src, dst);
  if (is_read(ctx)) return ask_interface(frame, dst);
  // Its config is the interface's whole configuration here: deleted, the
  // membership goes as with the entry.
  yfw_datatree *config = yfw_map_get_node(ctx, kNiInterfacePath, "config");
  if (config && yfw_map_is_request_delete(config)) return remove_interface(frame, config, dst);
  return place_interface(frame, src, dst);
}

// /network-instances/network-instance/interfaces/interface/config/interface
OCNI_EXPORT status_code ymap_oc_ni_interface_config_interface_fwd(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                  yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  OCNI_TRC(frame, "OCNI_NI_INTFBASE interface_config fwd map : is_op_replace is %u",
           ctx->request->is_op_replace ? 1u : 0u);
  if (!deletes_alone(ctx, src)) return 0;
  return OCNI_REFUSE(frame, kTagMap, "Delete at config interface level not supported");
}

// /network-instances/network-instance/interfaces/interface/config/subinterface
OCNI_EXPORT status_code ymap_oc_ni_subinterface_config_interface_fwd(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                     yfw_datatree *dst) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  OCNI_TRC(frame, "OCNI_NI_INTFBASE subintf_config fwd map : is_op_replace is %u",
           ctx->request->is_op_replace ? 1u : 0u);
  if (!deletes_alone(ctx, src)) return 0;
  return OCNI_REFUSE(frame, kTagMap, "Delete at config subinterface not supported");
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

// /network-instances/network-instance/inter-instance-policies/apply-policy/config/import-policy
OCNI_EXPORT status_code oc_bgp_inter_inst_import_policy(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return inter_inst_policy(ctx, src, dst, __func__, Direction::import_side);
}

// /network-instances/network-instance/inter-instance-policies/apply-policy/config/export-policy
OCNI_EXPORT status_code oc_bgp_inter_inst_export_policy(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return inter_inst_policy(ctx, src, dst, __func__, Direction::export_side);
}

// /network-instances/network-instance/inter-instance-policies/import-export-policy/config/import-route-target
OCNI_EXPORT status_code oc_bgp_inter_inst_import_target(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return inter_inst_target(ctx, src, dst, __func__, Direction::import_side);
}

// /network-instances/network-instance/inter-instance-policies/import-export-policy/config/export-route-target
OCNI_EXPORT status_code oc_bgp_inter_inst_export_target(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return inter_inst_target(ctx, src, dst, __func__, Direction::export_side);
}

// /network-instances/network-instance/inter-instance-policies
OCNI_EXPORT status_code oc_bgp_inter_inst_policies(yfw_map_ctx *ctx, yfw_datatree *src, uint32_t has_subtrees,
                                                   yfw_datatree *dst) {
  return inter_inst_container(ctx, src, has_subtrees, dst, __func__, kPolicies | kTargets);
}

// /network-instances/network-instance/inter-instance-policies/apply-policy
OCNI_EXPORT status_code oc_bgp_inter_inst_apply_policy(yfw_map_ctx *ctx, yfw_datatree *src, uint32_t has_subtrees,
                                                       yfw_datatree *dst) {
  return inter_inst_container(ctx, src, has_subtrees, dst, __func__, kPolicies);
}

// /network-instances/network-instance/inter-instance-policies/apply-policy/config
OCNI_EXPORT status_code oc_bgp_inter_inst_apply_policy_config(yfw_map_ctx *ctx, yfw_datatree *src,
                                                              uint32_t has_subtrees, yfw_datatree *dst) {
  return inter_inst_container(ctx, src, has_subtrees, dst, __func__, kPolicies);
}

// /network-instances/network-instance/inter-instance-policies/import-export-policy
OCNI_EXPORT status_code oc_bgp_inter_inst_import_export_policy(yfw_map_ctx *ctx, yfw_datatree *src,
                                                               uint32_t has_subtrees, yfw_datatree *dst) {
  return inter_inst_container(ctx, src, has_subtrees, dst, __func__, kTargets);
}

// /network-instances/network-instance/inter-instance-policies/import-export-policy/config
OCNI_EXPORT status_code oc_bgp_inter_inst_import_export_policy_config(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                      uint32_t has_subtrees, yfw_datatree *dst) {
  return inter_inst_container(ctx, src, has_subtrees, dst, __func__, kTargets);
}

namespace {

constexpr const char *kNiStateOper = "/ocni-ni-base/network-instances/network-instance/state";
constexpr const char *kIfStateOper = "/ocni-ni-intfbase/network-instances/network-instance/interfaces/interface/state";

// A state leaf of a read asks for its leaf of the operational model, with the
// request's value as it stands; state has nothing to write in an edit.
status_code state_leaf_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *name, const char *path,
                           const char *ns) {
  OCNI_FRAME(frame, ctx, name);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  if (is_edit(ctx)) return 0;
  return add(ctx, dst, path, ns, src->value, nullptr);
}

// The state path of a leaf: its model's state container and the leaf's name there.
status_code ni_state_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *name, const char *leaf) {
  char path[kXpathSize] = {};
  std::snprintf(path, sizeof path, "%s/%s", kNiStateOper, leaf);
  return state_leaf_fwd(ctx, src, dst, name, path, kNiOperNs);
}

status_code if_state_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *name, const char *leaf) {
  char path[kXpathSize] = {};
  std::snprintf(path, sizeof path, "%s/%s", kIfStateOper, leaf);
  return state_leaf_fwd(ctx, src, dst, name, path, kIntfOperNs);
}

// Both tables models answer for a table, IPv4 first; nothing in the request
// chooses one.
struct TablesModel {
  const char *top;
  const char *ns;
};
constexpr TablesModel kTablesModels[] = {{"/ocni-ipv4-tables", kIpv4TablesNs}, {"/ocni-ipv6-tables", kIpv6TablesNs}};

// The levels of a table leaf below a tables model's top container.
constexpr const char *kTableProtocol[] = {"/network-instances", "/network-instance", "/tables", "/table", "/protocol"};
constexpr const char *kTableAddressFamily[] = {"/network-instances", "/network-instance", "/tables", "/table",
                                               "/address-family"};
constexpr const char *kTableStateProtocol[] = {"/network-instances", "/network-instance", "/tables", "/table", "/state",
                                               "/protocol"};
constexpr const char *kTableStateAddressFamily[] = {
    "/network-instances", "/network-instance", "/tables", "/table", "/state", "/address-family"};
constexpr size_t kTableLevelsMax = 6;

// The status is the last model's: the framework reports the pair by it.
template <size_t N>
status_code table_leaf_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *name,
                           const char *const (&levels)[N]) {
  static_assert(N <= kTableLevelsMax);
  OCNI_FRAME(frame, ctx, name);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  status_code st = 0;
  for (const TablesModel &m : kTablesModels) {
    if (is_edit(ctx)) continue;
    const char *components[kTableLevelsMax + 1] = {m.top};
    for (size_t i = 0; i < N; ++i) components[i + 1] = levels[i];
    st = yfw_map_add_leaf_from_xpath(ctx, src, dst, m.top, m.ns, components, N + 1);
  }
  return st;
}

}  // namespace

// /network-instances/network-instance/state/name
OCNI_EXPORT status_code ymap_ocninibase_state_name_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return ni_state_fwd(ctx, src, dst, __func__, "name");
}

// /network-instances/network-instance/state/type
OCNI_EXPORT status_code ymap_ocninibase_state_type_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return ni_state_fwd(ctx, src, dst, __func__, "type");
}

// /network-instances/network-instance/state/enabled
OCNI_EXPORT status_code ymap_xo_ocninibase_state_enabled_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return ni_state_fwd(ctx, src, dst, __func__, "enabled");
}

// /network-instances/network-instance/state/description
OCNI_EXPORT status_code ymap_ocninibase_state_description_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return ni_state_fwd(ctx, src, dst, __func__, "description");
}

// /network-instances/network-instance/state/enabled-address-families
OCNI_EXPORT status_code ymap_ocninibase_state_enabledaddressfamily_fwd(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                       yfw_datatree *dst) {
  return ni_state_fwd(ctx, src, dst, __func__, "enabled-address-family");
}

// /network-instances/network-instance/interfaces/interface/state/id
OCNI_EXPORT status_code ymap_ocniniintfbase_state_id_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return if_state_fwd(ctx, src, dst, __func__, "id");
}

// /network-instances/network-instance/interfaces/interface/state/interface
OCNI_EXPORT status_code ymap_ocniniintfbase_state_interface_fwd(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                yfw_datatree *dst) {
  return if_state_fwd(ctx, src, dst, __func__, "interface");
}

// /network-instances/network-instance/interfaces/interface/state/subinterface
OCNI_EXPORT status_code ymap_ocniniintfbase_state_subinterface_fwd(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                   yfw_datatree *dst) {
  return if_state_fwd(ctx, src, dst, __func__, "subinterface");
}

// /network-instances/network-instance/interfaces/interface/state/associated-address-families
OCNI_EXPORT status_code ymap_ocniniintfbase_state_associatedaddressfamily_fwd(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                              yfw_datatree *dst) {
  return if_state_fwd(ctx, src, dst, __func__, "associated-address-family");
}

// /network-instances/network-instance/tables/table/protocol
OCNI_EXPORT status_code ymap_ocni_tables_table_protocol_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return table_leaf_fwd(ctx, src, dst, __func__, kTableProtocol);
}

// /network-instances/network-instance/tables/table/address-family
OCNI_EXPORT status_code ymap_ocni_tables_table_address_family_fwd(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                  yfw_datatree *dst) {
  return table_leaf_fwd(ctx, src, dst, __func__, kTableAddressFamily);
}

// /network-instances/network-instance/tables/table/state/protocol
OCNI_EXPORT status_code ymap_ocni_tables_table_state_protocol_fwd(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                  yfw_datatree *dst) {
  return table_leaf_fwd(ctx, src, dst, __func__, kTableStateProtocol);
}

// /network-instances/network-instance/tables/table/state/address-family
OCNI_EXPORT status_code ymap_ocni_tables_table_state_address_family_fwd(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                        yfw_datatree *dst) {
  return table_leaf_fwd(ctx, src, dst, __func__, kTableStateAddressFamily);
}
