// Subtree filtering (RFC 6241, 6.2) of a reply.
#pragma once

#include <string>

#include "backend.hpp"

namespace netconfd {

// What a subtree filter selects of data: filter holds the filter element's
// content, schema or opaque nodes.  An empty filter selects nothing.
Lyd subtree_filter(const lyd_node *data, const lyd_node *filter);

// The content of the <filter> of the request message as the client sent it,
// parsed in plain, a context of no modules, so that every element is opaque
// and keeps all its attributes and the namespaces of its value's prefixes.
// *content is the first node of it (null for an empty filter), in *tree.
// False when the message does not parse or holds no <filter>.
bool filter_as_sent(const ly_ctx *plain, const std::string &message, Lyd *tree, const lyd_node **content);

// The name of the one instance a filter selects by it
// (<network-instances><network-instance><name>X</name>...), "" when it
// selects otherwise.
std::string selected_instance(const lyd_node *filter);

}  // namespace netconfd
