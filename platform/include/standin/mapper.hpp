// The stand-in framework at work: it loads a mapping plug-in and its
// bindings, and walks a request through the plug-in's callbacks as the
// framework does (the request read and printed through formats.hpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "standin/formats.hpp"
#include "standin/yfw_standin.hpp"

namespace yfw_standin {

enum class Direction { forward, reverse, when };
enum class CallbackKind { container, entry, leaf, when };
// How a row serves its schema node: by its callback; through its children
// (a container whose children carry the mapping: the walk goes on below
// it); or not at all (an edit that reaches the node is refused, with the
// row's reason; the nodes below it need no rows).
enum class Service { callback, through, none };

struct Binding {
  Direction direction;
  CallbackKind kind;  // of a callback row
  Service service = Service::callback;
  std::string path;      // schema path, "/network-instances/network-instance/name"
  std::string callback;  // exported name; empty in a through or none row
  std::string reason;    // why a through or none row has no callback
  int line = 0;          // in the bindings file
  const void *schema = nullptr;
  void *function = nullptr;
};

class Plugin {
 public:
  // Loads the library with dlopen and resolves every bound callback with
  // dlsym; a name the library does not export, or a schema node that does
  // not exist, is an error naming the bindings line.
  static std::unique_ptr<Plugin> load(const std::string &library, const std::string &bindings, std::string *error);
  ~Plugin();
  Plugin(const Plugin &) = delete;
  Plugin &operator=(const Plugin &) = delete;

  const std::vector<Binding> &bindings() const { return bindings_; }
  // The callback row of a schema node, or nullptr.
  const Binding *find(Direction direction, const void *schema) const;
  // Any row of a schema node (callback, through or none), or nullptr.
  const Binding *row(Direction direction, const void *schema) const;
  // Calls the plug-in's yfw_infrarsi_init; -1 when it has none.
  int init() const;
  void *symbol(const char *name) const;

 private:
  Plugin() = default;
  void *handle_ = nullptr;
  std::vector<Binding> bindings_;
  std::unordered_map<const void *, const Binding *> index_[3];  // callback rows, by direction, then schema node
  std::unordered_map<const void *, const Binding *> rows_[3];   // every row, by direction, then schema node
};

// The configuration nodes of a module that a table leaves without a row in
// that direction: neither a row of their own nor a none row above them.
// Plugin::load refuses a table that leaves any node of a served module so.
std::vector<std::string> nodes_without_row(const std::vector<Binding> &rows, Direction direction,
                                           const std::string &module);

// Reads a bindings file (a regular file, read whole); false with
// "file:line: message" on a malformed row, and on a table without rows.
// A row is "direction kind schema-node callback", or "direction through
// schema-node reason..." or "direction none schema-node reason...".
bool read_bindings(const std::string &file, std::vector<Binding> *out, std::string *error);

struct MapOptions {
  RequestKind kind = RequestKind::edit;
  bool replace = false;  // the request replaces: every top node without an operation of its own
  bool trace = false;
};

struct MapResult {
  status_code status = 0;
  std::string message;      // the request's user text, if a callback stored one, or why the node is not served
  std::string failed_path;  // the node whose mapping failed
  Tree native;              // the request handed on, each list entry once; empty when refused
  Tree reply;               // what a reverse walk built; empty when it failed
  std::vector<std::string> trace;
  size_t callbacks = 0;
  size_t nodes_in = 0;
  size_t nodes_out = 0;
};

// Walks the request depth first in document order (a list entry before its
// keys, its keys before the rest), calling the callback bound to each node;
// the first non-zero status ends the walk.  An edit that reaches a node the
// table lists as not served ends it with YFW_ERR_NOT_SERVED.
MapResult map_request(const Plugin &plugin, yfw_datatree *request, const MapOptions &options);

// Walks native data the same way through the reverse callbacks, which build
// the OpenConfig reply below an empty root.  An interface that is in no VRF
// (YMAP_ERR_NO_VRF) is left out with its subtree; any other non-zero status
// ends the walk, failed_path naming the native node.
MapResult map_reply(const Plugin &plugin, yfw_datatree *data, const MapOptions &options);

// The module of the first top node of a request that no forward binding of
// the plug-in serves, which would map to nothing; "" when each is served.
std::string unserved_module(const Plugin &plugin, const yfw_datatree *request);

// "YMAP_ERR_INVALID_REQUEST" and the like; "" for a status without a name.
const char *status_name(status_code status);
size_t count_nodes(const yfw_datatree *root);

}  // namespace yfw_standin
