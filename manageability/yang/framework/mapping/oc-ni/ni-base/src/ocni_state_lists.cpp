// The OpenConfig lists that state replies fill: an instance's entry and its
// interfaces' entries, found or made by their keys.
#include "ifname_svc.h"
#include "ocni_frame.hpp"
#include "ocni_names.hpp"
#include "ocni_request.hpp"
#include "ymap_ocni_nibase.h"

using namespace ocni;

namespace {

// A list of the OpenConfig tree whose entries a reply finds or makes by one key.
struct KeyedList {
  const char *list;  // the list's path, from the parent the lookup is given
  const char *key;
  const char *absolute_list;  // the list and its key leaf, absolute
  const char *key_path;
};
constexpr KeyedList kInstances = {kNiPath, "name", kNiPath, "/network-instances/network-instance/name"};
constexpr KeyedList kInterfaces = {"/interfaces/interface", "id", kNiInterfacePath,
                                   "/network-instances/network-instance/interfaces/interface/id"};

// The entry of the list keyed by value below parent, made when missing;
// YFW_ERR_ALREADY_EXISTS for one that was there.  The key goes in quotes, so
// that a name with "]" or "/" stays one key; a key that no quote can hold, or
// a path that would not fit whole, is found or made by its value instead:
// a cut path would name another entry.
status_code find_or_make_entry(yfw_map_ctx *ctx, const char *caller, yfw_datatree *parent, const KeyedList &list,
                               const char *value, yfw_datatree **entry) {
  YFW_XPATH_REC rec = {};
  rec.xp_node = parent;
  rec.xp_operation = YFW_XP_CREATE;
  rec.xp_mode = 1;
  (void)yfw_strncpy_s(caller, rec.xp_namespace, sizeof rec.xp_namespace, kOcNiNs, sizeof rec.xp_namespace);
  if (keyed_path(rec.xp_path, sizeof rec.xp_path, list.list, list.key, value)) {
    status_code st = yfw_map_tree_xpath_operations(ctx, &rec);
    *entry = rec.xp_result_node;
    return st;
  }
  if (yfw_map_search_list(ctx, parent, entry, list.absolute_list, value, list.key, kOcNiNs) == 0 && *entry)
    return YFW_ERR_ALREADY_EXISTS;
  *entry = nullptr;
  status_code st = add(ctx, parent, list.absolute_list, kOcNiNs, nullptr, nullptr, Entry::make_new, 0, entry);
  if (st == 0 && *entry) st = add(ctx, *entry, list.key_path, kOcNiNs, value, nullptr);
  return st;
}

}  // namespace

// Not a callback: the instance's entry in the OpenConfig tree, found or made.
OCNI_EXPORT status_code ymap_ocni_get_vrf_list(yfw_map_ctx *ctx, const char *name, yfw_datatree **entry,
                                               yfw_datatree *parent) {
  if (entry) *entry = nullptr;
  yfw_map_datatree_reset_trim_path_ctx(ctx);
  // No name keys no entry: an empty one would be an instance of its own.
  if (!entry || !parent || !name || !*name) return YFW_ERR_INVALID_ARG;
  status_code st = find_or_make_entry(ctx, __func__, parent, kInstances, name, entry);
  if (st == YFW_ERR_ALREADY_EXISTS) {
    OCNI_TRACER(tracer, ctx, __func__);
    OCNI_TRC(tracer, "%s vrf already exists", name);
  }
  (void)yfw_map_copy_trim_path_list_ctx(ctx, kNiPath);
  return st;
}

// Not a callback: the interface's entry below the instance's entry, keyed by
// the interface's external name.
OCNI_EXPORT status_code ymap_ocni_get_id_list(yfw_map_ctx *ctx, const char *internal_name, yfw_datatree **entry,
                                              yfw_datatree *parent) {
  if (entry) *entry = nullptr;
  yfw_map_datatree_reset_trim_path_ctx(ctx);
  char name[IFNAME_SVC_SIZE] = {};
  convert_ifname_output(name, internal_name);
  // A name whose external form does not fit comes back empty: it names no interface.
  if (!entry || !parent || !name[0]) return YFW_ERR_INVALID_ARG;
  status_code st = find_or_make_entry(ctx, __func__, parent, kInterfaces, name, entry);
  if (st == YFW_ERR_ALREADY_EXISTS) {
    OCNI_TRACER(tracer, ctx, __func__);
    OCNI_TRC(tracer, " interface id already exist ");
  }
  (void)yfw_map_copy_trim_path_list_ctx(ctx, kNiInterfacePath);
  return st;
}
