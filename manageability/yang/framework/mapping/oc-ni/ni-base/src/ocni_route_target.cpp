// The route-target codec: the OpenConfig text and the native leaves.
#include "ocni_route_target.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "num_svc.h"
#include "ocni_frame.hpp"
#include "ocni_names.hpp"
#include "ymap_ocni_nibase.h"

using namespace ocni;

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

}  // namespace

bool ocni::decimal_text(uint32_t value, char *dst, size_t size) {
  char digits[12] = {};
  utoa(value, digits, 10);
  int n = std::snprintf(dst, size, "%s", digits);
  return n >= 0 && static_cast<size_t>(n) < size;
}

// Numbers are read as plain decimal, so the range decision, the stored value
// and a text read back always agree.
OCNI_EXPORT status_code oc_bgp_vrf_extract_rt(yfw_map_ctx *ctx, char *text, uint32_t *type, uint32_t *as_xx,
                                              uint32_t *as, uint32_t *as_index, char address[RT_ADDRESS_SIZE],
                                              uint32_t *address_index) {
  OCNI_FRAME_END_ONLY(frame, ctx, __func__);
  if (!type || !as_xx || !as || !as_index || !address || !address_index) return argument_error(ctx);
  char *cursor = text;
  char *first = cursor ? next_field(&cursor) : nullptr;
  bool prefixed = equals(first, "route-target");
  if (prefixed) first = next_field(&cursor);
  if (!first) return argument_error(ctx);

  bool ipv4 = std::strchr(first, '.') != nullptr;
  if (ipv4) {
    *type = RT_TYPE_IPV4_ADDRESS;
  } else {
    unsigned long long value = std::strtoull(first, nullptr, 10);
    if (value == 0 || value > UINT32_MAX) {
      OCNI_TRC(frame, "ERR: AS number out of range");
      return argument_error(ctx);
    }
    *type = value <= 65535 ? RT_TYPE_AS : RT_TYPE_FOUR_BYTE_AS;
    *as = static_cast<uint32_t>(value);
  }

  char *second = next_field(&cursor);
  if (second && next_field(&cursor)) {
    OCNI_TRC(frame, "ERR: There are extra fields in RT!!");
    return argument_error(ctx);
  }
  uint64_t index = 0;
  if (!second || !digits_value(second, &index)) {
    OCNI_TRC(frame, "ERR: Invalid atoi input");
    return argument_error(ctx);
  }

  if (*type == RT_TYPE_AS) {
    *as_xx = 0;
    if (index > UINT32_MAX) {
      OCNI_TRC(frame, "ERR: ASN Index out of range");
      return argument_error(ctx);
    }
    *as_index = static_cast<uint32_t>(index);
    return 0;
  }
  if (*type == RT_TYPE_FOUR_BYTE_AS) {
    if (prefixed) {
      OCNI_TRC(frame, "ERR: route-target:<4b AS> is not supported");
      return argument_error(ctx);
    }
    *as_xx = 0;
    if (index > 65535) {
      OCNI_TRC(frame, "ERR: ASN Index out of range");
      return argument_error(ctx);
    }
    *as_index = static_cast<uint32_t>(index);
    return 0;
  }

  if (index > 65535) {
    OCNI_TRC(frame, "ERR: v4 Address Index out of range");
    return argument_error(ctx);
  }
  long octets[5] = {};
  if (scan_address(first, octets) != 4) {
    OCNI_TRC(frame, "ERR: Invalid IP address format !!");
    return argument_error(ctx);
  }
  for (int i = 0; i < 4; ++i) {
    if (octets[i] < 0 || octets[i] > 255) {
      OCNI_TRC(frame, "ERR: IP address out of range !!");
      return argument_error(ctx);
    }
  }
  // The address is kept as written; one that does not fit is not cut.
  if (std::strlen(first) >= RT_ADDRESS_SIZE) {
    OCNI_TRC(frame, "ERR: Invalid IP address format !!");
    return argument_error(ctx);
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
  OCNI_TRACER(frame, ctx, __func__);  // inside the caller's frame: no Start, no End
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
  status_code st =
      oc_bgp_vrf_extract_rt(ctx, text, &f->type, &f->as_xx, &f->as, &f->as_index, f->address, &f->address_index);
  if (st == 0 && !oc_to_qel_rt_texts(f, t)) st = argument_error(ctx);
  return st;
}

}  // namespace ocni
