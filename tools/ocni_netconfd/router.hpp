// The emulated router behind the NETCONF server: the OpenConfig view of its
// native datastore file, read and edited one request at a time.
#pragma once

#include <libyang/libyang.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>

#include "standin/mapper.hpp"

namespace netconfd {

// libyang data freed with its siblings.
struct LydFree {
  void operator()(lyd_node *n) const { lyd_free_siblings(n); }
};
using Lyd = std::unique_ptr<lyd_node, LydFree>;

enum class DefaultOperation { merge, replace, none };

// An edit's outcome as an rpc-error takes it: empty tag for success.
struct EditOutcome {
  std::string tag;      // "invalid-value", "operation-failed", "data-exists", "data-missing", ...
  std::string message;  // the plug-in's user text, or why the commit failed
  std::string path;     // the OpenConfig node that failed, as an instance identifier
  bool ok() const { return tag.empty(); }
};

struct RouterFiles {
  std::string datastore, plugin, bindings;
};

class Router {
 public:
  // The plug-in loaded and the datastore read; nothing, with *error, when
  // either fails.  ctx is the server's libyang context, which holds the
  // OpenConfig module that replies are built in.
  static std::unique_ptr<Router> open(const RouterFiles &files, ly_ctx *ctx, std::string *error);

  // A copy of the running configuration as OpenConfig data of ctx (nullptr
  // for an empty one).  A read sees the configuration before or after an
  // edit, never between.
  bool running(Lyd *out, std::string *error);
  // Configuration and state together, the state as the router reports it
  // for the configuration the file holds.
  bool operational(Lyd *out, std::string *error);

  // An edit of the running configuration (data of ctx with ietf-netconf
  // operation metadata): mapped, applied and validated whole, or nothing is
  // changed.  test_only checks it and writes nothing.
  EditOutcome edit(const lyd_node *config, DefaultOperation op, bool test_only);

 private:
  Router() = default;
  bool refresh(std::string *error);
  // What the datastore holds read back as OpenConfig data of ctx: the
  // configuration, or (get) configuration and state.
  bool read_view(yfw_standin::RequestKind kind, Lyd *out, std::string *error);
  // Refreshes the view when the file is no longer the one it was read from
  // (another writer, such as ocni-map edit --commit, replaced it).
  bool current(std::string *error);
  EditOutcome commit(const std::string &xml, bool replace, bool test_only);

  std::mutex mutex_;  // the framework and its store serve one request at a time
  std::unique_ptr<yfw_standin::Plugin> plugin_;
  std::string file_;
  ly_ctx *ctx_ = nullptr;
  yfw_standin::Tree data_;  // the native datastore the view was read from
  Lyd running_;             // the OpenConfig view of what the file holds
  struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified = {};
    off_t size = 0;
    bool operator==(const FileId &o) const {
      return device == o.device && inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
             modified.tv_nsec == o.modified.tv_nsec && size == o.size;
    }
  } read_from_;  // the file the view was read from
};

// "/openconfig-network-instance:network-instances/..." for the framework's
// "/network-instances/...", as an error-path names a node.
std::string instance_identifier(const std::string &path);

}  // namespace netconfd
