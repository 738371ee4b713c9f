// The native address-family entries of a VRF, and the policies and route
// targets written into them.
#include "ocni_af_entries.hpp"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "ocni_frame.hpp"
#include "ocni_names.hpp"
#include "ocni_request.hpp"
#include "ocni_route_target.hpp"
#include "ocni_store.hpp"
#include "ymap_ocni_nibase.h"

using namespace ocni;

// Sets a flag when the request deletes that family from the enabled ones;
// never clears one.
OCNI_EXPORT void qel_vrf_af_check_afi_deleted(yfw_map_ctx *ctx, int *v4_deleted, int *v6_deleted) {
  const yfw_datatree *config = yfw_map_get_node(ctx, kNiPath, "config");
  if (!config || !config->child_count) return;
  for (uint32_t i = 0; i < config->child_count; ++i) {
    const yfw_datatree *c = config->children[i];
    if (!c->name || !yfw_map_do_these_match(c->name, "enabled-address-families") || !yfw_map_is_request_delete(c))
      continue;
    if (v4_deleted && yfw_map_do_these_match(c->value, "IPV4")) *v4_deleted = 1;
    if (v6_deleted && yfw_map_do_these_match(c->value, "IPV6")) *v6_deleted = 1;
  }
}

bool ocni::has_family_to_hold(yfw_map_ctx *ctx, const char *vrf) {
  bool enables = false, deletes_all = false;
  each_child(yfw_map_get_node(ctx, kNiPath, "config"), "enabled-address-families", [&](const yfw_datatree *f) {
    if (!yfw_map_is_request_delete(f))
      enables = enables || has_value(f);
    else if (!has_value(f))
      deletes_all = true;
  });
  if (enables) return true;
  if (deletes_all || !vrf || !ymap_oc_ni_check_vrf_in_rsi(vrf)) return false;
  int v4 = 0, v6 = 0;
  qel_vrf_af_check_afi_deleted(ctx, &v4, &v6);
  bool held = false;
  (void)each_af(vrf, [&](const char *key) {
    if (is_named_af(key) && !(is_qel_vrf_afname_v4(key) ? v4 : v6)) held = true;
  });
  return held;
}

namespace {

// Adds the native address-family entry of a store key.  False when the key
// names no family the plug-in maps, or the edit deletes that family from the
// enabled ones: nothing is added for it then.
// A delete leaves the entry without operation; only the node added after it
// carries the delete.
bool add_af_entry(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *key, status_code *status) {
  *status = 0;
  // Built for a family the native model does not know, the entry would lack
  // its keys and spoil the whole request; the other families still go.
  if (!is_named_af(key)) {
    OCNI_TRACER(site, ctx, __func__);
    OCNI_TRC(site, "Address family [%s] of the store has no native name: skipped", text(key));
    return false;
  }
  char af[kAfNameSize] = {};
  // A cut key would name another address family.
  int n = std::snprintf(af, sizeof af, "%s", text(key));
  if (n < 0 || static_cast<size_t>(n) >= sizeof af) return false;
  ymap_convert_af_from_sysdb_2_QEL(af);
  const char *saf = nullptr;
  if (char *dash = std::strchr(af, '-')) {
    *dash = '\0';
    saf = dash + 1;
    if (char *more = std::strchr(dash + 1, '-')) *more = '\0';
  }
  if (is_edit(ctx)) {
    int v4 = 0, v6 = 0;
    qel_vrf_af_check_afi_deleted(ctx, &v4, &v6);
    if (is_qel_vrf_afname_v4(key) ? v4 : v6) return false;
  }
  // The store holds the family: it is merged, and a create (as a delete)
  // is the node's added after it, which would otherwise fail on the family.
  yfw_datatree *op = yfw_map_is_request_delete(src) || src->operation == YFW_OP_CREATE ? nullptr : src;
  struct Row {
    const char *path, *value;
    Entry new_entry;
  };
  const Row rows[] = {{"/vrfs/vrf/afs/af/", nullptr, Entry::make_new},
                      {"/vrfs/vrf/afs/af/af-name", af, Entry::reuse},
                      {"/vrfs/vrf/afs/af/saf-name", saf, Entry::reuse},
                      {"/vrfs/vrf/afs/af/topology-name", "default", Entry::reuse}};
  for (const Row &r : rows) *status = add(ctx, dst, r.path, kInfraNs, r.value, op, r.new_entry);
  return true;
}

}  // namespace

OCNI_EXPORT status_code oc_rsi_vrf_qel_prepare_xpath_route_policy(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                  yfw_datatree *dst, const char *key, const char *vrf,
                                                                  const char *policy, int import) {
  (void)vrf;
  if (!src || !dst) return YMAP_ERR_INVALID_ARGS;
  status_code st = 0;
  if (!add_af_entry(ctx, src, dst, key, &st)) return 0;
  const char *value = is_edit(ctx) && !yfw_map_is_request_delete(src) ? policy : nullptr;
  const char *path = import ? "/vrfs/vrf/afs/af/bgp/import-route-policy" : "/vrfs/vrf/afs/af/bgp/export-route-policy";
  // A created policy fails where the family holds one: it does not overwrite it.
  yfw_datatree *op = !value || src->operation == YFW_OP_CREATE ? src : nullptr;
  return add(ctx, dst, path, kBgpNs, value, op, Entry::reuse, YFW_ADD_AUGMENT);
}

namespace {

// Adds a node of the import or export route-target entry; suffix "" is the entry.
status_code add_rt(yfw_map_ctx *ctx, yfw_datatree *dst, int import, const char *suffix, const char *value,
                   yfw_datatree *op_node, Entry new_entry) {
  char path[kXpathSize] = {};
  std::snprintf(path, sizeof path, "/vrfs/vrf/afs/af/bgp/%s/route-targets/route-target%s",
                import ? "import-route-targets" : "export-route-targets", suffix);
  return add(ctx, dst, path, kBgpNs, value, op_node, new_entry, YFW_ADD_AUGMENT);
}

}  // namespace

// The route-target entry of a type holds every route target of that type; it
// is merged whatever the edit, and only its child entry takes the edit.
OCNI_EXPORT status_code oc_rsi_vrf_qel_prepare_xpath_route_target(
    yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *key, int import, rt_type type,
    const char *type_name, const char *as_xx, const char *as, const char *address, const char *address_index,
    const char *as_index, int list_entry_only, int af_entry_present) {
  if (!src || !dst) return YMAP_ERR_INVALID_ARGS;
  status_code result = 0;
  if (!af_entry_present && !add_af_entry(ctx, src, dst, key, &result)) return 0;
  if (is_read(ctx)) return add_rt(ctx, dst, import, "", nullptr, src, Entry::reuse);
  if (list_entry_only) {
    (void)add_rt(ctx, dst, import, "", nullptr, src, Entry::make_new);
    (void)add_rt(ctx, dst, import, "/type", type_name, src, Entry::reuse);
    return result;
  }
  struct Leaf {
    const char *suffix, *value;
    bool keeps_delete;  // the leaf takes the edit also on a delete
  };
  const Leaf as_leaves[] = {{"/as-or-four-byte-as/as-xx", as_xx, false},
                            {"/as-or-four-byte-as/as", as, false},
                            {"/as-or-four-byte-as/as-index", as_index, false},
                            {"/as-or-four-byte-as/stitching-rt", "0", false}};
  const Leaf ipv4_leaves[] = {{"/ipv4-address/address", address, true},
                              {"/ipv4-address/address-index", address_index, false},
                              {"/ipv4-address/stitching-rt", "0", false}};
  struct Child {
    const char *entry;
    const Leaf *leaves;
    size_t count;
  };
  const Child as_child = {"/as-or-four-byte-as", as_leaves, std::size(as_leaves)};
  const Child ipv4_child = {"/ipv4-address", ipv4_leaves, std::size(ipv4_leaves)};
  const Child *child = type == RT_TYPE_AS || type == RT_TYPE_FOUR_BYTE_AS ? &as_child
                       : type == RT_TYPE_IPV4_ADDRESS                     ? &ipv4_child
                                                                          : nullptr;
  if (!child) {
    OCNI_TRACER(frame, ctx, __func__);  // inside the caller's frame: no Start, no End
    OCNI_TRC(frame, "ERR: Invalid Route-Target type");
    return result;
  }

  // The source's own operation comes back afterwards, inherited or not, so
  // that a delete it inherits still reaches the child entry.
  {
    OperationGuard keep(src);
    set_operation(src, YFW_OP_MERGE);
    (void)add_rt(ctx, dst, import, "", nullptr, src, Entry::make_new);
    (void)add_rt(ctx, dst, import, "/type", type_name, src, Entry::reuse);
  }

  (void)add_rt(ctx, dst, import, child->entry, nullptr, src, Entry::make_new);
  bool deleting = yfw_map_is_request_delete(src);
  for (size_t i = 0; i < child->count; ++i) {
    const Leaf &l = child->leaves[i];
    (void)add_rt(ctx, dst, import, l.suffix, l.value, deleting && !l.keeps_delete ? nullptr : src, Entry::reuse);
  }
  return result;
}

OCNI_EXPORT status_code oc_rsi_vrf_qel_extract_rt_prepare_xpath_route_target(
    yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, char (*texts)[RT_TEXT_SIZE], int32_t count, const char *af,
    int import, int list_entry_only, int af_entry_present) {
  rt_fields fields = {};
  if (count < 1 || !texts) return 0;
  status_code st = 0;
  for (int32_t i = 0; i < count; ++i) {
    rt_texts t = {};
    // A slot without its terminator is refused rather than read past its end.
    bool terminated = strnlen(texts[i], RT_TEXT_SIZE) < RT_TEXT_SIZE;
    // The parse cuts its text into fields: the refusal quotes a copy.
    char given[RT_TEXT_SIZE] = {};
    if (terminated) std::memcpy(given, texts[i], RT_TEXT_SIZE);
    st = terminated ? parse_route_target(ctx, texts[i], &fields, &t) : argument_error(ctx);
    if (st) {
      OCNI_TRACER(frame, ctx, __func__);  // inside the caller's frame: no Start, no End
      OCNI_TRC(frame, "ERR: Global RT extraction failed!!");
      tell_user(frame, "Invalid request : route target \"%s\" is none of %s", given, kRtForms);
      return st;
    }
    st = oc_rsi_vrf_qel_prepare_xpath_route_target(ctx, src, dst, af, import, fields.type, t.type_name, t.as_xx, t.as,
                                                   t.address, t.address_index, t.as_index, list_entry_only,
                                                   af_entry_present);
  }
  return st;
}
