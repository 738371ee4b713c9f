// Trees in and out of text: requests, datastores and replies in RFC 7951
// JSON or NETCONF XML, read and printed through libyang, which checks them
// against the modules on the way.
#pragma once

#include <string>
#include <vector>

#include "standin/yfw_standin.hpp"

struct ly_ctx;
struct lyd_node;

namespace yfw_standin {

enum class Format { json, xml };
// What a request is for: an edit of configuration, a read of it, or a read
// of configuration and state.
enum class RequestKind { edit, get_config, get };

// ".xml" is XML, every other file name RFC 7951 JSON.
Format format_of(const std::string &file);

// An OpenConfig request in RFC 7951 JSON (operations as "ietf-netconf:operation"
// metadata) or XML (a NETCONF <config> or its content, nc:operation
// attributes), checked against the schema.  Identity values lose their module
// prefix, which goes to the node's value namespace.  An edit takes no state
// nodes; a list entry or leaf-list member given twice, two operations for one
// node, a NUL byte, text after the JSON value and XML whose tags do not nest
// (or that repeats an attribute) are refused.
Tree parse_request(const std::string &text, Format format, std::string *error, RequestKind kind = RequestKind::edit);
// The same request from libyang data, of the stand-in's context or of
// another one holding the same modules (a server's, which parsed the
// request itself): each node is found in the stand-in's schema by its
// module and name, and operations come from the ietf-netconf metadata of
// the data's own context.  first is the first top node; a node the
// stand-in's schema lacks, or a node given twice, is refused.
Tree request_from_lyd(const lyd_node *first, std::string *error);

// Native configuration, checked against the native modules (types, keys,
// "when" conditions; no state, no OpenConfig data).
Tree parse_datastore(const std::string &text, Format format, std::string *error);

// Prints a tree with its operations.  The tree is first built as libyang
// data, which checks every node and value against the native modules; a
// tree that does not fit is an error, and nothing is printed.
bool print_tree(const yfw_datatree *root, Format format, bool edit, std::string *out, std::string *error);
// The same print of a request handed on (edit), releasing its nodes as they
// are built: the tree and libyang's copy of it are never held whole at once.
bool print_request(Tree native, Format format, std::string *out, std::string *error);
// Reads a printed request back as a receiver would, every node of the schema
// (a deleted leaf without value as print_tree writes it), and prints it
// again into *again; false with libyang's message when it does not read.
bool read_back(const std::string &printed, Format format, std::string *again, std::string *error);

// A reply checked against the OpenConfig module (every entry with its keys,
// leafrefs, "when" conditions) and printed; false with a message when it does
// not fit.
bool print_reply(const yfw_datatree *root, Format format, std::string *out, std::string *error);
// A reply with state, checked against the OpenConfig module and printed.
bool print_state_reply(const yfw_datatree *root, Format format, std::string *out, std::string *error);
// The same print as print_reply, or print_state_reply when state is set,
// releasing the reply's nodes as they are built.
bool print_read_reply(Tree reply, Format format, bool state, std::string *out, std::string *error);
// The same reply as libyang data of ctx, which holds the OpenConfig modules
// (a server's own context): built without text between, checked as the
// print checks it, the reply's nodes released as they are built.  *out is
// nullptr for an empty reply, and the caller frees it.
bool reply_to_lyd(Tree reply, bool state, ly_ctx *ctx, lyd_node **out, std::string *error);

// Native data with state, checked against the native and operational modules.
bool check_state_data(const yfw_datatree *root, std::string *error);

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

}  // namespace yfw_standin
