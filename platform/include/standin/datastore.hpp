// The router's native configuration kept as a datastore: the system-database
// items derived from it, the selection a native read request makes of it, and
// the OpenConfig read requests and replies of the served model.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "standin/mapper.hpp"

struct ly_ctx;

namespace yfw_standin {

// ".xml" is XML, every other file name RFC 7951 JSON.
Format format_of(const std::string &file);

// Native configuration, checked against the native modules (types, keys,
// "when" conditions; no state, no OpenConfig data).
Tree parse_datastore(const std::string &text, Format format, std::string *error);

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

// A top-level list entry of native configuration on its own: its path, its
// list ("module:container/list"), the VRF it names or belongs to (empty for
// none), and the entry as one RFC 7951 JSON object of its list.
struct EntryText {
  std::string path, list, vrf, data;
};
// The top-level entries of data, checked together against the native
// modules (types, keys, "when" conditions), each printed alone.  False, with
// a message, when the data does not fit.
bool entry_texts(const yfw_datatree *data, std::vector<EntryText> *out, std::string *error);

// The stand-in store then holds exactly those items.
bool load_derived_store(const yfw_datatree *data, std::string *error);

// What a native read request names of the data.  A request entry selects the
// data entries whose keys and valued leaves equal its own (a leaf without
// value matches any); each selected entry, and each request container
// without children, comes whole.
Tree select_data(const yfw_datatree *data, const yfw_datatree *request);

// The OpenConfig read of an XPATH of the served model ("" is the whole tree):
// the path's nodes with their keys, and what a read of them asks for below,
// every instance's entry with its interfaces.  Nothing, with a message, for
// a path outside the served configuration or a malformed one.  A read with
// state (RequestKind::get) reaches the served model's state nodes too.
Tree read_request(const std::string &xpath, std::string *error, RequestKind kind = RequestKind::get_config);
// Keeps of a reply what the XPATH names, with what the kept nodes refer to:
// the keys of the entries on the way, the config leaves those keys refer to,
// and the siblings that a kept node's "when" condition tests.
void keep_path(yfw_datatree *reply, const std::string &xpath);

// A configuration read served from the datastore: the XPATH becomes the
// OpenConfig read, the forward callbacks turn it into the native read
// request, which selects from the data, and the reverse walk builds the reply,
// kept to what the XPATH names.  False, with a message, for an XPATH outside
// the served configuration; a failed mapping is the result's status.
bool read_config(const Plugin &plugin, const yfw_datatree *data, const std::string &xpath, const MapOptions &options,
                 MapResult *result, std::string *error);

// A reply checked against the OpenConfig module (every entry with its keys,
// leafrefs, "when" conditions) and printed; false with a message when it does
// not fit.
bool print_reply(const yfw_datatree *root, Format format, std::string *out, std::string *error);
// The same print, of configuration and state when state is set (as
// print_state_reply), releasing the reply's nodes as they are built.
bool print_read_reply(Tree reply, Format format, bool state, std::string *out, std::string *error);
// The same reply as libyang data of ctx, which holds the OpenConfig modules
// (a server's own context): built without text between, checked as the
// print checks it, the reply's nodes released as they are built.  *out is
// nullptr for an empty reply, and the caller frees it.
bool reply_to_lyd(Tree reply, bool state, ly_ctx *ctx, lyd_node **out, std::string *error);

}  // namespace yfw_standin
