// What holds for any input of the route-target parse: it either refuses the
// text or yields fields in range for their type, and those fields, written
// as native leaves and read back as an OpenConfig text, parse to the same
// fields.  Shared by the fuzz target and the replay of its corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ymap_ocni_nibase.h"

namespace rt_property {

inline bool same(const rt_fields &a, const rt_fields &b) {
  if (a.type != b.type) return false;
  if (a.type == RT_TYPE_IPV4_ADDRESS)
    return std::strcmp(a.address, b.address) == 0 && a.address_index == b.address_index;
  return a.as_xx == b.as_xx && a.as == b.as && a.as_index == b.as_index;
}

inline bool in_range(const rt_fields &f) {
  switch (f.type) {
    case RT_TYPE_AS:
      return f.as_xx == 0 && f.as >= 1 && f.as <= 65535;
    case RT_TYPE_FOUR_BYTE_AS:
      return f.as_xx == 0 && f.as >= 65536 && f.as_index <= 65535;
    case RT_TYPE_IPV4_ADDRESS:
      return std::memchr(f.address, '\0', sizeof f.address) && f.address_index <= 65535;
    default:
      return false;
  }
}

inline status_code parse(yfw_map_ctx *ctx, char *text, rt_fields *f) {
  *f = rt_fields{};
  return oc_bgp_vrf_extract_rt(ctx, text, &f->type, &f->as_xx, &f->as, &f->as_index, f->address, &f->address_index);
}

// False when the input breaks the property.
inline bool holds(yfw_map_ctx *ctx, const uint8_t *data, size_t size) {
  // The parse reads the text up to its terminator and writes only within it.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  rt_fields f;
  status_code st = parse(ctx, text.data(), &f);
  if (st == YMAP_ERR_INVALID_ARGS) return true;
  if (st != 0 || !in_range(f)) return false;

  rt_texts t;
  if (!oc_to_qel_rt_texts(&f, &t)) return false;
  char back[32] = {};
  if (!qel_to_oc_rt_text(ctx, t.type_name, t.as, t.as_index, t.address, t.address_index, back, sizeof back))
    return false;
  rt_fields again;
  return parse(ctx, back, &again) == 0 && same(f, again);
}

}  // namespace rt_property
