// Shared functions of the plug-in: the system-database connections, the
// tests and queries other files use, the route-target codec and the
// address-family store paths and native entries.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ifname_svc.h"
#include "num_svc.h"
#include "ocni_frame.hpp"
#include "ocni_util.hpp"
#include "sysdb.h"
#include "ymap_ocni_nibase.h"

#ifndef OCNI_SYSDB_CLIENT
#define OCNI_SYSDB_CLIENT "/pkg/lib/libsysdb.so"
#endif

extern "C" {
__attribute__((visibility("default"))) sysdb_connid_t infra_rsi_sysdb_connid = 0;
__attribute__((visibility("default"))) sysdb_connid_t infra_rsi_gl_sysdb_connid = 0;
}

namespace {
uint8_t sysdb_available = 0;
}

// Binds the two store connections once the system-database client is there.
OCNI_EXPORT int yfw_infrarsi_init(void) {
  if (!sysdb_available && access(OCNI_SYSDB_CLIENT, R_OK) == 0) sysdb_available = 1;
  if (sysdb_available) (void)_sysdb_bind(&infra_rsi_sysdb_connid, "/cfg/if/act/", 4);
  if (!sysdb_available) {
    int rc = access(OCNI_SYSDB_CLIENT, R_OK);
    if (rc != 0) return rc;
    sysdb_available = 1;
  }
  return static_cast<int>(_sysdb_bind(&infra_rsi_gl_sysdb_connid, "/cfg/gl/rsi/", 4));
}

namespace ocni {

bool is_read(const yfw_map_ctx *ctx) {
  uint32_t op = ctx->request->details.op_code;
  return op == YFW_REQ_GET_CONFIG || op == YFW_REQ_GET;
}

bool wants_state(const yfw_map_ctx *ctx) { return ctx->request->details.op_code == YFW_REQ_GET; }

bool config_wanted(const yfw_map_ctx *ctx) {
  const yfw_req_details &d = ctx->request->details;
  return !(d.data_type == 2 && d.read_options != 0);
}

bool has_value(const yfw_datatree *node) { return node && (node->flags & YFW_DT_VALUE_SET) && node->value; }

bool deletes_itself(const yfw_datatree *node) {
  return node && (node->flags & YFW_DT_OP_SET) &&
         (node->operation == YFW_OP_DELETE || node->operation == YFW_OP_REMOVE);
}

void set_operation(yfw_datatree *node, uint32_t op) {
  node->operation = op;
  node->flags |= YFW_DT_OP_SET;
}

status_code add(yfw_map_ctx *ctx, yfw_datatree *parent, const char *path, const char *ns, const char *value,
                yfw_datatree *op_node, uint32_t new_entry, uint32_t flags, yfw_datatree **out) {
  return yfw_map_datatree_add_path_flagged(ctx, parent, path, ns, value, op_node, out, new_entry, flags);
}

const char *instance_name(yfw_map_ctx *ctx) {
  const char *name = nullptr;
  if (yfw_map_get_node_info(ctx, kNiPath, "name", &name) != 0) return nullptr;
  return name;
}

bool is_default_instance(const char *name) { return equals(name, "default") || equals(name, "DEFAULT"); }

bool is_default_instance_any_case(const char *name) { return equals_ignoring_case(name, "default"); }

const char *native_vrf_name(const char *name) { return equals(name, "DEFAULT") ? "default" : name; }

const char *oc_instance_name(const char *vrf) { return equals(vrf, "default") ? "DEFAULT" : vrf; }

void attach_identity_ns(yfw_datatree *node, const char *ns) {
  if (!node) return;
  char *copy = yfw_strdup(ns, kTagNs);
  if (!copy) return;
  // A node reached again keeps one copy, not two.
  if (node->value_ns) named_free(node->value_ns);
  node->value_ns = copy;
  node->flags |= YFW_DT_VALUE_NS_SET;
}

bool fits_vrf_name(const char *name) { return !name || std::strlen(name) < kNameSize; }

bool equals(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

bool equals_ignoring_case(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

bool holds_control(const char *text) {
  for (const char *p = text ? text : ""; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) return true;
  return false;
}

bool keyed_path(char *buffer, size_t size, const char *list, const char *key, const char *value) {
  char quote = std::strchr(value, '\'') ? '"' : '\'';
  int n = std::snprintf(buffer, size, "%s[%s=%c%s%c]/", list, key, quote, value, quote);
  return !std::strchr(value, quote) && n >= 0 && static_cast<size_t>(n) < size;
}

bool vrf_store_path(char *buffer, size_t size, const char *format, ...) {
  if (size) buffer[0] = '\0';
  va_list ap;
  va_start(ap, format);
  va_list first;
  va_copy(first, ap);
  const char *vrf = va_arg(first, const char *);
  va_end(first);
  int n = -1;
  if (vrf && *vrf && !std::strchr(vrf, '/')) n = std::vsnprintf(buffer, size, format, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    if (size) buffer[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace ocni

using namespace ocni;

// Whether the VRF is configured: the store holds an item below its directory.
OCNI_EXPORT bool ymap_oc_ni_check_vrf_in_rsi(const char *vrf) {
  char path[kStorePathSize] = {};
  if (!vrf_store_path(path, sizeof path, "vrf/%s/", vrf)) return false;
  uint32_t count = 0xFFFFFFFFu;
  DataList list;
  status_code st = sysdb_datalist(infra_rsi_gl_sysdb_connid, path, "", &count, list.slot(), 0);
  return st != SYSDB_ERR_NOT_FOUND && count != 0xFFFFFFFFu && count >= 1;
}

// Whether the request's instance is the default one (or has no name).
OCNI_EXPORT int yfw_map_oc_is_default_vrf(yfw_map_ctx *ctx) {
  const char *name = nullptr;
  if (yfw_map_get_node_info(ctx, kNiPath, "name", &name) != 0 || !name) return 1;
  return is_default_instance(name) ? 1 : 0;
}

namespace {

constexpr const char *kIfConfig = "/interface-configurations/interface-configuration";

// Lifts the request's add_guard, so that a new entry is made, and puts it
// back on every return.
class AddGuardLift {
 public:
  explicit AddGuardLift(yfw_request *req) : req_(req), lifted_(req->add_guard != 0) {
    if (lifted_) req_->add_guard = 0;
  }
  ~AddGuardLift() {
    if (lifted_) req_->add_guard = 1;
  }
  AddGuardLift(const AddGuardLift &) = delete;
  AddGuardLift &operator=(const AddGuardLift &) = delete;

 private:
  yfw_request *req_;
  bool lifted_;
};

// The store item of an interface's membership: "<name>/rsi/vrf", the name
// with every "/" written as "_".
constexpr char kMembershipItem[] = "/rsi/vrf";
constexpr size_t kMembershipPathSize = kIfTextSize + sizeof kMembershipItem;

}  // namespace

namespace ocni {

MembershipEdit membership_edit(yfw_map_ctx *ctx, yfw_datatree *dst, const char *ifname) {
  MembershipEdit edit;
  const char *const values[] = {"act", ifname};
  const char *const names[] = {"active", "interface-name"};
  if (!ifname ||
      yfw_map_search_list_multi_keys(ctx, dst, &edit.entry, kIfConfig, 2, values, names, kIfmgrNs) != 0)
    return MembershipEdit{};
  for (uint32_t i = 0; i < edit.entry->child_count; ++i) {
    const yfw_datatree *leaf = edit.entry->children[i];
    if (!equals(leaf->name, "vrf")) continue;
    edit.removes = yfw_map_is_request_delete(leaf) != 0;
    edit.vrf = has_value(leaf) ? leaf->value : nullptr;
  }
  return edit;
}

bool store_holds_membership(const char *ifname, const char *vrf) {
  if (!ifname || !*ifname || !vrf) return false;
  char path[kMembershipPathSize] = {};
  int n = std::snprintf(path, sizeof path, "%s%s", ifname, kMembershipItem);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return false;
  for (char *p = path; p < path + std::strlen(ifname); ++p)
    if (*p == '/') *p = '_';
  StoreValue value;
  return read_item(infra_rsi_sysdb_connid, path, 3, &value) == 0 && equals(value.get(), vrf);
}

}  // namespace ocni

// Removes one interface's VRF membership, unless this request already edits
// it: a placement in another instance supersedes the removal, and a removal
// made already stands.
OCNI_EXPORT status_code ymap_oc_ni_delete_vrf(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst,
                                              const char *ifname) {
  MembershipEdit edit = membership_edit(ctx, dst, ifname);
  if (edit.entry) {
    if (!edit.removes) {
      TraceSite site(ctx, __func__);
      OCNI_TRC(site, "Interface [%s] is placed in VRF [%s] by this request: its removal is dropped", text(ifname),
               text(edit.vrf));
    }
    return 0;
  }
  AddGuardLift lift(ctx->request);
  (void)add(ctx, dst, kIfConfig, kIfmgrNs, nullptr, nullptr, 1);
  (void)add(ctx, dst, "/interface-configurations/interface-configuration/active", kIfmgrNs, "act", nullptr);
  (void)add(ctx, dst, "/interface-configurations/interface-configuration/interface-name", kIfmgrNs, ifname, nullptr);
  return add(ctx, dst, "/interface-configurations/interface-configuration/vrf", kInfraNs, nullptr, src, 0,
             YFW_ADD_AUGMENT);
}

namespace {

// Every interface in a VRF: its store item, whose data is the VRF's name.
status_code find_memberships(DataList *list, uint32_t *count) {
  char pattern[kStorePathSize] = {};
  std::snprintf(pattern, sizeof pattern, "%s", ".*/rsi/vrf");
  *count = 0xFFFFFFFFu;
  return sysdb_find_data(infra_rsi_sysdb_connid, pattern, "", count, list->slot(), 4, 0);
}

}  // namespace

// Removes the membership of every interface in the VRF (in any VRF for none).
OCNI_EXPORT status_code ymap_oc_ni_sysdb_vrf_lookup(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst,
                                                    const char *vrf) {
  uint32_t count = 0;
  DataList list;
  status_code st = find_memberships(&list, &count);
  if (st == SYSDB_ERR_NOT_FOUND || !list.get()) return 0;
  (void)sysdb_datalist_start(list.get());
  status_code result = 0;
  for (;;) {
    const char *path = nullptr, *data = nullptr;
    uint32_t word = 0, word2 = 0, word3 = 0;
    if (sysdb_datalist_next(list.get(), &path, &word, &data, &word2, &word3) != 0 || !path) break;
    // The store lists the memberships of every VRF: most are another's, and cost one compare.
    if (vrf && !equals(vrf, data)) continue;
    // The first component is the interface name with every "/" written as "_".
    char ifname[kIfTextSize] = {};
    size_t length = std::strcspn(path, "/");
    if (length >= sizeof ifname) {
      TraceSite site(ctx, __func__);
      OCNI_TRC(site, "Interface [%.40s...] of the store is too long: its membership is left", path);
      continue;
    }
    std::memcpy(ifname, path, length);
    ymap_oc_ni_get_external_ifname(ifname);
    result = ymap_oc_ni_delete_vrf(ctx, src, dst, ifname);
  }
  return result;
}

// Whether at least one interface is in a VRF.
OCNI_EXPORT bool ymap_oc_ni_sysdb_vrf_exists(void) {
  uint32_t count = 0;
  DataList list;
  status_code st = find_memberships(&list, &count);
  return st != SYSDB_ERR_NOT_FOUND && count != 0xFFFFFFFFu && count >= 1;
}

// The external form of a store interface name, in place: every "_" becomes "/".
OCNI_EXPORT void ymap_oc_ni_get_external_ifname(char *name) {
  if (!name) return;
  for (; *name; ++name)
    if (*name == '_') *name = '/';
}

// Route targets: the OpenConfig text and the native leaves.

namespace {

static_assert(RT_TEXT_SIZE == kRtTextSize);

// The next field of a route-target text, cut out in place.  Colons only
// separate, so a field is never empty.
char *next_field(char **cursor) {
  char *p = *cursor;
  while (*p == ':') ++p;
  if (!*p) {
    *cursor = p;
    return nullptr;
  }
  char *field = p;
  while (*p && *p != ':') ++p;
  if (*p) *p++ = '\0';
  *cursor = p;
  return field;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a field of decimal digits only; saturates, every value past
// 32 bits being refused alike.
bool digits_value(const char *field, uint64_t *value) {
  uint64_t v = 0;
  for (const char *p = field; *p; ++p) {
    if (!is_digit(*p)) return false;
    unsigned d = static_cast<unsigned>(*p - '0');
    v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
  }
  *value = v;
  return true;
}

// Reads up to five dot-separated numbers of an address part; each may start
// with blanks and a sign, and a dot must follow a number directly.  Numbers
// past 255 saturate: they are out of range whatever their size.
int scan_address(const char *p, long n[5]) {
  int count = 0;
  for (; count < 5; ++count) {
    if (count > 0) {
      if (*p != '.') break;
      ++p;
    }
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (!is_digit(*p)) break;
    long v = 0;
    for (; is_digit(*p); ++p)
      if (v < 1000) v = v * 10 + (*p - '0');
    n[count] = negative ? -v : v;
  }
  return count;
}

// A refused route-target text: the node is marked failed.
status_code rt_refused(yfw_map_ctx *ctx) {
  yfw_oc_error_path(ctx);
  return YMAP_ERR_INVALID_ARGS;
}

// The decimal text of a number, refused when it does not fit.
bool decimal_text(uint32_t value, char *dst, size_t size) {
  char digits[12] = {};
  utoa(value, digits, 10);
  int n = std::snprintf(dst, size, "%s", digits);
  return n >= 0 && static_cast<size_t>(n) < size;
}

}  // namespace

// Numbers are read as plain decimal, so the range decision, the stored value
// and a text read back always agree.
OCNI_EXPORT status_code oc_bgp_vrf_extract_rt(yfw_map_ctx *ctx, char *text, uint32_t *type, uint32_t *as_xx,
                                              uint32_t *as, uint32_t *as_index, char address[RT_ADDRESS_SIZE],
                                              uint32_t *address_index) {
  OCNI_FRAME_END_ONLY(frame, ctx, __func__);
  if (!type || !as_xx || !as || !as_index || !address || !address_index) return rt_refused(ctx);
  char *cursor = text;
  char *first = cursor ? next_field(&cursor) : nullptr;
  bool prefixed = equals(first, "route-target");
  if (prefixed) first = next_field(&cursor);
  if (!first) return rt_refused(ctx);

  bool ipv4 = std::strchr(first, '.') != nullptr;
  if (ipv4) {
    *type = RT_TYPE_IPV4_ADDRESS;
  } else {
    unsigned long long value = std::strtoull(first, nullptr, 10);
    if (value == 0 || value > UINT32_MAX) {
      OCNI_TRC(frame, "ERR: AS number out of range");
      return rt_refused(ctx);
    }
    *type = value <= 65535 ? RT_TYPE_AS : RT_TYPE_FOUR_BYTE_AS;
    *as = static_cast<uint32_t>(value);
  }

  char *second = next_field(&cursor);
  if (second && next_field(&cursor)) {
    OCNI_TRC(frame, "ERR: There are extra fields in RT!!");
    return rt_refused(ctx);
  }
  uint64_t index = 0;
  if (!second || !digits_value(second, &index)) {
    OCNI_TRC(frame, "ERR: Invalid atoi input");
    return rt_refused(ctx);
  }

  if (*type == RT_TYPE_AS) {
    *as_xx = 0;
    if (index > UINT32_MAX) {
      OCNI_TRC(frame, "ERR: ASN Index out of range");
      return rt_refused(ctx);
    }
    *as_index = static_cast<uint32_t>(index);
    return 0;
  }
  if (*type == RT_TYPE_FOUR_BYTE_AS) {
    if (prefixed) {
      OCNI_TRC(frame, "ERR: route-target:<4b AS> is not supported");
      return rt_refused(ctx);
    }
    *as_xx = 0;
    if (index > 65535) {
      OCNI_TRC(frame, "ERR: ASN Index out of range");
      return rt_refused(ctx);
    }
    *as_index = static_cast<uint32_t>(index);
    return 0;
  }

  if (index > 65535) {
    OCNI_TRC(frame, "ERR: v4 Address Index out of range");
    return rt_refused(ctx);
  }
  long octets[5] = {};
  if (scan_address(first, octets) != 4) {
    OCNI_TRC(frame, "ERR: Invalid IP address format !!");
    return rt_refused(ctx);
  }
  for (int i = 0; i < 4; ++i) {
    if (octets[i] < 0 || octets[i] > 255) {
      OCNI_TRC(frame, "ERR: IP address out of range !!");
      return rt_refused(ctx);
    }
  }
  // The address is kept as written; one that does not fit is not cut.
  if (std::strlen(first) >= RT_ADDRESS_SIZE) {
    OCNI_TRC(frame, "ERR: Invalid IP address format !!");
    return rt_refused(ctx);
  }
  std::snprintf(address, RT_ADDRESS_SIZE, "%s", first);
  *address_index = static_cast<uint32_t>(index);
  return 0;
}

// A destination too small for the whole name is left as it is: a cut name is another type.
OCNI_EXPORT void oc_to_qel_rt_type_convert(uint32_t code, char *dst, uint32_t size) {
  if (!dst || code >= std::size(RT_TYPE_NAMES) || std::strlen(RT_TYPE_NAMES[code]) >= size) return;
  std::snprintf(dst, size, "%s", RT_TYPE_NAMES[code]);
}

OCNI_EXPORT void qel_to_oc_rt_type_convert(yfw_map_ctx *ctx, const char *name, char *dst, uint32_t size) {
  struct Row {
    const char *name, *code;
  };
  static constexpr Row rows[] = {{RT_TYPE_NAMES[RT_TYPE_AS], "0"},
                                 {RT_TYPE_NAMES[RT_TYPE_FOUR_BYTE_AS], "2"},
                                 {RT_TYPE_NAMES[RT_TYPE_IPV4_ADDRESS], "1"}};
  for (const Row &r : rows) {
    if (!yfw_map_do_these_match(name, r.name)) continue;
    if (dst && size) std::snprintf(dst, size, "%s", r.code);
    return;
  }
  OCNI_TRACER(frame, ctx, __func__);  // inside the caller\'s frame: no Start, no End
  OCNI_ERR(frame, "Route-target type invalid");
}

OCNI_EXPORT int oc_to_qel_rt_texts(const rt_fields *fields, rt_texts *texts) {
  if (!fields || !texts) return 0;
  *texts = rt_texts{};
  if (strnlen(fields->address, sizeof fields->address) >= sizeof fields->address) return 0;
  oc_to_qel_rt_type_convert(fields->type, texts->type_name, sizeof texts->type_name);
  std::snprintf(texts->address, sizeof texts->address, "%s", fields->address);
  bool fit = decimal_text(fields->as_xx, texts->as_xx, sizeof texts->as_xx) &&
             decimal_text(fields->as, texts->as, sizeof texts->as) &&
             decimal_text(fields->as_index, texts->as_index, sizeof texts->as_index) &&
             decimal_text(fields->address_index, texts->address_index, sizeof texts->address_index);
  if (!fit) *texts = rt_texts{};
  return fit ? 1 : 0;
}

// A cut text would be another route target: it is refused instead.
OCNI_EXPORT int qel_to_oc_rt_text(yfw_map_ctx *ctx, const char *type_name, const char *as, const char *as_index,
                                  const char *address, const char *address_index, char *dst, uint32_t size) {
  if (!dst || size == 0) return 0;
  dst[0] = '\0';
  char code[4] = {};
  qel_to_oc_rt_type_convert(ctx, type_name, code, sizeof code);
  // An unknown name leaves the code empty, which reads as an AS type.
  bool ipv4 = equals(code, "1");
  const char *left = ipv4 ? address : as;
  const char *right = ipv4 ? address_index : as_index;
  if (!left || !right) return 0;
  int n = std::snprintf(dst, size, "%s:%s", left, right);
  if (n < 0 || static_cast<uint32_t>(n) >= size) {
    dst[0] = '\0';
    return 0;
  }
  return 1;
}

namespace ocni {

status_code parse_route_target(yfw_map_ctx *ctx, char *text, rt_fields *f, rt_texts *t) {
  status_code st = oc_bgp_vrf_extract_rt(ctx, text, &f->type, &f->as_xx, &f->as, &f->as_index, f->address,
                                         &f->address_index);
  if (st == 0 && !oc_to_qel_rt_texts(f, t)) st = rt_refused(ctx);
  return st;
}

}  // namespace ocni

// Address families of a VRF: names, store paths and queries.

namespace {

struct AfName {
  const char *native, *key;
};
constexpr AfName kAfNames[] = {{"ipv4-unicast", "0x1/"}, {"ipv6-unicast", "0x2/"}};

// Rewrites a text that is exactly one form into the other, within the
// 25-byte buffer that holds either form.
void convert_af(char *text, bool to_key) {
  if (!text) return;
  for (const AfName &n : kAfNames) {
    if (!equals(text, to_key ? n.native : n.key)) continue;
    std::snprintf(text, kAfNameSize, "%s", to_key ? n.key : n.native);
    return;
  }
}

}  // namespace

namespace ocni {

bool af_store_path(char *buffer, size_t size, AfPath which, const char *vrf, const char *key) {
  if (size) buffer[0] = '\0';
  // Without a key the path would name the VRF's directory itself.
  if (!key || !*key) return false;
  switch (which) {
    case AfPath::unicast:
      return vrf_store_path(buffer, size, "vrf/%s/ord_z/afi_safi/%s0x1/default/ord_a/rsi/ord_a", vrf, key);
    case AfPath::import_policy:
      return vrf_store_path(buffer, size, "vrf/%s/ord_z/afi_safi/%s0x1/default/ord_b/bgp/ord_b/import-policy", vrf,
                            key);
    case AfPath::export_policy:
      return vrf_store_path(buffer, size, "vrf/%s/ord_z/afi_safi/%s0x1/default/ord_b/bgp/ord_d/export-policy", vrf,
                            key);
    case AfPath::import_rt:
      return vrf_store_path(buffer, size, "vrf/%s/ord_z/afi_safi/%s/0x1/default/ord_b/bgp/ord_c/import-rt/", vrf, key);
    case AfPath::export_rt:
      return vrf_store_path(buffer, size, "vrf/%s/ord_z/afi_safi/%s/0x1/default/ord_b/bgp/ord_e/export-rt/", vrf, key);
  }
  return false;
}

status_code read_item(const char *path, uint32_t type, StoreValue *value) {
  return read_item(infra_rsi_gl_sysdb_connid, path, type, value);
}

status_code read_item(sysdb_connid_t conn, const char *path, uint32_t type, StoreValue *value) {
  char *text = nullptr;
  uint32_t length = 0;
  status_code st = sysdb_item_get(conn, path, &type, &text, &length, 0);
  value->reset(text);
  return st;
}

}  // namespace ocni

OCNI_EXPORT uint32_t ymap_convert_af_from_QEL_2_sysdb(char *text) {
  convert_af(text, true);
  return 0;
}

OCNI_EXPORT uint32_t ymap_convert_af_from_sysdb_2_QEL(char *text) {
  convert_af(text, false);
  return 0;
}

OCNI_EXPORT int is_qel_vrf_afname_v4(const char *key) { return equals(key, "0x1/") ? 1 : 0; }

OCNI_EXPORT int is_qel_vrf_afname_v6(const char *key) { return equals(key, "0x2/") ? 1 : 0; }

namespace {

// A store key of a family the plug-in maps: only these have a native name.
bool is_named_af(const char *key) { return is_qel_vrf_afname_v4(key) || is_qel_vrf_afname_v6(key); }

}  // namespace

// Non-zero, with dst empty, for a VRF name that cannot make its path: an
// empty path would list the store's root.
OCNI_EXPORT status_code qel_rsi_bgp_import_export_af_prepare_sysdb_path(yfw_map_ctx *ctx, const char *vrf, char *dst,
                                                                        uint32_t size) {
  (void)ctx;
  if (!dst) return YMAP_ERR_INVALID_ARGS;
  return vrf_store_path(dst, size, "vrf/%s/ord_z/afi_safi/", vrf) ? 0 : YMAP_ERR_INVALID_ARGS;
}

OCNI_EXPORT status_code qel_vrf_get_af_list(yfw_map_ctx *ctx, const char *vrf, sysdb_namelist_t **list) {
  (void)ctx;
  if (!list) return SYSDB_ERR_BAD_ARG;
  char path[kAfPathSize] = {};
  if (!vrf_store_path(path, sizeof path, "vrf/%s/ord_z/afi_safi/", vrf)) return SYSDB_ERR_NOT_FOUND;
  uint32_t count = 0xFFFFFFFFu;
  return sysdb_list(infra_rsi_gl_sysdb_connid, path, "", &count, list, 0);
}

// Whether the address family has its unicast sub-family with the default topology.
OCNI_EXPORT int oc_rsi_is_safi_multicast(const char *vrf, const char *key) {
  char path[kAfPathSize] = {};
  if (!af_store_path(path, sizeof path, AfPath::unicast, vrf, key)) return 0;
  StoreValue value;
  return read_item(path, 1, &value) == 0 ? 1 : 0;
}

namespace {

// The route policy of one address family and direction, when the store holds one.
bool read_policy(const char *vrf, const char *key, int import, StoreValue *value) {
  char path[kAfPathSize] = {};
  return af_store_path(path, sizeof path, import ? AfPath::import_policy : AfPath::export_policy, vrf, key) &&
         read_item(path, 3, value) == 0 && *value;
}

}  // namespace

// A name that does not fit is not cut: a cut name is another policy.
OCNI_EXPORT int qel_rsi_get_vrf_import_export_policy_name(yfw_map_ctx *ctx, const char *vrf, const char *key,
                                                          int import, char name[RT_POLICY_NAME_SIZE]) {
  StoreValue value;
  if (!name || !read_policy(vrf, key, import, &value)) return 0;
  if (std::strlen(value.get()) >= RT_POLICY_NAME_SIZE) {
    OCNI_TRACER(frame, ctx, __func__);  // inside the caller\'s frame: no Start, no End
    OCNI_TRC(frame, "Route policy of VRF [%s] address family [%s] is longer than %d characters: not used",
             text(vrf), key, RT_POLICY_NAME_SIZE - 1);
    return 0;
  }
  std::snprintf(name, RT_POLICY_NAME_SIZE, "%s", value.get());
  return 1;
}

// Whether the VRF's policies of one direction are one policy for all its
// unicast address families.
OCNI_EXPORT int qel_rsi_vrf_show_import_export_cfg(yfw_map_ctx *ctx, const char *vrf, int import) {
  (void)ctx;
  bool present = true;
  StoreValue v4, v6;
  (void)each_af(vrf, [&](const char *key) {
    // A family without a native name is not shown, so it does not count.
    if (!is_named_af(key) || !oc_rsi_is_safi_multicast(vrf, key)) return;
    StoreValue value;
    if (!read_policy(vrf, key, import, &value)) {
      present = false;
      return;
    }
    (is_qel_vrf_afname_v4(key) ? v4 : v6) = std::move(value);
  });
  if (!present) return 0;
  if (v4 && v6) return std::strcmp(v4.get(), v6.get()) == 0 ? 1 : 0;
  return 1;
}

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
    TraceSite site(ctx, __func__);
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
    uint32_t new_entry;
  };
  const Row rows[] = {{"/vrfs/vrf/afs/af/", nullptr, 1},
                      {"/vrfs/vrf/afs/af/af-name", af, 0},
                      {"/vrfs/vrf/afs/af/saf-name", saf, 0},
                      {"/vrfs/vrf/afs/af/topology-name", "default", 0}};
  for (const Row &r : rows) *status = add(ctx, dst, r.path, kInfraNs, r.value, op, r.new_entry);
  return true;
}

}  // namespace

OCNI_EXPORT status_code oc_rsi_vrf_qel_prepare_xpath_route_policy(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                  yfw_datatree *dst, const char *key,
                                                                  const char *vrf, const char *policy, int import) {
  (void)vrf;
  if (!src || !dst) return YMAP_ERR_INVALID_ARGS;
  status_code st = 0;
  if (!add_af_entry(ctx, src, dst, key, &st)) return 0;
  const char *value = is_edit(ctx) && !yfw_map_is_request_delete(src) ? policy : nullptr;
  const char *path = import ? "/vrfs/vrf/afs/af/bgp/import-route-policy" : "/vrfs/vrf/afs/af/bgp/export-route-policy";
  // A created policy fails where the family holds one: it does not overwrite it.
  yfw_datatree *op = !value || src->operation == YFW_OP_CREATE ? src : nullptr;
  return add(ctx, dst, path, kBgpNs, value, op, 0, YFW_ADD_AUGMENT);
}

namespace {

// Adds a node of the import or export route-target entry; suffix "" is the entry.
status_code add_rt(yfw_map_ctx *ctx, yfw_datatree *dst, int import, const char *suffix, const char *value,
                   yfw_datatree *op_node, uint32_t new_entry) {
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
  if (is_read(ctx)) return add_rt(ctx, dst, import, "", nullptr, src, 0);
  if (list_entry_only) {
    (void)add_rt(ctx, dst, import, "", nullptr, src, 1);
    (void)add_rt(ctx, dst, import, "/type", type_name, src, 0);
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
    OCNI_TRACER(frame, ctx, __func__);  // inside the caller\'s frame: no Start, no End
    OCNI_TRC(frame, "ERR: Invalid Route-Target type");
    return result;
  }

  // The source's own operation comes back afterwards, inherited or not, so
  // that a delete it inherits still reaches the child entry.
  {
    OperationGuard keep(src);
    set_operation(src, YFW_OP_MERGE);
    (void)add_rt(ctx, dst, import, "", nullptr, src, 1);
    (void)add_rt(ctx, dst, import, "/type", type_name, src, 0);
  }

  (void)add_rt(ctx, dst, import, child->entry, nullptr, src, 1);
  bool deleting = yfw_map_is_request_delete(src);
  for (size_t i = 0; i < child->count; ++i) {
    const Leaf &l = child->leaves[i];
    (void)add_rt(ctx, dst, import, l.suffix, l.value, deleting && !l.keeps_delete ? nullptr : src, 0);
  }
  return result;
}

OCNI_EXPORT status_code oc_rsi_vrf_qel_extract_rt_prepare_xpath_route_target(
    yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, char (*texts)[RT_TEXT_SIZE], int32_t count,
    const char *af, int import, int list_entry_only, int af_entry_present) {
  rt_fields fields = {};
  if (count < 1 || !texts) return 0;
  status_code st = 0;
  for (int32_t i = 0; i < count; ++i) {
    rt_texts t = {};
    // A slot without its terminator is refused rather than read past its end.
    bool terminated = strnlen(texts[i], RT_TEXT_SIZE) < RT_TEXT_SIZE;
    st = terminated ? parse_route_target(ctx, texts[i], &fields, &t) : rt_refused(ctx);
    if (st) {
      OCNI_TRACER(frame, ctx, __func__);  // inside the caller\'s frame: no Start, no End
      OCNI_TRC(frame, "ERR: Global RT extraction failed!!");
      return st;
    }
    st = oc_rsi_vrf_qel_prepare_xpath_route_target(ctx, src, dst, af, import, fields.type, t.type_name, t.as_xx,
                                                   t.as, t.address, t.address_index, t.as_index, list_entry_only,
                                                   af_entry_present);
  }
  return st;
}

// Address-family reconciliation: an address family that an edit enables is
// not in the store yet, so the policy and route-target callbacks, which
// write into the families the store lists, miss it.  It gets the instance's
// policies and route targets here, from the edit and from the other family.

namespace {

constexpr const char *kImportPolicyLeaf = "/vrfs/vrf/afs/af/bgp/import-route-policy";
constexpr const char *kExportPolicyLeaf = "/vrfs/vrf/afs/af/bgp/export-route-policy";

// The store key of the family being enabled.
const char *enabled_key(int32_t selector) { return selector ? "0x1/" : "0x2/"; }

// A key of the other family, from which the new one copies: IPv4 for a new
// IPv6, any key but IPv4 for a new IPv4.
bool is_other_family(int32_t selector, const char *key) {
  return selector ? !is_qel_vrf_afname_v4(key) : is_qel_vrf_afname_v4(key) != 0;
}

const yfw_datatree *inter_instance_policies(yfw_map_ctx *ctx) {
  return yfw_map_get_node(ctx, kNiPath, "inter-instance-policies");
}

bool named(const yfw_datatree *node, const char *name) { return node && yfw_map_do_these_match(node->name, name); }

// What the edit says about the policy of one direction.
struct PolicyEdit {
  const char *leaf;    // in apply-policy/config
  const char *native;  // in the native address-family entry
  int import;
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
  int import;
  const char *too_many_additions, *too_many_deletions;
  RtTable additions{}, deletions{};
  // The whole leaf-list is deleted: the other family's route targets of this
  // direction would come back on the new family if they were copied.
  bool list_deleted = false;
};

struct RtScan {
  bool replaced = false, deleted = false;
  RtEdit edits[2] = {{"import-route-target", kImport, "import route-targets more than 128",
                      "import delete route-targets more than 128"},
                     {"export-route-target", kExport, "export route-targets more than 128",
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
    yfw_oc_error_path(frame.ctx());
    return YMAP_ERR_INVALID_ARGS;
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
  if (!name || !is_digit(*name)) return false;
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
  const char *vrf = instance_name(ctx);
  PolicyEdit edits[2] = {{"import-policy", kImportPolicyLeaf, kImport}, {"export-policy", kExportPolicyLeaf, kExport}};
  scan_policies(ctx, edits);
  auto write = [&](const PolicyEdit &e, const char *value) {
    (void)add(ctx, dst, e.native, kBgpNs, value, src, 0, YFW_ADD_AUGMENT);
  };
  if (vrf && ymap_oc_ni_check_vrf_in_rsi(vrf)) {
    bool both_given = edits[0].value && edits[1].value;
    char policy[RT_POLICY_NAME_SIZE] = {};
    (void)each_af(vrf, [&](const char *key) {
      if (both_given || !is_other_family(selector, key)) return;
      for (const PolicyEdit &e : edits) {
        if (e.value || e.removed) continue;
        if (qel_rsi_get_vrf_import_export_policy_name(nullptr, vrf, key, e.import, policy)) write(e, policy);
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
  const char *vrf = instance_name(ctx);
  RtScan scan;
  if (status_code st = scan_targets(frame, &scan)) return st;
  status_code status = 0;
  if (vrf && ymap_oc_ni_check_vrf_in_rsi(vrf)) {
    bool replicate = !scan.replaced && !scan.deleted;
    ListWalk w = each_af(vrf, [&](const char *key) {
      if (!replicate || status || !is_other_family(selector, key)) return;
      for (const RtEdit &e : scan.edits) {
        if (e.list_deleted) continue;
        char family[kAfNameSize] = {};
        std::snprintf(family, sizeof family, "%s", key);
        qel_rsi_af_replicate_import_export_cfg(ctx, src, dst, vrf, family, e.import);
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
                                                                      family, e.import, 0, 1);
        if (status) return;
      }
    });
    if (status) return status;
    if (replicate) status = w.end;
  }
  for (RtEdit &e : scan.edits) {
    if (!e.additions.count) continue;
    status = oc_rsi_vrf_qel_extract_rt_prepare_xpath_route_target(ctx, src, dst, e.additions.texts, e.additions.count,
                                                                  nullptr, e.import, 0, 1);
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
    if (!present && equals(key, enabled_key(selector)) && oc_rsi_is_safi_multicast(vrf, key)) present = true;
  });
  if (present) return 0;
  qel_vrf_af_check_route_policy(ctx, src, dst, selector);
  return qel_vrf_af_check_route_target(ctx, src, dst, selector);
}

namespace {

// A list of the OpenConfig tree whose entries a reply finds or makes by one key.
struct KeyedList {
  const char *list;           // the list's path, from the parent the lookup is given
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
  status_code st = add(ctx, parent, list.absolute_list, kOcNiNs, nullptr, nullptr, 1, 0, entry);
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
