// The router's native configuration kept as a datastore: the system-database
// items derived from it, the selection a native read request makes of it, and
// the OpenConfig read requests and replies of the served model.
#pragma once

#include <map>
#include <string>

#include "router/read_path.hpp"
#include "standin/mapper.hpp"

namespace yfw_standin {

// The system-database items (absolute path, value) that the plug-in reads of
// this configuration: VRF directories, address families with their unicast
// items, policies, route-target trees, interface "rsi/vrf" items and
// descriptions, interface names with "/" written as "_".  False when a name
// would make another path (a VRF or topology name holding "/").
bool derive_store(const yfw_datatree *data, std::map<std::string, std::string> *items, std::string *error);
// The same items by the top-level entry (a VRF, an interface configuration)
// whose data implies them, named by the entry's path.
bool derive_entries(const yfw_datatree *data, std::map<std::string, std::map<std::string, std::string>> *items,
                    std::string *error);

// The stand-in store then holds exactly those items.
bool load_derived_store(const yfw_datatree *data, std::string *error);

// What a native read request names of the data.  A request entry selects the
// data entries whose keys and valued leaves equal its own (a leaf without
// value matches any); each selected entry, and each request container
// without children, comes whole.
Tree select_data(const yfw_datatree *data, const yfw_datatree *request);

// The OpenConfig read of a path of the served model (or of the whole tree):
// the path's nodes with their keys, and what a read of them asks for below,
// every instance's entry with its interfaces.  Nothing, with a message, for
// a path outside the served configuration or a malformed one.  A read with
// state (RequestKind::get) reaches the served model's state nodes too.
Tree read_request(const router::ReadPath &path, std::string *error, RequestKind kind = RequestKind::get_config);
// Keeps of a reply what the path names, with what the kept nodes refer to:
// the keys of the entries on the way, the config leaves those keys refer to,
// and the siblings that a kept node's "when" condition tests.
void keep_path(yfw_datatree *reply, const router::ReadPath &path);

// A configuration read served from the datastore: the path becomes the
// OpenConfig read, the forward callbacks turn it into the native read
// request, which selects from the data, and the reverse walk builds the reply,
// kept to what the path names.  False, with a message, for a path outside
// the served configuration; a failed mapping is the result's status.
bool read_config(const Plugin &plugin, const yfw_datatree *data, const router::ReadPath &path,
                 const MapOptions &options, MapResult *result, std::string *error);

}  // namespace yfw_standin
