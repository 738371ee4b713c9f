// The plug-in, its bindings and the forward walk of a request.
#include "standin/mapper.hpp"

#include <dlfcn.h>
#include <libyang/libyang.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "ctx.hpp"
#include "path.hpp"
#include "schema.hpp"
#include "standin/input_file.hpp"
#include "sysdb.h"
#include "tree.hpp"

using namespace yfw_impl;

namespace yfw_standin {

namespace {

struct Name {
  const char *text;
  Direction direction;
};
const Name kDirections[] = {{"fwd", Direction::forward}, {"rev", Direction::reverse}, {"when", Direction::when}};

struct KindName {
  const char *text;
  CallbackKind kind;
};
const KindName kKinds[] = {{"container", CallbackKind::container},
                           {"entry", CallbackKind::entry},
                           {"leaf", CallbackKind::leaf},
                           {"when", CallbackKind::when}};

// Descends from the top of the schema one name at a time; the null start makes the first lookup a
// top-level one. An empty path, or a name not found at its level, gives nullptr.
const lysc_node *resolve(const std::string &path) {
  std::vector<std::string_view> names;
  if (!split_plain(path, &names) || names.empty()) return nullptr;
  const lysc_node *s = nullptr;
  for (std::string_view n : names)
    if (!(s = schema_child(s, n))) return nullptr;
  return s;
}

// The kind a callback must have for its schema node.
bool kind_fits(CallbackKind k, const lysc_node *s) {
  switch (k) {
    case CallbackKind::container:
      return kind_of(s) == Kind::container;
    case CallbackKind::entry:
      return kind_of(s) == Kind::list;
    case CallbackKind::leaf:
      return kind_of(s) == Kind::leaf || kind_of(s) == Kind::leaflist;
    // A condition may hang on a node of any kind, so there is nothing to compare.
    case CallbackKind::when:
      return true;
  }
  return false;
}

using ContainerFn = status_code (*)(yfw_map_ctx *, yfw_datatree *, uint32_t, yfw_datatree *);
using NodeFn = status_code (*)(yfw_map_ctx *, yfw_datatree *, yfw_datatree *);
using WhenFn = status_code (*)(yfw_map_ctx *, yfw_datatree *);

// The kind alone picks the signature the untyped pointer is cast to, so a row's kind must match
// how the plug-in defines the function; nothing can check that at run time. A container callback
// is also told whether the node has children (1 or 0), and a when callback gets no destination.
status_code call(const Binding &b, yfw_map_ctx *ctx, yfw_datatree *node, yfw_datatree *dst) {
  switch (b.kind) {
    case CallbackKind::container:
      return reinterpret_cast<ContainerFn>(b.function)(ctx, node, node->child_count ? 1u : 0u, dst);
    case CallbackKind::entry:
    case CallbackKind::leaf:
      return reinterpret_cast<NodeFn>(b.function)(ctx, node, dst);
    case CallbackKind::when:
      return reinterpret_cast<WhenFn>(b.function)(ctx, node);
  }
  return YFW_ERR_INVALID_ARG;
}

// The tables models mirror the OpenConfig tables: their reply callbacks add
// below the table's OpenConfig entry, which the walk hands them.
const char *const kTablesModules[] = {"Tarnwell-KELO-QEL-PRIVATE-ocni-ipv4-tables-oper",
                                      "Tarnwell-KELO-QEL-PRIVATE-ocni-ipv6-tables-oper"};

// The OpenConfig table entry of a node of a tables reply (at or below its
// "table" entry), found or made below root with the instance and table keys
// of the reply ("default" is the instance "DEFAULT"); nullptr for any other node.
yfw_datatree *table_entry_of(const yfw_datatree *node, yfw_datatree *root) {
  std::vector<const yfw_datatree *> chain;  // from the top container down
  for (const yfw_datatree *n = node; n && n->schema; n = n->parent) chain.insert(chain.begin(), n);
  // Counting from the top, index 0 is the top container, 2 the instance entry and 4 the table
  // entry. A shorter chain is a node above the tables, which has no entry to map to.
  if (chain.size() < 5 || kind_of(schema(chain[4])) != Kind::list) return nullptr;
  bool tables = false;
  for (const char *m : kTablesModules) tables = tables || std::strcmp(module_of(schema(chain[0])), m) == 0;
  if (!tables) return nullptr;
  const yfw_datatree *ni = chain[2], *table = chain[4];
  const yfw_datatree *name = child_named(ni, "name"), *protocol = child_named(table, "protocol"),
                     *family = child_named(table, "address-family");
  // All three keys must be present with a value, since they name the entry to find or make.
  // Without them the caller falls back to its general destination.
  for (const yfw_datatree *k : {name, protocol, family})
    if (!k || !(k->flags & YFW_DT_VALUE_SET)) return nullptr;
  const std::string instance = std::strcmp(name->value, "default") == 0 ? "DEFAULT" : name->value;
  const std::vector<Component> path = {{"network-instances", {}},
                                       {"network-instance", {{"name", instance}}},
                                       {"tables", {}},
                                       {"table", {{"protocol", protocol->value}, {"address-family", family->value}}}};
  yfw_datatree *entry = nullptr;
  if (walk_keyed(root, path, yfw_impl::Walk::create, module_ns("openconfig-network-instance"), &entry, nullptr))
    return nullptr;
  return entry;
}

// Walks a tree depth first, calling a node's callback before going to its children. It keeps
// references and a bare pointer to the destination tree, so the plug-in, session, result and tree
// must outlive it.
class Walk {
 public:
  Walk(const Plugin &plugin, Session &session, yfw_datatree *dst, MapResult &result, bool edit,
       Direction direction = Direction::forward)
      : plugin_(plugin), session_(session), dst_(dst), result_(result), edit_(edit), direction_(direction) {}

  // Returns the first non-zero status and visits nothing after it. A node without a schema, such
  // as a root, is neither counted nor looked up, but its children are walked.
  status_code visit(yfw_datatree *node) {
    if (node->schema) {
      ++result_.nodes_in;
      // Uses row and not find, because find knows only callback rows and would hide the none rows
      // tested next.
      const Binding *b = plugin_.row(direction_, node->schema);
      // An edit of a node no mapping serves would be lost; a read of it finds nothing.
      if (edit_ && b && b->service == Service::none) {
        failed_ = node;
        result_.message = b->path + " is not served: " + b->reason;
        return YFW_ERR_NOT_SERVED;
      }
      // For a through row, or a none row on a read, nothing is called and the walk goes straight
      // on to the children.
      if (b && b->service == Service::callback) {
        // Must come before the call, so that the session holds this node while the callback runs.
        session_.set_current_node(node);
        ++result_.callbacks;
        // Only replies are redirected to a table entry; a forward callback always writes below the
        // destination given to the walk.
        yfw_datatree *dst = direction_ == Direction::reverse ? table_entry_of(node, dst_) : nullptr;
        status_code st = call(*b, session_.ctx(), node, dst ? dst : dst_);
        // Native data of an interface in no VRF has no place in a network
        // instance: it is left out, and the read goes on.
        if (st == YMAP_ERR_NO_VRF && direction_ == Direction::reverse) return 0;
        // Any other error ends the whole walk, and going forward that includes YMAP_ERR_NO_VRF.
        // The early return above leaves out the node's children as well as the node.
        if (st) {
          failed_ = node;
          return st;
        }
      }
    }
    // A list entry's keys come before its other children.
    std::vector<yfw_datatree *> order;
    order.reserve(node->child_count);
    if (kind_of(schema(node)) == Kind::list) {
      // Keys go in schema order, whatever their order in the tree, and a missing key is passed
      // over. For a list keyed by name, the children enabled, name are visited as name, enabled.
      // The node's own child array is left as it was.
      for (const lysc_node *k : keys_of(schema(node)))
        if (yfw_datatree *key = first_child(node, k)) order.push_back(key);
    }
    for (uint32_t i = 0; i < node->child_count; ++i) {
      yfw_datatree *c = node->children[i];
      if (!(kind_of(schema(node)) == Kind::list && is_key(schema(c)))) order.push_back(c);
    }
    for (yfw_datatree *c : order)
      if (status_code st = visit(c)) return st;
    return 0;
  }

  // A node recorded by the session wins over the one being visited, as it can say more exactly
  // where a callback failed. Null when neither is set.
  yfw_datatree *failed() const { return session_.failed_node() ? session_.failed_node() : failed_; }

 private:
  const Plugin &plugin_;
  Session &session_;
  yfw_datatree *dst_;
  MapResult &result_;
  bool edit_;
  Direction direction_;
  yfw_datatree *failed_ = nullptr;
};

// The modules whose configuration nodes every table covers, by direction.
struct ServedModule {
  Direction direction;
  const char *module;
};
// Plugin::load refuses a table that leaves out a configuration node of a module listed here.
// Reverse rows are not checked, so a reply node without a row is just walked through.
const ServedModule kServedModules[] = {{Direction::forward, "openconfig-network-instance"}};

// The reason of a through or none row: the rest of its line.
std::string rest_of(std::istringstream &row) {
  std::string rest;
  std::getline(row, rest);
  // The text starts right after the path, so it has leading blanks, and a file with CRLF line ends
  // leaves a carriage return at the end. For " no such table\r", b is 1 and e is 13, which keeps
  // 13 characters.
  size_t b = rest.find_first_not_of(" \t");
  size_t e = rest.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : rest.substr(b, e - b + 1);
}

struct StatusName {
  status_code code;
  const char *name;
};
const StatusName kStatusNames[] = {
    {YMAP_ERR_INVALID_ARGS, "YMAP_ERR_INVALID_ARGS"},
    {YMAP_ERR_INVALID_REQUEST, "YMAP_ERR_INVALID_REQUEST"},
    {YMAP_ERR_LIMIT_EXCEEDED, "YMAP_ERR_LIMIT_EXCEEDED"},
    {YMAP_ERR_NO_VRF, "YMAP_ERR_NO_VRF"},
    {YFW_ERR_ALREADY_EXISTS, "YFW_ERR_ALREADY_EXISTS"},
    {YFW_ERR_NOT_FOUND, "YFW_ERR_NOT_FOUND"},
    {YFW_ERR_INVALID_PATH, "YFW_ERR_INVALID_PATH"},
    {YFW_ERR_NO_MEMORY, "YFW_ERR_NO_MEMORY"},
    {YFW_ERR_INVALID_ARG, "YFW_ERR_INVALID_ARG"},
    {YFW_ERR_NOT_SERVED, "YFW_ERR_NOT_SERVED"},
    {SYSDB_ERR_NOT_FOUND, "SYSDB_ERR_NOT_FOUND"},
    {SYSDB_ERR_BAD_CONN, "SYSDB_ERR_BAD_CONN"},
    {SYSDB_ERR_BAD_ARG, "SYSDB_ERR_BAD_ARG"},
};

}  // namespace

// Adds to the rows already in out, and the check for double rows covers those too. After a failure
// the rows read so far stay in out, so the caller should drop it.
bool read_bindings(const std::string &file, std::vector<Binding> *out, std::string *error) {
  std::string text;
  if (!standin::read_input_file(file, &text, error)) return false;
  const size_t before = out->size();
  // A view into text, which has to stay alive and unchanged until the loop ends.
  std::string_view rest = text;
  // Blank and comment lines count too, so n is the real line number in messages.
  for (int n = 1; !rest.empty(); ++n) {
    std::istringstream row{std::string(standin::next_line(&rest))};
    std::string dir, kind, path, callback, extra;
    if (!(row >> dir) || dir[0] == '#') continue;
    auto fail = [&](const std::string &what) {
      *error = file + ":" + std::to_string(n) + ": " + what;
      return false;
    };
    Binding b{};
    b.line = n;
    if (!(row >> kind)) return fail("a row is: direction kind schema-node callback");
    // Any other word is taken for a callback kind here; a misspelt one is caught further down,
    // when it matches nothing in kKinds.
    b.service = kind == "through" ? Service::through : kind == "none" ? Service::none : Service::callback;
    if (b.service == Service::callback) {
      // Exactly four words are allowed: a fifth is refused rather than dropped without notice.
      if (!(row >> path >> callback) || (row >> extra)) return fail("a row is: direction kind schema-node callback");
    } else {
      // The reason is required, as the refusal of an edit quotes it for a none row.
      if (!(row >> path) || (b.reason = rest_of(row)).empty())
        return fail("a " + kind + " row is: direction " + kind + " schema-node reason");
    }
    b.path = path;
    b.callback = callback;
    bool known = false;
    for (const Name &d : kDirections)
      if (dir == d.text) b.direction = d.direction, known = true;
    if (!known) return fail("unknown direction '" + dir + "'");
    // The words through and none are not in kKinds, so such rows count as known from the start and
    // their kind field keeps its zero value.
    known = b.service != Service::callback;
    for (const KindName &k : kKinds)
      if (kind == k.text) b.kind = k.kind, known = true;
    if (!known) return fail("unknown kind '" + kind + "'");
    if (b.service != Service::callback && b.direction == Direction::when)
      return fail("\"when\" goes with \"when\" and nothing else");
    // Direction and kind must both be when or neither: "fwd when" compares false with true and is
    // refused. The test above is separate because a through or none row has no meaningful kind.
    if (b.service == Service::callback && (b.direction == Direction::when) != (b.kind == CallbackKind::when))
      return fail("\"when\" goes with \"when\" and nothing else");
    const lysc_node *s = resolve(path);
    if (!s) return fail("no schema node " + path);
    if (b.service == Service::callback && !kind_fits(b.kind, s))
      return fail("a " + kind + " callback cannot serve " + path);
    // Serving through children means the walk passes the node without a call. A leaf has no
    // children, and a list entry would be lost unnoticed.
    if (b.service == Service::through && kind_of(s) != Kind::container)
      return fail("only a container is served through its children: " + path);
    b.schema = s;
    // Rows are compared by schema node and direction, so one node may have both a fwd and a rev
    // row. Two rows for the same direction would overwrite each other in the maps that
    // Plugin::load builds.
    for (const Binding &o : *out)
      if (o.direction == b.direction && o.schema == s)
        return fail(path + " is bound already, on line " + std::to_string(o.line));
    out->push_back(std::move(b));
  }
  // A table that binds nothing would map every request to nothing, and call it success.
  if (out->size() == before) {
    *error = file + ": no bindings";
    return false;
  }
  return true;
}

// The order matters: the schema must load before the bindings, whose paths are resolved against
// it, and symbols need the open library. The lookup maps are filled last, once every check has
// passed. On failure the half-built plug-in is destroyed, which closes the library if it was
// opened.
std::unique_ptr<Plugin> Plugin::load(const std::string &library, const std::string &bindings, std::string *error) {
  std::unique_ptr<Plugin> p(new Plugin);
  if (!schema_ctx()) {
    *error = "the schema does not load";
    return nullptr;
  }
  if (!read_bindings(bindings, &p->bindings_, error)) return nullptr;
  // RTLD_NOW makes an unresolved function fail here and not in the middle of a request; RTLD_LOCAL
  // keeps the plug-in's symbols out of the lookup for libraries loaded later.
  p->handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!p->handle_) {
    const char *e = dlerror();
    *error = "cannot load the plug-in: " + std::string(e ? e : library);
    return nullptr;
  }
  // All missing callbacks are gathered first, so one run reports the full list.
  std::string missing;
  for (Binding &b : p->bindings_) {
    if (b.service != Service::callback) continue;
    b.function = dlsym(p->handle_, b.callback.c_str());
    if (!b.function)
      missing += "\n  " + bindings + ":" + std::to_string(b.line) + ": " + b.callback + " (" + b.path + ")";
  }
  if (!missing.empty()) {
    *error = library + " does not export the callbacks bound to:" + missing;
    return nullptr;
  }
  // A node without a row would be skipped by the walk without a word.
  std::string rowless;
  for (const ServedModule &m : kServedModules)
    for (const std::string &path : nodes_without_row(p->bindings_, m.direction, m.module)) rowless += "\n  " + path;
  if (!rowless.empty()) {
    *error = bindings +
             " gives neither a callback nor a reason (a through or none row) for the configuration nodes:" + rowless;
    return nullptr;
  }
  // The maps hold pointers into bindings_, which must not grow or be reordered from here on. rows_
  // takes each row, index_ only those with a callback.
  for (const Binding &b : p->bindings_) {
    p->rows_[static_cast<int>(b.direction)][b.schema] = &b;
    if (b.service == Service::callback) p->index_[static_cast<int>(b.direction)][b.schema] = &b;
  }
  return p;
}

// Lists the paths of configuration nodes that lack a row in this direction. A none row also
// answers for everything below it, while a through row answers for itself alone. This relies on
// config_nodes giving a node before its descendants, with those following it directly.
std::vector<std::string> nodes_without_row(const std::vector<Binding> &rows, Direction direction,
                                           const std::string &module) {
  std::unordered_map<const void *, const Binding *> by_schema;
  for (const Binding &b : rows)
    if (b.direction == direction) by_schema[b.schema] = &b;
  std::vector<std::string> out;
  std::vector<std::string> unserved;  // paths of none rows met, whose nodes below need none
  for (const auto &[path, s] : config_nodes(module)) {
    // Drops a none path once the listing has left its subtree. The added slash matters: with
    // "/a/b" held, "/a/b/c" is below it, but "/a/bc" is not.
    while (!unserved.empty() && path.compare(0, unserved.back().size() + 1, unserved.back() + "/") != 0)
      unserved.pop_back();
    if (!unserved.empty()) continue;
    auto it = by_schema.find(s);
    if (it == by_schema.end()) {
      out.push_back(path);
    } else if (it->second->service == Service::none) {
      unserved.push_back(path);
    }
  }
  return out;
}

// Closing the library makes the function pointers in the bindings invalid, so no callback may run
// after this. The handle is null when loading stopped before dlopen.
Plugin::~Plugin() {
  if (handle_) dlclose(handle_);
}

// Finds callback rows only; a through or none row gives nullptr, just like no row.
const Binding *Plugin::find(Direction direction, const void *schema) const {
  const auto &ix = index_[static_cast<int>(direction)];
  auto it = ix.find(schema);
  return it == ix.end() ? nullptr : it->second;
}

// Finds a row of any service, so the caller must look at service before using function.
const Binding *Plugin::row(Direction direction, const void *schema) const {
  const auto &ix = rows_[static_cast<int>(direction)];
  auto it = ix.find(schema);
  return it == ix.end() ? nullptr : it->second;
}

// load does not call this. The result is the plug-in's own, or -1 when it exports no such
// function.
int Plugin::init() const {
  auto fn = reinterpret_cast<int (*)(void)>(symbol("yfw_infrarsi_init"));
  return fn ? fn() : -1;
}

// The handle is tested because dlsym with a null handle can search the whole program instead of
// failing.
void *Plugin::symbol(const char *name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

// A node without a schema adds nothing itself, but its children still count: a bare root over a
// container with two leaves gives 3.
size_t count_nodes(const yfw_datatree *root) {
  if (!root) return 0;
  size_t n = root->schema ? 1 : 0;
  for (uint32_t i = 0; i < root->child_count; ++i) n += count_nodes(root->children[i]);
  return n;
}

namespace {

SessionOptions session_options(const MapOptions &options) {
  SessionOptions so;
  so.op_code = options.kind == RequestKind::edit  ? YFW_REQ_EDIT_CONFIG
               : options.kind == RequestKind::get ? YFW_REQ_GET
                                                  : YFW_REQ_GET_CONFIG;
  so.replace = options.replace;
  so.trace = options.trace;
  so.log_levels = 0;
  return so;
}

// The walk's outcome: the tree it built, each list entry once, or nothing
// when it failed (a refused request hands nothing on), with the node that failed.
void finish(status_code status, const Walk &walk, Session &session, Tree *built, MapResult *result) {
  result->status = status;
  if (status) {
    // Only a failure with a known node sets the path; otherwise it stays as it was.
    if (yfw_datatree *f = walk.failed()) result->failed_path = data_path(f);
    // The session's message, when there is one, replaces the text the walk may have left for a
    // node that is not served.
    if (const char *m = session.request()->error_message) result->message = m;
    *built = new_root();
  } else {
    merge_equal_entries(built->get());
  }
  // Counted after the merge or the reset, so the figure describes the tree handed back: equal
  // entries count once.
  result->nodes_out = count_nodes(built->get());
  result->trace = session.trace_buffer_lines();
}

}  // namespace

// Changes the caller's request by setting operations on its nodes, so a request mapped twice is
// not the same tree the second time.
MapResult map_request(const Plugin &plugin, yfw_datatree *request, const MapOptions &options) {
  MapResult result;
  Session session(session_options(options));
  result.native = new_root();
  // Only top-level nodes without an operation of their own become replace. This has to come before
  // inherit_operations, so that it starts from the operations set here.
  if (options.replace) {
    for (uint32_t i = 0; i < request->child_count; ++i)
      if (!(request->children[i]->flags & YFW_DT_OP_SET)) set_operation(request->children[i], YFW_OP_REPLACE);
  }
  inherit_operations(request);
  Walk walk(plugin, session, result.native.get(), result, options.kind == RequestKind::edit);
  finish(walk.visit(request), walk, session, &result.native, &result);
  return result;
}

// The walk is told it is no edit, so a none row does not stop a reply, and callbacks come from the
// rev rows.
MapResult map_reply(const Plugin &plugin, yfw_datatree *data, const MapOptions &options) {
  MapResult result;
  MapOptions read = options;
  if (read.kind == RequestKind::edit) read.kind = RequestKind::get_config;  // native data is only ever read
  Session session(session_options(read));
  result.reply = new_root();
  Walk walk(plugin, session, result.reply.get(), result, false, Direction::reverse);
  finish(walk.visit(data), walk, session, &result.reply, &result);
  return result;
}

// Names the module of the first top-level node for which no forward row exists, or gives an empty
// string. Through and none rows count as served here, so an edit can pass this test and still be
// refused in the walk. Each top-level node must have a schema.
std::string unserved_module(const Plugin &plugin, const yfw_datatree *request) {
  for (uint32_t i = 0; i < request->child_count; ++i) {
    const lys_module *m = schema(request->children[i])->module;
    bool served = false;
    for (const Binding &b : plugin.bindings())
      served = served || (b.direction == Direction::forward && static_cast<const lysc_node *>(b.schema)->module == m);
    if (!served) return m->name;
  }
  return "";
}

// A code that is not in the table gives an empty string, never null.
const char *status_name(status_code status) {
  for (const StatusName &s : kStatusNames)
    if (s.code == status) return s.name;
  return "";
}

}  // namespace yfw_standin
