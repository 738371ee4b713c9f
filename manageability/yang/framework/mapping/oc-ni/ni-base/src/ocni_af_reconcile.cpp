#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "num_svc.h"
#include "ocni_frame.hpp"
#include "ocni_names.hpp"
#include "ocni_request.hpp"
#include "ocni_route_target.hpp"
#include "ocni_store.hpp"
#include "sysdb.h"
#include "ymap_ocni_nibase.h"

using namespace ocni;

// Address-family reconciliation: an address family that an edit enables is
// not in the store yet, so the policy and route-target callbacks, which
// write into the families the store lists, miss it.  It gets the instance's
// policies and route targets here, from the edit and from the other family.

namespace {

constexpr const char *kImportPolicyLeaf = "/vrfs/vrf/afs/af/bgp/import-route-policy";
constexpr const char *kExportPolicyLeaf = "/vrfs/vrf/afs/af/bgp/export-route-policy";

// The store key of the family being enabled.
const char *enabled_key(Family f) { return f == Family::ipv4 ? "0x1/" : "0x2/"; }

// A key of the other family, from which the new one copies: IPv4 for a new
// IPv6, any key but IPv4 for a new IPv4.
bool is_other_family(Family f, const char *key) {
  return f == Family::ipv4 ? !is_qel_vrf_afname_v4(key) : is_qel_vrf_afname_v4(key) != 0;
}

const yfw_datatree *inter_instance_policies(yfw_map_ctx *ctx) {
  return yfw_map_get_node(ctx, kNiPath, "inter-instance-policies");
}

bool named(const yfw_datatree *node, const char *name) { return node && yfw_map_do_these_match(node->name, name); }

// What the edit says about the policy of one direction.
struct PolicyEdit {
  const char *leaf;    // in apply-policy/config
  const char *native;  // in the native address-family entry
  Direction direction;
  const char *value = nullptr;
  bool removed = false;
};

void scan_policies(yfw_map_ctx *ctx, PolicyEdit (&edits)[2]) {
  auto remove_all = [&] {
    for (PolicyEdit &e : edits) e.removed = true;
  };
  const yfw_datatree *policies = inter_instance_policies(ctx);
  if (!policies) return;
  if (yfw_map_is_request_delete(policies)) return remove_all();
  for (uint32_t i = 0; i < policies->child_count; ++i) {
    const yfw_datatree *apply = policies->children[i];
    if (!named(apply, "apply-policy")) continue;
    if (yfw_map_is_request_delete(apply)) return remove_all();
    for (uint32_t j = 0; j < apply->child_count; ++j) {
      const yfw_datatree *config = apply->children[j];
      if (!named(config, "config")) continue;
      if (yfw_map_is_request_delete(config)) {
        remove_all();
        break;
      }
      for (uint32_t k = 0; k < config->child_count; ++k) {
        const yfw_datatree *leaf = config->children[k];
        for (PolicyEdit &e : edits) {
          if (!named(leaf, e.leaf)) continue;
          // A value wins over a removal in either order: the request that
          // deletes the old policy and sets a new one gives the new family the new one.
          if (yfw_map_is_request_delete(leaf))
            e.removed = true;
          else if (has_value(leaf))
            e.value = leaf->value;
        }
      }
    }
  }
}

// The route-target texts of one kind of change of one list.
struct RtTable {
  char texts[RT_LIST_LIMIT][RT_TEXT_SIZE];
  int32_t count;
};

// What the edit does to the route targets of one direction.
struct RtEdit {
  const char *leaf;  // in import-export-policy/config
  Direction direction;
  const char *too_many_additions, *too_many_deletions;
  RtTable additions{}, deletions{};
  // The whole leaf-list is deleted: the other family's route targets of this
  // direction would come back on the new family if they were copied.
  bool list_deleted = false;
};

struct RtScan {
  bool replaced = false, deleted = false;
  RtEdit edits[2] = {{"import-route-target", Direction::import_side, "import route-targets more than 128",
                      "import delete route-targets more than 128"},
                     {"export-route-target", Direction::export_side, "export route-targets more than 128",
                      "export delete route-targets more than 128"}};
};

status_code too_many(Frame &frame, const char *line) {
  OCNI_ERR(frame, "%s", line);
  yfw_oc_error_path(frame.ctx());
  return YMAP_ERR_LIMIT_EXCEEDED;
}

// Records one route-target entry of the edit.  The limits hold for every
// entry met, whatever its own kind, before anything is added.
status_code record_target(Frame &frame, RtEdit &edit, const yfw_datatree *entry) {
  if (edit.additions.count == RT_LIST_LIMIT) return too_many(frame, edit.too_many_additions);
  if (edit.deletions.count == RT_LIST_LIMIT) return too_many(frame, edit.too_many_deletions);
  RtTable &table = yfw_map_is_request_delete(entry) ? edit.deletions : edit.additions;
  char *slot = table.texts[table.count];
  int n = std::snprintf(slot, RT_TEXT_SIZE, "%s", entry->value);
  if (n < 0 || n >= RT_TEXT_SIZE) {
    // No route target is that long; a cut text would be another one.
    std::memset(slot, 0, RT_TEXT_SIZE);
    OCNI_TRC(frame, "ERR: Route-target text longer than %d characters", RT_TEXT_SIZE - 1);
    OCNI_TRC(frame, "ERR: Global RT extraction failed!!");
    return OCNI_ARGUMENT_ERROR_SAYING(frame, "Invalid request : a route target of %d characters or more is refused",
                                      RT_TEXT_SIZE);
  }
  ++table.count;
  return 0;
}

status_code scan_targets(Frame &frame, RtScan *scan) {
  const yfw_datatree *policies = inter_instance_policies(frame.ctx());
  if (!policies) return 0;
  if (yfw_map_is_request_delete(policies)) {
    scan->deleted = true;
    return 0;
  }
  scan->replaced = yfw_map_is_request_replace(policies) != 0;
  for (uint32_t i = 0; i < policies->child_count; ++i) {
    const yfw_datatree *policy = policies->children[i];
    if (!named(policy, "import-export-policy")) continue;
    if (yfw_map_is_request_delete(policy)) {
      scan->deleted = true;
      return 0;
    }
    if (yfw_map_is_request_replace(policy)) scan->replaced = true;
    for (uint32_t j = 0; j < policy->child_count; ++j) {
      const yfw_datatree *config = policy->children[j];
      if (!named(config, "config")) continue;
      if (yfw_map_is_request_delete(config)) {
        scan->deleted = true;
        break;
      }
      if (yfw_map_is_request_replace(config)) scan->replaced = true;
      for (uint32_t k = 0; k < config->child_count; ++k) {
        const yfw_datatree *entry = config->children[k];
        for (RtEdit &e : scan->edits) {
          if (!named(entry, e.leaf)) continue;
          if (has_value(entry)) {
            if (status_code st = record_target(frame, e, entry)) return st;
          } else if (yfw_map_is_request_delete(entry)) {
            e.list_deleted = true;
          }
        }
      }
    }
  }
  return 0;
}

// A store entry name that spells a number in C notation with its "/"
// ("0xfde8/" is 65000); anything else, or a number past 32 bits, is none.
bool store_number(const char *name, uint32_t *value) {
  if (!name || *name < '0' || *name > '9') return false;
  errno = 0;
  char *end = nullptr;
  unsigned long long v = std::strtoull(name, &end, 0);
  if (errno || v > UINT32_MAX) return false;
  if (*end == '/') ++end;
  if (*end) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// A path below a store directory; false when it does not fit (a cut path
// lists another directory).
bool below(char (&path)[kRtPathSize], const char *dir, const char *name, const char *suffix) {
  int n = std::snprintf(path, sizeof path, "%s%s%s", dir, name, suffix);
  return n >= 0 && static_cast<size_t>(n) < sizeof path;
}

bool list_dir(const char *path, NameList *list) {
  uint32_t count = 0xFFFFFFFFu;
  (void)sysdb_list(infra_rsi_gl_sysdb_connid, path, "", &count, list->slot(), 0);
  return list->get() != nullptr;
}

// One walk of the store's route-target tree of a family and direction.
class Replication {
 public:
  Replication(Frame &tracer, yfw_datatree *src, yfw_datatree *dst, int import)
      : tracer_(tracer), src_(src), dst_(dst), import_(import) {}

  void run(const char *dir) {
    NameList types;
    if (!list_dir(dir, &types)) {
      OCNI_TRC(tracer_, "rt_list is empty item_path[%s]", dir);
      return;
    }
    (void)walk(types.get(), [&](const char *type) {
      uint32_t code = 0;
      if (stopped_) return;
      if (!store_number(type, &code)) return skip(type, dir);
      if (code >= std::size(RT_TYPE_NAMES)) {
        OCNI_TRC(tracer_, "ERR: Invalid Route-Target type");
        return;
      }
      targets(dir, type, code);
    });
  }

 private:
  void skip(const char *name, const char *dir) {
    OCNI_TRC(tracer_, "ERR: Route-target store entry [%s] in [%s] skipped", name, dir);
  }

  // The route targets of one type entry: below its fixed levels one entry
  // per AS number (AS types) or address (IPv4), and below that one entry per
  // assigned number.
  void targets(const char *dir, const char *type, uint32_t code) {
    const bool ipv4 = code == RT_TYPE_IPV4_ADDRESS;
    char type_path[kRtPathSize] = {};
    NameList entries;
    if (!below(type_path, dir, type, ipv4 ? "________/________/________/" : "0x0/")) return skip(type, dir);
    if (!list_dir(type_path, &entries)) return;
    (void)walk(entries.get(), [&](const char *entry) {
      if (stopped_) return;
      char address[kRtAddressTextSize] = {};
      char path[kRtPathSize] = {};
      uint32_t as = 0;
      bool readable = ipv4 ? address_text(entry, address) : store_number(entry, &as);
      if (!readable || !below(path, type_path, entry, "")) return skip(entry, type_path);
      NameList indexes;
      if (!list_dir(path, &indexes)) {
        if (ipv4)
          OCNI_ERR(tracer_, "ERR: Right portion of IPaddr type RT is missing");
        else
          OCNI_ERR(tracer_, "ERR: as_idx_val is null should not happen");
        stopped_ = true;
        return;
      }
      // The texts a type does not use stay empty (IPv4) or "0" (AS types).
      rt_texts t = {};
      oc_to_qel_rt_type_convert(code, t.type_name, sizeof t.type_name);
      if (!ipv4) {
        (void)decimal_text(0, t.as_xx, sizeof t.as_xx);
        (void)decimal_text(as, t.as, sizeof t.as);
        (void)decimal_text(0, t.address_index, sizeof t.address_index);
      }
      char *index_text = ipv4 ? t.address_index : t.as_index;
      (void)walk(indexes.get(), [&](const char *index_name) {
        uint32_t index = 0;
        if (!store_number(index_name, &index)) return skip(index_name, path);
        (void)decimal_text(index, index_text, sizeof t.as_index);
        (void)oc_rsi_vrf_qel_prepare_xpath_route_target(tracer_.ctx(), src_, dst_, nullptr, import_, code, t.type_name,
                                                        t.as_xx, t.as, address, t.address_index, t.as_index, 0, 1);
      });
    });
  }

  // The dotted text of an address entry (its hexadecimal form with a "/").
  static bool address_text(const char *entry, char (&address)[kRtAddressTextSize]) {
    size_t length = std::strlen(entry);
    if (length && entry[length - 1] == '/') --length;
    char hex[kRtAddressTextSize] = {};
    if (length == 0 || length >= sizeof hex) return false;
    (void)__strncpy_to_buf(hex, entry, length + 1);
    ip_addr_t record = {};
    if (hex_string2ip_addr(hex, &record) != 0) return false;
    int n = std::snprintf(address, sizeof address, "%s", ip_addr_string(&record));
    return n > 0 && static_cast<size_t>(n) < sizeof address;
  }

  Frame &tracer_;
  yfw_datatree *src_, *dst_;
  int import_;
  bool stopped_ = false;  // an entry without assigned numbers ends the walk
};

}  // namespace

// The store's route targets of one family and direction, copied into the
// native address-family entry being built.
OCNI_EXPORT void qel_rsi_af_replicate_import_export_cfg(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst,
                                                        const char *vrf, char *af, int import) {
  OCNI_TRACER(tracer, ctx, __func__);
  // Converted in a copy: a store key has no room for the native name.
  char family[kAfNameSize] = {};
  int n = std::snprintf(family, sizeof family, "%s", text(af));
  if (n < 0 || static_cast<size_t>(n) >= sizeof family) return;
  ymap_convert_af_from_sysdb_2_QEL(family);
  char *rest = nullptr;
  const char *part = strtok_r(family, "-", &rest);
  if (!part) return;
  char dir[kAfPathSize] = {};
  if (!af_store_path(dir, sizeof dir, import ? AfPath::import_rt : AfPath::export_rt, vrf,
                     equals(part, "ipv4") ? "0x1" : "0x2")) {
    OCNI_TRC(tracer, "rt_list is empty item_path[%s]", dir);
    return;
  }
  Replication(tracer, src, dst, import).run(dir);
}

// Policies: the edit's own values win, then its removals; otherwise the new
// family takes the other family's stored policy.
OCNI_EXPORT void qel_vrf_af_check_route_policy(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst,
                                               int32_t selector) {
  const Family enabled = family_of(selector);
  const char *vrf = instance_name(ctx);
  PolicyEdit edits[2] = {{"import-policy", kImportPolicyLeaf, Direction::import_side},
                         {"export-policy", kExportPolicyLeaf, Direction::export_side}};
  scan_policies(ctx, edits);
  auto write = [&](const PolicyEdit &e, const char *value) {
    (void)add(ctx, dst, e.native, kBgpNs, value, src, Entry::reuse, YFW_ADD_AUGMENT);
  };
  if (vrf && ymap_oc_ni_check_vrf_in_rsi(vrf)) {
    bool both_given = edits[0].value && edits[1].value;
    char policy[RT_POLICY_NAME_SIZE] = {};
    (void)each_af(vrf, [&](const char *key) {
      if (both_given || !is_other_family(enabled, key)) return;
      for (const PolicyEdit &e : edits) {
        if (e.value || e.removed) continue;
        if (qel_rsi_get_vrf_import_export_policy_name(nullptr, vrf, key, import_flag(e.direction), policy))
          write(e, policy);
      }
    });
  }
  for (const PolicyEdit &e : edits)
    if (e.value) write(e, e.value);
}

// Route targets: the other family's stored ones, then the edit's deletions,
// then its additions.
OCNI_EXPORT status_code qel_vrf_af_check_route_target(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst,
                                                      int32_t selector) {
  OCNI_FRAME(frame, ctx, __func__);
  const Family enabled = family_of(selector);
  const char *vrf = instance_name(ctx);
  RtScan scan;
  if (status_code st = scan_targets(frame, &scan)) return st;
  status_code status = 0;
  if (vrf && ymap_oc_ni_check_vrf_in_rsi(vrf)) {
    bool replicate = !scan.replaced && !scan.deleted;
    ListWalk w = each_af(vrf, [&](const char *key) {
      if (!replicate || status || !is_other_family(enabled, key)) return;
      for (const RtEdit &e : scan.edits) {
        if (e.list_deleted) continue;
        char family[kAfNameSize] = {};
        std::snprintf(family, sizeof family, "%s", key);
        qel_rsi_af_replicate_import_export_cfg(ctx, src, dst, vrf, family, import_flag(e.direction));
      }
      // The deletions take the copies out again.  They carry a remove: the new
      // family holds no route target of its own, and a deletion the other
      // family has no copy of would fail the whole edit as a delete.
      OperationGuard keep(src);
      if (src) set_operation(src, YFW_OP_REMOVE);
      for (const RtEdit &e : scan.edits) {
        if (!e.deletions.count || e.list_deleted) continue;
        char family[kAfNameSize] = {};
        std::snprintf(family, sizeof family, "%s", key);
        ymap_convert_af_from_sysdb_2_QEL(family);
        // The parse consumes its texts, and every other-family key needs them.
        RtTable deletions = e.deletions;
        status = oc_rsi_vrf_qel_extract_rt_prepare_xpath_route_target(ctx, src, dst, deletions.texts, deletions.count,
                                                                      family, import_flag(e.direction), 0, 1);
        if (status) return;
      }
    });
    if (status) return status;
    if (replicate) status = w.end;
  }
  for (RtEdit &e : scan.edits) {
    if (!e.additions.count) continue;
    status = oc_rsi_vrf_qel_extract_rt_prepare_xpath_route_target(ctx, src, dst, e.additions.texts, e.additions.count,
                                                                  nullptr, import_flag(e.direction), 0, 1);
    if (status) return status;
  }
  return status;
}

// An address family that the store holds with its unicast entry already is
// left alone; a new one gets policies first, then route targets.
OCNI_EXPORT status_code qel_vrf_af_check_inter_inst_policies(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst,
                                                             int32_t selector) {
  OCNI_FRAME(frame, ctx, __func__);
  if (!src || !dst) return OCNI_INVALID_ARGS(frame);
  // Without an instance name the list is empty: only the edit's own values are written.
  const char *vrf = instance_name(ctx);
  bool present = false;
  (void)each_af(vrf, [&](const char *key) {
    if (!present && equals(key, enabled_key(family_of(selector))) && oc_rsi_is_safi_multicast(vrf, key)) present = true;
  });
  if (present) return 0;
  qel_vrf_af_check_route_policy(ctx, src, dst, selector);
  return qel_vrf_af_check_route_target(ctx, src, dst, selector);
}
