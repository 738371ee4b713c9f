// An instance's interfaces: the edits and reads of an interface entry, its
// ids and texts checked, and the VRF they are placed in.
#include "ocni_interfaces.hpp"

#include <cstdio>
#include <cstring>

#include "ifname_svc.h"
#include "ocni_membership.hpp"
#include "ocni_names.hpp"
#include "ocni_request.hpp"
#include "ocni_sibling.h"
#include "ymap_ocni_nibase.h"

namespace ocni {

namespace {

constexpr const char *kIfConfig = "/interface-configurations/interface-configuration";
constexpr const char *kIfConfigVrf = "/interface-configurations/interface-configuration/vrf";
constexpr const char *kIfConfigName = "/interface-configurations/interface-configuration/interface-name";
constexpr const char *kIfConfigActive = "/interface-configurations/interface-configuration/active";

constexpr const char *kControlInterface = "Invalid request : interface detail can not hold control characters";
constexpr const char *kInvalidInterface = "Invalid interface detail was provided";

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

}  // namespace

const char *instance_vrf_name(yfw_map_ctx *ctx) { return native_vrf_name(ymap_oc_ni_get_vrf_name(ctx)); }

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

bool deletes_alone(yfw_map_ctx *ctx, yfw_datatree *src) {
  return is_edit(ctx) && yfw_map_is_request_delete(src) && !ctx->request->is_op_replace &&
         !yfw_map_is_request_delete(yfw_map_get_node(ctx, kNiInterfacePath, "config"));
}

}  // namespace ocni
