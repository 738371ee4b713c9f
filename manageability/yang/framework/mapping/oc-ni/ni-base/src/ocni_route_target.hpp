// The route-target codec: OpenConfig route-target texts and the native
// leaves they become.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yfw.h"
#include "ymap_ocni_nibase.h"

namespace ocni {

// Native route-target type names, by type code.
inline constexpr const char *RT_TYPE_NAMES[] = {"as", "ipv4-address", "four-byte-as"};

// The route-target texts the codec takes, in decimal, for a refusal's words.
inline constexpr const char *kRtForms =
    "AS:N (AS 1 to 65535, N up to 4294967295), AS:N (AS 65536 to 4294967295, N up to 65535) or A.B.C.D:N (N up to "
    "65535)";

// Parses a route-target text in place and builds its native leaf texts.
status_code parse_route_target(yfw_map_ctx *ctx, char *text, rt_fields *fields, rt_texts *texts);

// The decimal text of a number; false when it does not fit.
bool decimal_text(uint32_t value, char *dst, size_t size);

}  // namespace ocni
