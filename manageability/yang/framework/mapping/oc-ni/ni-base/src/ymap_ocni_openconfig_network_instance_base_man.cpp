// OpenConfig network instances to the native models: forward callbacks.
#include <cstring>

#include "ifname_svc.h"
#include "ocni_af_entries.hpp"
#include "ocni_frame.hpp"
#include "ocni_membership.hpp"
#include "ocni_names.hpp"
#include "ocni_request.hpp"
#include "ocni_route_target.hpp"
#include "ocni_sibling.h"
#include "ocni_store.hpp"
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
constexpr const char *kEmptyName = "Invalid request : network-instance name can not be empty";
constexpr const char *kOtherName = "Invalid request : config/name differs from the network-instance name";
constexpr const char *kControlName = "Invalid request : network-instance name can not hold control characters";
constexpr const char *kControlInterface = "Invalid request : interface detail can not hold control characters";
constexpr const char *kInvalidInterface = "Invalid interface detail was provided";
constexpr const char *kDefaultPolicies =
    "Invalid request : the policies and route targets of the default network-instance can not be changed: an edit "
    "gives them as they read, and a replace does not leave them out";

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

namespace {

// The interface id of the entry being mapped (its key), or nullptr.
const char *interface_id(yfw_map_ctx *ctx) {
  const char *id = nullptr;
  (void)yfw_map_get_node_info(ctx, kNiInterfacePath, "id", &id);
  return id;
}

status_code refuse_interface_detail(Frame &frame) {
  return OCNI_REFUSE_AS(frame, kTagMap, "Invalid edit-config request", kInvalidInterface);
}

// An interface text an edit cannot take: too long to name whole, or holding
// a control character that an encoding would turn into another text.
status_code refuse_unusable_interface(Frame &frame, const char *value) {
  if (std::strlen(value) >= kIfTextSize) return refuse_interface_detail(frame);
  if (!holds_control(value)) return 0;
  return OCNI_REFUSE(frame, kTagMap, kControlInterface);
}

// A refused edit of one interface, whose user text names it; the id is
// usable (refuse_unusable_interface), so the text is whole.
status_code refuse_interface(Frame &frame, const char *id, const char *why) {
  char message[kIfTextSize + kTraceLineSize] = {};
  std::snprintf(message, sizeof message, "Invalid request : interface %s %s", id, why);
  return OCNI_REFUSE(frame, kTagMap, message);
}

// The delete of an interface entry (or of its config): the membership goes
// only when the store holds the interface in this instance, since a removal
// elsewhere would take it out of its own.  op_node carries the delete or
// remove that the native leaf takes.
status_code remove_interface(Frame &frame, yfw_datatree *op_node, yfw_datatree *dst) {
  yfw_map_ctx *ctx = frame.ctx();
  const char *id = interface_id(ctx);
  if (!id) return 0;
  if (status_code st = refuse_unusable_interface(frame, id)) return st;
  if (!store_holds_membership(id, instance_vrf_name(ctx))) {
    if (op_node->operation == YFW_OP_REMOVE) {
      OCNI_TRC(frame, "Interface [%s] is not in this network-instance: nothing to remove", id);
      return 0;
    }
    return refuse_interface(frame, id, "is not in this network-instance");
  }
  return ymap_oc_ni_delete_vrf(ctx, op_node, dst, id);
}

// The edit of an interface entry: its config texts, validated, set the VRF
// of its native entry.  One request places an interface in one instance; a
// removal of it from another instance gives way.
status_code place_interface(Frame &frame, yfw_datatree *src, yfw_datatree *dst) {
  yfw_map_ctx *ctx = frame.ctx();
  char interface[kIfTextSize] = {}, subinterface[kIfTextSize] = {}, id[kIfTextSize] = {};
  struct {
    const char *path;
    char *text;
  } const reads[] = {{"/config/interface", interface}, {"/config/subinterface", subinterface}, {"/config/id", id}};
  YFW_XPATH_REC rec = {};
  rec.xp_operation = YFW_XP_GET_TEXT;
  rec.xp_mode = 3;
  rec.xp_node = src;
  (void)yfw_strncpy_s(frame.name(), rec.xp_namespace, sizeof rec.xp_namespace, kOcNiNs, sizeof rec.xp_namespace);
  for (const auto &r : reads) {
    (void)yfw_strncpy_s(frame.name(), rec.xp_path, sizeof rec.xp_path, r.path, sizeof rec.xp_path);
    // A text that cannot be handed out (too long) is not absent: taken for absent, the interface would vanish.
    status_code st = yfw_map_tree_xpath_operations(ctx, &rec);
    if (st && st != YFW_ERR_NOT_FOUND) return refuse_interface_detail(frame);
    if (rec.xp_result_text[0]) (void)yfw_strncpy_s(frame.name(), r.text, kIfTextSize, rec.xp_result_text, kIfTextSize);
    rec.xp_result_text[0] = '\0';
  }
  const char *vrf = instance_vrf_name(ctx);
  if (!id[0]) return 0;
  const char *const texts[] = {id, interface, subinterface, text(interface_id(ctx))};
  for (const char *t : texts)
    if (status_code st = refuse_unusable_interface(frame, t)) return st;
  if (!ymap_oc_ni_validate_interface_subinterface(id, interface, subinterface)) return refuse_interface_detail(frame);

  MembershipEdit edit = membership_edit(ctx, dst, id);
  if (edit.entry && !edit.removes && !equals(edit.vrf, vrf)) {
    char why[2 * kNameSize + 64] = {};
    std::snprintf(why, sizeof why, "can not be placed in two network-instances (VRFs %s and %s)", text(edit.vrf),
                  text(vrf));
    return refuse_interface(frame, id, why);
  }
  // The entry this request holds for the interface already takes the placement.
  if (edit.entry)
    (void)yfw_map_update_ctx_current_list_ptr(ctx, edit.entry);
  else
    (void)add(ctx, dst, kIfConfig, kIfmgrNs, nullptr, nullptr, Entry::make_new);
  (void)add(ctx, dst, kIfConfigVrf, kInfraNs, vrf, src, Entry::reuse, YFW_ADD_AUGMENT);
  (void)add(ctx, dst, kIfConfigName, kIfmgrNs, id, src);
  return add(ctx, dst, kIfConfigActive, kIfmgrNs, "act", src);
}

// The read of an interface entry: asked for only while some interface is in a VRF.
status_code ask_interface(Frame &frame, yfw_datatree *dst) {
  yfw_map_ctx *ctx = frame.ctx();
  if (!ymap_oc_ni_sysdb_vrf_exists()) return 0;
  const char *vrf = instance_vrf_name(ctx);
  const char *id = interface_id(ctx);
  status_code st = 0;
  if (config_wanted(ctx)) {
    (void)add(ctx, dst, kIfConfig, kIfmgrNs, nullptr, nullptr, Entry::make_new);
    (void)add(ctx, dst, kIfConfigName, kIfmgrNs, id, nullptr, Entry::make_new);
    (void)add(ctx, dst, kIfConfigActive, kIfmgrNs, "act", nullptr, Entry::make_new);
    st = add(ctx, dst, kIfConfigVrf, kInfraNs, vrf, nullptr, Entry::reuse, YFW_ADD_AUGMENT);
  }
  if (wants_state(ctx)) {
    char entry_id[IFNAME_SVC_SIZE] = {};
    convert_ifname_ifentry(entry_id, id);
    (void)add(ctx, dst, "/ocni-ni-intfbase/network-instances/network-instance", kIntfOperNs, nullptr, nullptr,
              Entry::make_new);
    (void)add(ctx, dst, "/ocni-ni-intfbase/network-instances/network-instance/name", kIntfOperNs, vrf, nullptr);
    (void)add(ctx, dst, "/ocni-ni-intfbase/network-instances/network-instance/interfaces/interface", kIntfOperNs,
              nullptr, nullptr, Entry::make_new);
    // Without an id the read asks for every interface, not for one named "".
    st = add(ctx, dst, "/ocni-ni-intfbase/network-instances/network-instance/interfaces/interface/id", kIntfOperNs,
             id ? entry_id : nullptr, nullptr);
  }
  return st;
}

}  // namespace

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

namespace {

// A config leaf of an interface is deleted with its config or its entry, or
// replaced; never alone.
bool deletes_alone(yfw_map_ctx *ctx, yfw_datatree *src) {
  return is_edit(ctx) && yfw_map_is_request_delete(src) && !ctx->request->is_op_replace &&
         !yfw_map_is_request_delete(yfw_map_get_node(ctx, kNiInterfacePath, "config"));
}

}  // namespace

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

namespace {

// The default instance's policies and route targets are the default VRF's
// own: a read shows them, an edit cannot change them.  Refused with the
// argument error's status and a user text that says why.
status_code default_refused(Frame &frame) {
  OCNI_TRC(frame, "Default vrf is not supported");
  return OCNI_ARGUMENT_ERROR_SAYING(frame, "%s", kDefaultPolicies);
}

// Policies and route targets live in the VRF's address families: set on an
// instance that has none after this request, they would be lost.
status_code refuse_without_family(Frame &frame, const yfw_datatree *src, const char *vrf) {
  char refusal[kTraceLineSize] = {};
  std::snprintf(refusal, sizeof refusal,
                "Invalid request : %s has no address family to hold it: network-instance %s enables none",
                text(src->name), text(vrf));
  return OCNI_REFUSE(frame, kTagMap, refusal);
}

// How many values the request sets (not deletes) for one leaf-list of the
// instance's apply-policy/config.
unsigned policy_values_set(yfw_map_ctx *ctx, const char *leaf) {
  unsigned n = 0;
  each_child(yfw_map_get_node(ctx, kNiPath, "inter-instance-policies"), "apply-policy", [&](const yfw_datatree *a) {
    each_child(a, "config", [&](const yfw_datatree *c) {
      each_child(c, leaf, [&](const yfw_datatree *v) {
        if (has_value(v) && !yfw_map_is_request_delete(v)) ++n;
      });
    });
  });
  return n;
}

// Import and export route policies.  The router keeps one policy per address
// family of the VRF, so every address family in the store gets the edit.
status_code inter_inst_policy(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *name, Direction d) {
  OCNI_FRAME(frame, ctx, name);
  const int import = import_flag(d);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  const char *vrf = instance_name(ctx);
  const char *policy = (src->flags & YFW_DT_VALUE_SET) ? src->value : nullptr;
  // Also an instance without a name: from here on there is one.
  if (yfw_map_oc_is_default_vrf(ctx)) return default_refused(frame);

  // The status that ended the list, 0 without an address family.
  auto to_afs = [&](bool unicast_only, const char *value) {
    ListWalk w = each_af(vrf, [&](const char *key) {
      if (!unicast_only || oc_rsi_is_safi_multicast(vrf, key))
        (void)oc_rsi_vrf_qel_prepare_xpath_route_policy(ctx, src, dst, key, vrf, value, import);
    });
    return w.any ? w.end : 0;
  };

  if (is_read(ctx)) {
    // Shown only while the address families agree; otherwise neither wins.
    if (!qel_rsi_vrf_show_import_export_cfg(ctx, vrf, import) || !config_wanted(ctx)) return 0;
    return to_afs(true, nullptr);
  }
  if (yfw_map_is_request_delete(src)) {
    if (!ymap_oc_ni_check_vrf_in_rsi(vrf)) {
      return OCNI_ARGUMENT_ERROR(frame, "VRF [%s] is not configured", vrf);
    }
    // A family holds one policy: the one this request sets takes its place,
    // and the delete of the old one must not empty it again.
    if (policy && policy_values_set(ctx, src->name) > 0) {
      OCNI_TRC(frame, "Policy [%s] gives way to the one this request sets", policy);
      return 0;
    }
    return to_afs(false, policy);
  }
  // A chain of policies cannot be kept: writing each in turn would keep the
  // last one only and report success.
  if (policy_values_set(ctx, src->name) > 1) {
    char refusal[kTraceLineSize] = {};
    std::snprintf(refusal, sizeof refusal, "Invalid request : only one %s is supported per network-instance",
                  text(src->name));
    return OCNI_REFUSE(frame, kTagMap, refusal);
  }
  // A replace of the policy must not replace the whole native address family.
  if (src->operation == YFW_OP_REPLACE) set_operation(src, YFW_OP_MERGE);
  if (policy && !has_family_to_hold(ctx, vrf)) return refuse_without_family(frame, src, vrf);
  // A VRF created by this request gets its policies with its address families.
  if (!ymap_oc_ni_check_vrf_in_rsi(vrf)) return 0;
  return to_afs(false, policy);
}

}  // namespace

// /network-instances/network-instance/inter-instance-policies/apply-policy/config/import-policy
OCNI_EXPORT status_code oc_bgp_inter_inst_import_policy(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return inter_inst_policy(ctx, src, dst, __func__, Direction::import_side);
}

// /network-instances/network-instance/inter-instance-policies/apply-policy/config/export-policy
OCNI_EXPORT status_code oc_bgp_inter_inst_export_policy(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return inter_inst_policy(ctx, src, dst, __func__, Direction::export_side);
}

namespace {

// Parses a copy of the node's route-target text, leaving the request's value whole.
status_code parse_value(Frame &frame, const yfw_datatree *src, rt_fields *fields, rt_texts *texts) {
  yfw_map_ctx *ctx = frame.ctx();
  char copy[kRtTextSize] = {};
  int n = std::snprintf(copy, sizeof copy, "%s", src->value);
  status_code st = 0;
  if (n < 0 || static_cast<size_t>(n) >= sizeof copy) {
    // A cut text would be another route target.
    OCNI_TRC(frame, "ERR: Route-target text longer than %d characters", static_cast<int>(kRtTextSize) - 1);
    st = argument_error(ctx);
  } else {
    st = parse_route_target(ctx, copy, fields, texts);
  }
  if (!st) return 0;
  OCNI_TRC(frame, "ERR: Global RT extraction failed!!");
  // The parse marked the node failed already.
  if (n < 0 || static_cast<size_t>(n) >= sizeof copy)
    tell_user(frame, "Invalid request : a route target of %d characters or more is refused",
              static_cast<int>(kRtTextSize));
  else
    tell_user(frame, "Invalid request : route target \"%s\" is none of %s", src->value, kRtForms);
  return st;
}

// Every route target of one list in one family goes: the entry of each
// type, with only its type key.
void add_whole_target_list(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *key, Direction d) {
  for (rt_type type : {RT_TYPE_AS, RT_TYPE_IPV4_ADDRESS, RT_TYPE_FOUR_BYTE_AS}) {
    char type_name[sizeof(rt_texts{}.type_name)] = {};
    oc_to_qel_rt_type_convert(type, type_name, sizeof type_name);
    (void)oc_rsi_vrf_qel_prepare_xpath_route_target(ctx, src, dst, key, import_flag(d), type, type_name, "", "", "", "",
                                                    "", 1, 0);
  }
}

// Import and export route targets, written into every address family of the
// VRF that the store holds.  They differ in the native list and in two
// points of a delete: only import turns the edit into a remove, and the
// missing VRF is a trace line for import and an error line for export.
status_code inter_inst_target(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *name, Direction d) {
  OCNI_FRAME(frame, ctx, name);
  const int import = import_flag(d);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  rt_fields fields = {};
  rt_texts texts = {};
  const char *vrf = instance_name(ctx);
  // Also an instance without a name: from here on there is one.
  if (yfw_map_oc_is_default_vrf(ctx)) return default_refused(frame);

  auto add_to = [&](const char *key, rt_type type, const char *type_name, int list_entry_only) {
    return oc_rsi_vrf_qel_prepare_xpath_route_target(ctx, src, dst, key, import, type, type_name, texts.as_xx, texts.as,
                                                     texts.address, texts.address_index, texts.as_index,
                                                     list_entry_only, 0);
  };

  if (is_read(ctx)) {
    status_code result = 0;
    ListWalk w = each_af(vrf, [&](const char *key) {
      if (oc_rsi_is_safi_multicast(vrf, key)) result = add_to(key, RT_TYPE_AS, "", 0);
    });
    return w.any ? result : w.first;
  }

  if (yfw_map_is_request_delete(src)) {
    bool single = has_value(src);
    if (single) {
      status_code st = parse_value(frame, src, &fields, &texts);
      if (st) return st;
    }
    if (d == Direction::import_side) set_operation(src, YFW_OP_REMOVE);
    if (!ymap_oc_ni_check_vrf_in_rsi(vrf)) {
      if (d == Direction::import_side)
        OCNI_TRC(frame, "VRF [%s] is not configured", vrf);
      else
        OCNI_ERR(frame, "VRF [%s] is not configured", vrf);
      return OCNI_ARGUMENT_ERROR_SAYING(frame, "Invalid request : VRF [%s] is not configured", text(vrf));
    }
    (void)each_af(vrf, [&](const char *key) {
      if (single) {
        (void)add_to(key, fields.type, texts.type_name, 0);
        return;
      }
      // Without a value every route target of the list goes.
      add_whole_target_list(ctx, src, dst, key, d);
    });
    return 0;
  }

  // A replace of one route target must not replace the native entry of its type.
  if (src->operation == YFW_OP_REPLACE) set_operation(src, YFW_OP_MERGE);
  if (!has_value(src)) return 0;
  status_code st = parse_value(frame, src, &fields, &texts);
  if (st) return st;
  if (!has_family_to_hold(ctx, vrf)) return refuse_without_family(frame, src, vrf);
  // A VRF created by this request gets its route targets with its address families.
  if (!ymap_oc_ni_check_vrf_in_rsi(vrf)) {
    OCNI_TRC(frame, "VRF [%s] is not configured", vrf);
    return 0;
  }
  return each_af(vrf, [&](const char *key) { (void)add_to(key, fields.type, texts.type_name, 0); }).first;
}

}  // namespace

// /network-instances/network-instance/inter-instance-policies/import-export-policy/config/import-route-target
OCNI_EXPORT status_code oc_bgp_inter_inst_import_target(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return inter_inst_target(ctx, src, dst, __func__, Direction::import_side);
}

// /network-instances/network-instance/inter-instance-policies/import-export-policy/config/export-route-target
OCNI_EXPORT status_code oc_bgp_inter_inst_export_target(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst) {
  return inter_inst_target(ctx, src, dst, __func__, Direction::export_side);
}

namespace {

// What a container of the inter-instance policies holds below it.
enum Holds : unsigned { kPolicies = 1, kTargets = 2 };

// A container of the inter-instance policies deleted (or removed) whole:
// every policy and route target below it that the VRF's address families
// hold goes, and none that they lack fails the request.  Nodes given below
// the container would be deleted twice over, one by one and with it.
status_code inter_inst_container(yfw_map_ctx *ctx, yfw_datatree *src, uint32_t has_subtrees, yfw_datatree *dst,
                                 const char *name, unsigned holds) {
  OCNI_FRAME(frame, ctx, name);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  if (is_read(ctx) || !deletes_itself(src)) return 0;
  if (has_subtrees) {
    char refusal[kTraceLineSize] = {};
    std::snprintf(refusal, sizeof refusal,
                  "Invalid request : %s is deleted whole: give it without the nodes below it, or delete those alone",
                  text(src->name));
    return OCNI_REFUSE(frame, kTagMap, refusal);
  }
  const char *vrf = instance_name(ctx);
  if (yfw_map_oc_is_default_vrf(ctx)) return default_refused(frame);
  if (!ymap_oc_ni_check_vrf_in_rsi(vrf)) {
    if (src->operation == YFW_OP_REMOVE) return 0;
    return OCNI_ARGUMENT_ERROR(frame, "VRF [%s] is not configured", vrf);
  }
  // Each native node goes if it is there: a family may hold one policy and not the other.
  set_operation(src, YFW_OP_REMOVE);
  (void)each_af(vrf, [&](const char *key) {
    for (Direction d : {Direction::import_side, Direction::export_side}) {
      if (holds & kPolicies)
        (void)oc_rsi_vrf_qel_prepare_xpath_route_policy(ctx, src, dst, key, vrf, nullptr, import_flag(d));
      if (holds & kTargets) add_whole_target_list(ctx, src, dst, key, d);
    }
  });
  return 0;
}

}  // namespace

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
