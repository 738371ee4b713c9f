// The router behind the NETCONF server.  Every read and edit goes through
// one lock: the framework, its store and the plug-in serve one request at a
// time, and the OpenConfig view of the datastore is rebuilt after each commit.
#include "router.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "standin/commit.hpp"
#include "standin/datastore.hpp"
#include "standin/oper_reply.hpp"

namespace netconfd {

namespace {

using namespace yfw_standin;

const char kNetconfNs[] = "urn:ietf:params:xml:ns:netconf:base:1.0";

std::string libyang_error(const ly_ctx *ctx) {
  const char *m = ly_errmsg(ctx);
  return m ? m : "libyang failed";
}

// XML of a libyang data tree, "" for none.
bool print_xml(const lyd_node *tree, std::string *out) {
  out->clear();
  if (!tree) return true;
  char *text = nullptr;
  if (lyd_print_mem(&text, tree, LYD_XML, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_KEEPEMPTYCONT) != LY_SUCCESS) return false;
  *out = text ? text : "";
  std::free(text);
  return true;
}

const char *operation_of(const lyd_node *n) {
  const lyd_meta *m = lyd_find_meta(n->meta, nullptr, "ietf-netconf:operation");
  return m ? lyd_get_meta_value(m) : nullptr;
}

bool is_key(const lyd_node *n) { return n->schema && lysc_is_key(n->schema); }

// The node of the running configuration at n's place, or nullptr.
const lyd_node *counterpart(const lyd_node *running, const lyd_node *n) {
  if (!running) return nullptr;
  char *path = lyd_path(n, LYD_PATH_STD, nullptr, 0);
  if (!path) return nullptr;
  lyd_node *found = nullptr;
  LY_ERR r = lyd_find_path(running, path, 0, &found);
  std::free(path);
  return r == LY_SUCCESS ? found : nullptr;
}

std::string path_of(const lyd_node *n) {
  char *p = lyd_path(n, LYD_PATH_STD, nullptr, 0);
  std::string s = p ? p : "";
  std::free(p);
  return s;
}

// With default-operation none, a node without an operation of its own in
// its subtree changes nothing and goes; a node kept for an operation below
// it must exist already.  Returns whether n stays; *missing names the
// outermost node that does not exist.
bool prune_for_none(lyd_node *n, const lyd_node *running, std::string *missing) {
  if (operation_of(n)) return true;
  bool keep = false;
  lyd_node *child = lyd_child(n);
  while (child) {
    lyd_node *next = child->next;
    if (is_key(child)) {
      child = next;
      continue;
    }
    if (prune_for_none(child, running, missing))
      keep = true;
    else
      lyd_free_tree(child);
    child = next;
  }
  // A parent is looked at after its children: the outermost missing node is the one named.
  if (keep && !counterpart(running, n)) *missing = path_of(n);
  return keep;
}

// The first create of a node that exists, or delete of one that does not.
EditOutcome conflict_in(const lyd_node *n, const lyd_node *running) {
  for (; n; n = n->next) {
    const char *op = operation_of(n);
    if (op && !std::strcmp(op, "create") && counterpart(running, n))
      return {"data-exists", "the node exists already", path_of(n)};
    if (op && !std::strcmp(op, "delete") && !counterpart(running, n))
      return {"data-missing", "the node to delete does not exist", path_of(n)};
    EditOutcome below = conflict_in(lyd_child(n), running);
    if (!below.ok()) return below;
  }
  return {};
}

}  // namespace

std::string instance_identifier(const std::string &path) {
  static const std::string top = "/network-instances";
  if (path.compare(0, top.size(), top) == 0) return "/openconfig-network-instance:" + path.substr(1);
  return path;
}

std::unique_ptr<Router> Router::open(const RouterFiles &files, ly_ctx *ctx, std::string *error) {
  std::unique_ptr<Router> r(new Router);
  r->file_ = files.datastore;
  r->ctx_ = ctx;
  std::string text;
  if (!read_datastore_file(files.datastore, &text, error)) return nullptr;
  Tree data = parse_datastore(text, format_of(files.datastore), error);
  if (!data || !load_derived_store(data.get(), error)) {
    *error = files.datastore + ": " + *error;
    return nullptr;
  }
  r->plugin_ = Plugin::load(files.plugin, files.bindings, error);
  if (!r->plugin_) return nullptr;
  if (int init = r->plugin_->init(); init != 0) {
    *error = "the plug-in's system-database connection does not start (" + std::to_string(init) + ")";
    return nullptr;
  }
  if (!r->refresh(error)) return nullptr;
  return r;
}

// The OpenConfig view rebuilt from the file: its data read back through the
// reverse callbacks, as get-config of the whole tree.
bool Router::refresh(std::string *error) {
  struct stat st;
  if (stat(file_.c_str(), &st) != 0) {
    *error = file_ + ": " + std::strerror(errno);
    return false;
  }
  FileId id{st.st_dev, st.st_ino, st.st_mtim, st.st_size};
  std::string text;
  if (!read_datastore_file(file_, &text, error)) return false;
  Tree data = parse_datastore(text, format_of(file_), error);
  if (!data || !load_derived_store(data.get(), error)) return false;
  data_ = std::move(data);
  Lyd tree;
  if (!read_view(RequestKind::get_config, &tree, error)) return false;
  running_ = std::move(tree);
  read_from_ = id;
  return true;
}

bool Router::read_view(RequestKind kind, Lyd *out, std::string *error) {
  bool state = kind == RequestKind::get;
  MapOptions mo;
  mo.kind = kind;
  MapResult read;
  if (!(state ? read_state : read_config)(*plugin_, data_.get(), "", mo, &read, error)) return false;
  if (read.status) {
    *error = std::string("the configuration does not read: ") + status_name(read.status) + " at " + read.failed_path;
    return false;
  }
  std::string xml;
  if (!(state ? print_state_reply : print_reply)(read.reply.get(), Format::xml, &xml, error)) return false;
  lyd_node *tree = nullptr;
  if (!xml.empty() &&
      lyd_parse_data_mem(ctx_, xml.c_str(), LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_STRICT, 0, &tree) != LY_SUCCESS) {
    *error = libyang_error(ctx_);
    return false;
  }
  out->reset(tree);
  return true;
}

bool Router::operational(Lyd *out, std::string *error) {
  std::lock_guard<std::mutex> hold(mutex_);
  return current(error) && read_view(RequestKind::get, out, error);
}

bool Router::current(std::string *error) {
  struct stat st;
  if (stat(file_.c_str(), &st) == 0 && read_from_ == FileId{st.st_dev, st.st_ino, st.st_mtim, st.st_size}) return true;
  return refresh(error);
}

bool Router::running(Lyd *out, std::string *error) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!current(error)) return false;
  lyd_node *copy = nullptr;
  if (running_ && lyd_dup_siblings(running_.get(), nullptr, LYD_DUP_RECURSIVE, &copy) != LY_SUCCESS) {
    *error = libyang_error(ctx_);
    return false;
  }
  out->reset(copy);
  return true;
}

EditOutcome Router::edit(const lyd_node *config, DefaultOperation op, bool test_only) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (std::string err; !current(&err)) return {"operation-failed", "the datastore does not read: " + err, ""};
  lyd_node *copy = nullptr;
  if (config && lyd_dup_siblings(config, nullptr, LYD_DUP_RECURSIVE, &copy) != LY_SUCCESS)
    return {"operation-failed", libyang_error(ctx_), ""};
  Lyd edit(copy);
  if (op == DefaultOperation::none) {
    std::string missing;
    std::vector<lyd_node *> tops;
    for (lyd_node *n = edit.get(); n; n = n->next) tops.push_back(n);
    lyd_node *kept = nullptr;
    edit.release();
    for (lyd_node *n : tops) {
      if (prune_for_none(n, running_.get(), &missing))
        kept = kept ? kept : n;
      else
        lyd_free_tree(n);
    }
    edit.reset(kept ? lyd_first_sibling(kept) : nullptr);
    if (!missing.empty()) return {"data-missing", "the node does not exist and default-operation is none", missing};
  }
  if (!edit) {
    // Nothing to change; replacing the whole configuration by nothing would
    // remove the default instance, which the router keeps.
    if (op == DefaultOperation::replace)
      return {"operation-not-supported", "replacing the whole configuration by an empty one is not supported", ""};
    return {};
  }
  EditOutcome conflict = conflict_in(edit.get(), running_.get());
  std::string xml;
  if (!print_xml(edit.get(), &xml)) return {"operation-failed", libyang_error(ctx_), ""};
  bool replace = op == DefaultOperation::replace;
  if (conflict.ok()) return commit(xml, replace, test_only);
  // The conflict's tag, with the plug-in's own words when it refuses the edit too.
  EditOutcome mapped = commit(xml, replace, true);
  if (mapped.tag == "invalid-value") {
    conflict.message = mapped.message;
    if (!mapped.path.empty()) conflict.path = mapped.path;
  }
  return conflict;
}

EditOutcome Router::commit(const std::string &xml, bool replace, bool test_only) {
  std::string err;
  Tree request =
      parse_request(std::string("<config xmlns=\"") + kNetconfNs + "\">" + xml + "</config>", Format::xml, &err);
  if (!request) return {"invalid-value", err, ""};
  MapOptions mo;
  mo.replace = replace;
  CommitResult r = commit_edit(*plugin_, file_, request.get(), mo, test_only);
  using Outcome = CommitResult::Outcome;
  switch (r.outcome) {
    case Outcome::committed:
      if (!r.changes.empty() && !refresh(&err))
        return {"operation-failed", "committed, but the configuration does not read back: " + err, ""};
      return {};
    case Outcome::dry_run:
      return {};
    case Outcome::refused: {
      std::string message = r.mapped.message.empty() ? status_name(r.mapped.status) : r.mapped.message;
      return {"invalid-value", message, instance_identifier(r.mapped.failed_path)};
    }
    case Outcome::failed: {
      const std::string &tag = r.edit_error.tag;
      bool conflict = tag == "data-exists" || tag == "data-missing";
      return {conflict ? tag : "operation-failed", r.edit_error.message + " (native " + r.edit_error.path + ")", ""};
    }
    case Outcome::invalid:
    case Outcome::bad_store:
    case Outcome::io_error:
      return {"operation-failed", r.message, ""};
  }
  return {"operation-failed", "unknown commit outcome", ""};
}

}  // namespace netconfd
