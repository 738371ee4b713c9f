// Subtree filtering (RFC 6241, 6.2) of a reply.
#pragma once

#include <string>

#include "router.hpp"

namespace netconfd {

// What a subtree filter selects of data: filter holds the filter element's
// content, schema or opaque nodes.  An empty filter selects nothing.
Lyd subtree_filter(const lyd_node *data, const lyd_node *filter);

// The name of the one instance a filter selects by it
// (<network-instances><network-instance><name>X</name>...), "" when it
// selects otherwise.
std::string selected_instance(const lyd_node *filter);

}  // namespace netconfd
