// Request texts checked before libyang reads them: what libyang's parsers
// would take silently or mishandle is refused here, in one pass over the text.
#pragma once

#include <string>
#include <string_view>

namespace yfw_impl {

// An XML request: one NETCONF <config> element (any prefix, in the NETCONF
// base namespace) or its content.  The tags are checked for structure (every
// element closed in order, no attribute twice on one element, no text or
// markup declaration outside the elements, nothing after <config>).  *body is
// what libyang parses: the content of <config>, its top elements carrying the
// namespace declarations of <config> they do not make themselves, on the
// lines they had; or the whole text when it is not a <config>.
bool xml_request_body(std::string_view text, std::string *body, std::string *error);

// A JSON request is one value: anything but whitespace after it is refused.
bool json_single_value(std::string_view text, std::string *error);

// "line N" of the byte at offset.
std::string line_of(std::string_view text, size_t offset);

}  // namespace yfw_impl
