/*
 * Keeps one libyang context for the process and answers questions about its schema nodes: kind,
 * name, keys, conditions and children. Loading fills the context from a directory of YANG modules
 * plus ietf-netconf; lookups by name go through schema_ctx(), which loads the built-in directory
 * when there is no context yet. Answers that take a walk are cached per node. A new load drops
 * context and caches together, so node pointers, names and references handed out before it are no
 * longer valid.
 */
#include "schema.hpp"

#include <dirent.h>
#include <libyang/libyang.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "../yang_dir.hpp"

#ifndef YFW_YANG_DIR
#error "YFW_YANG_DIR must name the directory of the YANG modules"
#endif
#ifndef YFW_IETF_DIR
#define YFW_IETF_DIR "/usr/share/yuma/modules/ietf"
#endif

namespace yfw_impl {
namespace {

struct SchemaState {
  ly_ctx *ctx = nullptr;
  // The data children of each schema node asked about (nullptr: the top-level nodes), by name.
  std::unordered_map<const lysc_node *, std::vector<std::pair<std::string_view, const lysc_node *>>> children;
  std::unordered_map<const lysc_node *, std::vector<const lysc_node *>> keys;
  std::unordered_map<const lysc_node *, std::vector<const lysc_node *>> when_atoms;

  ~SchemaState() { reset(); }
  // The caches go first because they hold pointers and name views into the context's memory. A
  // repeated call finds ctx null, so the destructor and the failure paths can all use it.
  void reset() {
    children.clear();
    keys.clear();
    when_atoms.clear();
    if (ctx) ly_ctx_destroy(ctx);
    ctx = nullptr;
  }
};

SchemaState &state() {
  static SchemaState s;
  return s;
}

// "a.yang" gives "a"; a file called just ".yang" fails the size test. A directory that does not
// open gives an empty list, which load_schema reports as holding no module.
std::vector<std::string> module_names(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent *e = readdir(d)) {
    std::string f = e->d_name;
    if (f.size() > 5 && f.compare(f.size() - 5, 5, ".yang") == 0) names.push_back(f.substr(0, f.size() - 5));
  }
  closedir(d);
  // readdir promises no order; sorting keeps the load order, and so the first module to fail, the
  // same everywhere.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

bool load_schema(const std::string &dir, std::string *error) {
  SchemaState &s = state();
  s.reset();
  // Errors are stored instead of printed, so that ly_errmsg below can supply the text for *error.
  ly_log_options(LY_LOSTORE_LAST);
  if (ly_ctx_new(dir.c_str(), LY_CTX_NO_YANGLIBRARY, &s.ctx) != LY_SUCCESS) {
    if (error) *error = "cannot create a schema context for " + dir;
    return false;
  }
  std::vector<std::string> names = module_names(dir);
  if (names.empty()) {
    if (error) *error = "no YANG module in " + dir;
    // Without this reset the context without our modules would stay, and schema_ctx() would return
    // it instead of loading the built-in directory.
    s.reset();
    return false;
  }
  // Edit operations are ietf-netconf's metadata.
  ly_ctx_set_searchdir(s.ctx, YFW_IETF_DIR);
  // Added after the check for an empty list, so a directory without modules is still refused.
  names.push_back("ietf-netconf");
  for (const std::string &n : names) {
    if (!ly_ctx_load_module(s.ctx, n.c_str(), nullptr, nullptr)) {
      if (error) {
        // The message belongs to the context, so it is copied into *error before reset() destroys
        // it.
        const char *m = ly_errmsg(s.ctx);
        *error = "module " + n + " does not load: " + (m ? m : "unknown error");
      }
      s.reset();
      return false;
    }
  }
  return true;
}

ly_ctx *schema_ctx() {
  SchemaState &s = state();
  // A failed load leaves ctx null, so the next call tries again and reports again.
  if (!s.ctx) {
    std::string err;
    if (!load_schema(platform_yang_dir(YFW_YANG_DIR).c_str(), &err)) {
      std::fprintf(stderr, "yfw: %s\n", err.c_str());
      return nullptr;
    }
  }
  return s.ctx;
}

Kind kind_of(const lysc_node *s) {
  if (!s) return Kind::other;
  switch (s->nodetype) {
    case LYS_CONTAINER:
      return Kind::container;
    case LYS_LIST:
      return Kind::list;
    case LYS_LEAF:
      return Kind::leaf;
    case LYS_LEAFLIST:
      return Kind::leaflist;
    default:
      return Kind::other;
  }
}

const char *name_of(const lysc_node *s) { return s ? s->name : nullptr; }
const char *ns_of(const lysc_node *s) { return s ? s->module->ns : nullptr; }
const char *module_of(const lysc_node *s) { return s ? s->module->name : nullptr; }
bool is_key(const lysc_node *s) { return s && lysc_is_key(s); }

// The returned reference survives later insertions, since an unordered_map does not move its
// elements when it grows; it ends with the next load_schema.
const std::vector<const lysc_node *> &keys_of(const lysc_node *list) {
  auto &cache = state().keys;
  auto it = cache.find(list);
  if (it != cache.end()) return it->second;
  std::vector<const lysc_node *> k;
  for (const lysc_node *c = lysc_node_child(list); c; c = c->next)
    if (lysc_is_key(c)) k.push_back(c);
  return cache.emplace(list, std::move(k)).first->second;
}

const std::vector<const lysc_node *> &when_refers_to(const lysc_node *s) {
  auto &cache = state().when_atoms;
  auto it = cache.find(s);
  if (it != cache.end()) return it->second;
  // A condition that libyang cannot analyse adds nothing. Each condition has its own set, so a
  // node that two of them refer to is listed twice.
  std::vector<const lysc_node *> atoms;
  lysc_when **whens = s ? lysc_node_when(s) : nullptr;
  LY_ARRAY_COUNT_TYPE i = 0;
  LY_ARRAY_FOR(whens, i) {
    ly_set *set = nullptr;
    if (lys_find_expr_atoms(whens[i]->context, s->module, whens[i]->cond, whens[i]->prefixes, 0, &set) == LY_SUCCESS)
      for (uint32_t j = 0; j < set->count; ++j) atoms.push_back(set->snodes[j]);
    ly_set_free(set, nullptr);
  }
  return cache.emplace(s, std::move(atoms)).first->second;
}

// The first question about a parent lists all its children; later ones, even for unknown names,
// only scan that list. If two modules have a top-level node of the same name, the module that
// comes earlier in the context wins.
const lysc_node *schema_child(const lysc_node *parent, std::string_view name) {
  ly_ctx *ctx = schema_ctx();
  if (!ctx) return nullptr;
  auto &cache = state().children;
  auto it = cache.find(parent);
  if (it == cache.end()) {
    std::vector<std::pair<std::string_view, const lysc_node *>> kids;
    if (parent) {
      // lys_getnext looks through choice and case nodes, so their data nodes are listed as direct
      // children, as they stand in a data tree.
      for (const lysc_node *c = nullptr; (c = lys_getnext(c, parent, nullptr, 0));) kids.emplace_back(c->name, c);
    } else {
      uint32_t i = 0;
      for (const lys_module *m; (m = ly_ctx_get_module_iter(ctx, &i));) {
        if (!m->implemented || !m->compiled) continue;
        for (const lysc_node *c = nullptr; (c = lys_getnext(c, nullptr, m->compiled, 0));)
          kids.emplace_back(c->name, c);
      }
    }
    it = cache.emplace(parent, std::move(kids)).first;
  }
  for (const auto &[n, c] : it->second)
    if (n == name) return c;
  return nullptr;
}

const char *module_name_of_ns(const char *ns) {
  ly_ctx *ctx = schema_ctx();
  if (!ctx || !ns) return nullptr;
  const lys_module *m = ly_ctx_get_module_implemented_ns(ctx, ns);
  return m ? m->name : nullptr;
}

namespace {

// A node is added before its descendants, and the path grows by one name per level: "" becomes
// "/vrfs", then "/vrfs/vrf". The module counts only at the top, where parent is null.
void collect_config(const lysc_node *parent, const lysc_module *module, const std::string &path,
                    std::vector<std::pair<std::string, const lysc_node *>> *out) {
  for (const lysc_node *c = nullptr; (c = lys_getnext(c, parent, parent ? nullptr : module, 0));) {
    // YANG allows no configuration below a read-only node, so the whole subtree can be skipped.
    if (!(c->flags & LYS_CONFIG_W)) continue;
    std::string p = path + "/" + c->name;
    out->emplace_back(p, c);
    collect_config(c, module, p, out);
  }
}

}  // namespace

std::vector<std::pair<std::string, const lysc_node *>> config_nodes(const std::string &module) {
  std::vector<std::pair<std::string, const lysc_node *>> out;
  ly_ctx *ctx = schema_ctx();
  const lys_module *m = ctx ? ly_ctx_get_module_implemented(ctx, module.c_str()) : nullptr;
  if (m && m->compiled) collect_config(nullptr, m->compiled, "", &out);
  return out;
}

const char *module_ns(const char *module_name) {
  ly_ctx *ctx = schema_ctx();
  if (!ctx || !module_name) return nullptr;
  const lys_module *m = ly_ctx_get_module_implemented(ctx, module_name);
  return m ? m->ns : nullptr;
}

}  // namespace yfw_impl
