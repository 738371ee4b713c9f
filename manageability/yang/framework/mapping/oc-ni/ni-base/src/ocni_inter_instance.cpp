// The inter-instance policies of an instance: its import and export route
// policies and route targets, written into every address family of its VRF,
// and the containers that hold them deleted whole.
#include "ocni_inter_instance.hpp"

#include <cstdio>

#include "ocni_af_entries.hpp"
#include "ocni_frame.hpp"
#include "ocni_names.hpp"
#include "ocni_route_target.hpp"
#include "ocni_sibling.h"
#include "ocni_store.hpp"
#include "ymap_ocni_nibase.h"

namespace ocni {

namespace {

constexpr const char *kDefaultPolicies =
    "Invalid request : the policies and route targets of the default network-instance can not be changed: an edit "
    "gives them as they read, and a replace does not leave them out";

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

}  // namespace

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

}  // namespace ocni
