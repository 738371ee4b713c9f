// The native datastore: the store items it implies, the selections of native
// read requests, and OpenConfig read requests and replies.
#include "router/datastore.hpp"

#include <arpa/inet.h>
#include <libyang/libyang.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "path.hpp"
#include "select.hpp"
#include "standin/sysdb_standin.hpp"
#include "tree.hpp"

using namespace yfw_impl;

namespace yfw_standin {

namespace {

// read_request accepts nodes of this module alone, so a step to a node that another module adds to
// the same tree is refused.
constexpr const char *kOcNiModule = "openconfig-network-instance";

using Step = router::ReadPath::Step;

// The read of the whole tree: its one step, and the path messages name it by.
const std::vector<Step> kWhole = {{"network-instances", {}}};
const std::string kWholeText = "/network-instances";

// A step as the framework's path walk takes it.
Component component_of(const Step &step) {
  Component c;
  c.name = step.name;
  for (const auto &[key, value] : step.keys) c.keys.emplace_back(key, value);
  return c;
}

// Null stands both for a leaf that is missing and for one without a value; the callers treat the
// two alike.
const char *leaf(const yfw_datatree *n, const char *name) {
  const yfw_datatree *c = child_named(n, name);
  return c && (c->flags & YFW_DT_VALUE_SET) ? c->value : nullptr;
}

template <typename F>
void each_named(const yfw_datatree *n, const char *name, F &&f) {
  // A null node has no children here, so callers can pass a missing container straight on. f
  // cannot end the loop, which is why callers that may fail keep a flag of their own.
  for (uint32_t i = 0; n && i < n->child_count; ++i)
    if (n->children[i]->name && std::strcmp(n->children[i]->name, name) == 0) f(n->children[i]);
}

// Turns decimal text into unpadded hexadecimal: "10" becomes "0xa". Null, and text that does not
// start with a number, become "0x0".
std::string hex(const char *decimal) {
  char buf[16] = {};
  std::snprintf(buf, sizeof buf, "0x%lx", std::strtoul(decimal ? decimal : "0", nullptr, 10));
  return buf;
}

// The store's form of an IPv4 address: eight hexadecimal digits in network order.
std::string hex_address(const char *dotted) {
  in_addr a{};
  if (!dotted || inet_pton(AF_INET, dotted, &a) != 1) return "";
  char buf[16] = {};
  std::snprintf(buf, sizeof buf, "%08x", ntohl(a.s_addr));
  return buf;
}

// The store names of a route target below an "import-rt/" or "export-rt/"
// directory, each handed to f.
template <typename F>
void route_target_paths(const yfw_datatree *rt, F &&f) {
  // The type leaf picks the code that starts the path; with no type, or one not in the table, f is
  // never called.
  const char *type = leaf(rt, "type");
  struct Type {
    const char *name, *code;
  };
  static constexpr Type kTypes[] = {{"as", "0x0"}, {"ipv4-address", "0x1"}, {"four-byte-as", "0x2"}};
  for (const Type &t : kTypes) {
    if (!type || std::strcmp(type, t.name) != 0) continue;
    // With type four-byte-as, as-xx 1, as 10 and as-index 5, the path is "0x2/0x1/0xa/0x5/ord_a".
    // A missing leaf counts as 0.
    each_named(rt, "as-or-four-byte-as", [&](const yfw_datatree *e) {
      std::string path = t.code;
      for (const char *k : {"as-xx", "as", "as-index"}) path.append("/").append(hex(leaf(e, k)));
      f(path.append("/ord_a"));
    });
    each_named(rt, "ipv4-address", [&](const yfw_datatree *e) {
      std::string path = t.code;
      path.append("/________/________/________/").append(hex_address(leaf(e, "address")));
      f(path.append("/").append(hex(leaf(e, "address-index"))).append("/ord_a"));
    });
  }
}

// Turns one native entry at a time into store items. It owns neither pointer: the items go into
// the caller's map, where a path set twice keeps its last value, and the reason for a refusal goes
// to the caller's error.
struct Deriver {
  std::map<std::string, std::string> *items;
  std::string *error;

  // Built, not assigned: GCC 12 mistakes an assignment from a C text for an overlapping copy.
  void set(std::string path, const char *value) { items->insert_or_assign(std::move(path), std::string(value)); }

  // A name is one component of a store path.
  bool component(const char *what, const char *name) {
    // A slash inside a name would split it and shift what follows one level down, so "a/b" is
    // refused, as is an empty or missing name.
    if (name && *name && !std::strchr(name, '/')) return true;
    *error = std::string("the ") + what + " name '" + (name ? name : "") + "' cannot be a system-database path";
    return false;
  }

  // The target itself is part of the path, and the value "1" merely marks it as present. dir must
  // end with a slash, as the path is appended directly.
  void route_targets(const yfw_datatree *list, const std::string &dir) {
    each_named(list, "route-targets", [&](const yfw_datatree *rts) {
      each_named(rts, "route-target", [&](const yfw_datatree *rt) {
        route_target_paths(rt, [&](const std::string &path) { set(std::string(dir).append(path), "1"); });
      });
    });
  }

  // False means that a name was refused, with the reason in *error; items set before that stay in
  // the map, so the caller must drop the result.
  bool vrf(const yfw_datatree *v) {
    const char *name = leaf(v, "vrf-name");
    if (!component("VRF", name)) return false;
    const std::string root = std::string("/cfg/gl/rsi/vrf/") + name + "/";
    set(root + "ord_a/create", "1");
    bool ok = true;
    each_named(child_named(v, "afs"), "af", [&](const yfw_datatree *af) {
      const char *afi = leaf(af, "af-name"), *safi = leaf(af, "saf-name"), *topology = leaf(af, "topology-name");
      // The assignment inside the condition is meant: a refused topology name clears ok, and the
      // test of ok at the front then skips the remaining families, since each_named cannot be
      // stopped.
      if (!ok || !afi || !safi || !(ok = component("topology", topology))) return;  // valid data has every key
      // For VRF red, family ipv4 unicast and topology default, base is
      // "/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x1/0x1/default/". A family other than ipv4, or a
      // sub-family other than unicast, takes 0x2 in its place.
      const std::string base = root + "ord_z/afi_safi/" + (std::strcmp(afi, "ipv4") == 0 ? "0x1" : "0x2") + "/" +
                               (std::strcmp(safi, "unicast") == 0 ? "0x1" : "0x2") + "/" + topology + "/";
      set(base + "ord_a/rsi/ord_a", "1");
      const yfw_datatree *bgp = child_named(af, "bgp");
      if (const char *p = leaf(bgp, "import-route-policy")) set(base + "ord_b/bgp/ord_b/import-policy", p);
      if (const char *p = leaf(bgp, "export-route-policy")) set(base + "ord_b/bgp/ord_d/export-policy", p);
      route_targets(child_named(bgp, "import-route-targets"), base + "ord_b/bgp/ord_c/import-rt/");
      route_targets(child_named(bgp, "export-route-targets"), base + "ord_b/bgp/ord_e/export-rt/");
    });
    return ok;
  }

  // Cannot fail, unlike vrf(). An interface with neither a VRF nor a description yields no item at
  // all.
  void interface(const yfw_datatree *i) {
    const char *ifname = leaf(i, "interface-name"), *active = leaf(i, "active");
    if (!ifname || !*ifname || !active) return;  // valid data has both keys, and a name
    std::string name = ifname;
    // Slashes are common in interface names, so they are replaced here, not refused as in a VRF
    // name: "Gi0/0/0/1" becomes the single component "Gi0_0_0_1".
    for (char &c : name)
      if (c == '/') c = '_';
    const std::string base = std::string("/cfg/if/") + active + "/" + name + "/";
    if (const char *v = leaf(i, "vrf")) set(base + "rsi/vrf", v);
    if (const char *d = leaf(i, "description")) set(base + "ord_a/description", d);
  }
};

// A step without keys matches each node of its name, so "network-instance" alone takes in all
// instances. The key "." is compared with the node's own value, as for a leaf-list; other keys are
// compared with the child leaf of that name. A key without a value in the data does not match.
bool on_path(const yfw_datatree *n, const Step &c) {
  if (!n->name || c.name != n->name) return false;
  for (const auto &[k, v] : c.keys) {
    const char *value = k == "." ? ((n->flags & YFW_DT_VALUE_SET) ? n->value : nullptr) : leaf(n, k.c_str());
    if (!value || v != value) return false;
  }
  return true;
}

// Compares names and not schema nodes, because it is also asked about the leaves of an entry's
// config: those are other nodes that merely share the key's name.
bool is_key_name(const yfw_datatree *entry, const char *name) {
  for (const lysc_node *k : keys_of(schema(entry)))
    if (std::strcmp(name_of(k), name) == 0) return true;
  return false;
}

bool is_config_of_entry(const yfw_datatree *n, const yfw_datatree *parent) {
  return kind_of(schema(parent)) == Kind::list && std::strcmp(n->name, "config") == 0;
}

bool holds(const std::vector<const lysc_node *> &nodes, const yfw_datatree *n) {
  return std::find(nodes.begin(), nodes.end(), schema(n)) != nodes.end();
}

// Of an entry's config, the leaves its keys refer to (they are leafrefs to
// them) and those that the "when" conditions of kept nodes test.
void keep_key_leaves(yfw_datatree *config, const yfw_datatree *entry, const std::vector<const lysc_node *> &tested) {
  // take_children detaches the children, so each must be either appended again or freed here.
  // Going through them in order keeps the order of those that stay.
  for (yfw_datatree *l : take_children(config)) {
    if (is_key_name(entry, l->name) || holds(tested, l))
      append_child(config, l);
    else
      free_subtree(l);
  }
}

// Keeps below n what steps names from step i on, with what the kept nodes
// refer to: an entry's keys, the config leaves of those keys (owner is the
// entry whose config n is, when it is one), and the siblings that their
// "when" conditions test.
void keep_level(yfw_datatree *n, const std::vector<Step> &steps, size_t i, const yfw_datatree *owner = nullptr) {
  // Past the last step nothing is cut: what lies below the selected node stays whole.
  if (i == steps.size()) return;
  bool entry = kind_of(schema(n)) == Kind::list;
  std::vector<yfw_datatree *> children = take_children(n);
  std::vector<const lysc_node *> tested;
  // A pass of its own ahead of the pruning, since a leaf tested by a "when" may stand before the
  // node that carries the condition and would otherwise be freed before it is known to be needed.
  for (const yfw_datatree *c : children)
    if (on_path(c, steps[i])) {
      const std::vector<const lysc_node *> &atoms = when_refers_to(schema(c));
      tested.insert(tested.end(), atoms.begin(), atoms.end());
    }
  for (yfw_datatree *c : children) {
    // For network-instance[name=red]/interfaces, the level of instance red keeps interfaces whole,
    // keeps the key name, cuts config down to name and the tested leaves, and frees the rest. The
    // other instances were freed one level up.
    if (on_path(c, steps[i])) {
      append_child(n, c);
      keep_level(c, steps, i + 1, is_config_of_entry(c, n) ? n : nullptr);
    } else if ((entry && is_key(schema(c))) || (owner && is_key_name(owner, c->name)) || holds(tested, c)) {
      append_child(n, c);
    } else if (is_config_of_entry(c, n)) {
      keep_key_leaves(c, n, tested);
      append_child(n, c);
    } else {
      free_subtree(c);
    }
  }
}

}  // namespace

// Gathers the items of all entries in one map. The first VRF refused ends it with false and a
// partly filled map; null data gives an empty map and true.
bool derive_store(const yfw_datatree *data, std::map<std::string, std::string> *items, std::string *error) {
  items->clear();
  Deriver d{items, error};
  for (uint32_t i = 0; data && i < data->child_count; ++i) {
    const yfw_datatree *top = data->children[i];
    bool ok = true;
    // Passing null for a top node of another name makes each_named do nothing. Testing ok first
    // keeps a later VRF from hiding the failure of an earlier one.
    each_named(top->name && std::strcmp(top->name, "vrfs") == 0 ? top : nullptr, "vrf",
               [&](const yfw_datatree *v) { ok = ok && d.vrf(v); });
    if (!ok) return false;
    each_named(top->name && std::strcmp(top->name, "interface-configurations") == 0 ? top : nullptr,
               "interface-configuration", [&](const yfw_datatree *c) { d.interface(c); });
  }
  return true;
}

// Derives the same items as derive_store, but in one map per entry, under the entry's data path,
// so that a writer can tell which items belong to which entry.
bool derive_entries(const yfw_datatree *data, std::map<std::string, std::map<std::string, std::string>> *items,
                    std::string *error) {
  items->clear();
  for (uint32_t i = 0; data && i < data->child_count; ++i) {
    const yfw_datatree *top = data->children[i];
    const bool vrfs = top->name && std::strcmp(top->name, "vrfs") == 0;
    const bool interfaces = top->name && std::strcmp(top->name, "interface-configurations") == 0;
    for (uint32_t j = 0; j < top->child_count && (vrfs || interfaces); ++j) {
      const yfw_datatree *e = top->children[j];
      // The lookup creates the map even if the entry then implies no item, so such an entry still
      // appears, with an empty set. The reference stays good while other entries are added, as
      // std::map does not move its elements.
      std::map<std::string, std::string> &mine = (*items)[data_path(e)];
      Deriver d{&mine, error};
      if (vrfs && std::strcmp(e->name, "vrf") == 0 && !d.vrf(e)) return false;
      if (interfaces && std::strcmp(e->name, "interface-configuration") == 0) d.interface(e);
    }
  }
  return true;
}

// Derives into a local map first, so a refusal leaves the store as it was. The clearing is needed
// because setting items alone would leave those that the data no longer implies.
bool load_derived_store(const yfw_datatree *data, std::string *error) {
  std::map<std::string, std::string> items;
  if (!derive_store(data, &items, error)) return false;
  sysdb_standin::clear();
  for (const auto &[path, value] : items) sysdb_standin::set(path, value);
  return true;
}

// The result is a tree of its own, and an empty root when data or request is null. Equal entries
// are merged once the selection is complete.
Tree select_data(const yfw_datatree *data, const yfw_datatree *request) {
  Tree out = new_root();
  if (data && request) select_level(data, request, out.get(), Entries::whole);
  merge_equal_entries(out.get());
  return out;
}

// Builds the request tree of a path one step at a time. Null comes with the reason in *error; the
// handler of the function's try block turns a failed allocation anywhere inside into such an
// error.
Tree read_request(const router::ReadPath &path, std::string *error, RequestKind kind) try {
  const std::string &shown = path.whole_tree() ? kWholeText : path.text();
  Tree root = new_root();
  yfw_datatree *cur = root.get();
  for (const Step &step : path.whole_tree() ? kWhole : path.steps()) {
    // Looked up in the schema first, so that an unknown step is reported by name. For any kind but
    // get, nodes marked read-only are refused like unknown ones.
    const lysc_node *s = schema_child(schema(cur), step.name);
    // A read with state reaches state nodes too.
    if (!s || std::strcmp(module_of(s), kOcNiModule) != 0 || ((s->flags & LYS_CONFIG_R) && kind != RequestKind::get)) {
      *error = "the XPATH " + shown + " is outside the served " +
               (kind == RequestKind::get ? "model" : "configuration") + ": no node '" + step.name + "'";
      return nullptr;
    }
    yfw_datatree *next = nullptr;
    // Walks a single step from cur, creating the node with the step's keys; cur then moves down,
    // so the next step lands below it.
    if (walk_keyed(cur, {component_of(step)}, Walk::create, ns_of(s), &next, nullptr) != 0 || !next) {
      *error = "the XPATH " + shown + " names no node of the served configuration at '" + step.name + "'";
      return nullptr;
    }
    cur = next;
  }
  // A read of the instances asks for every one of them, and of an instance for its interfaces too.
  yfw_datatree *n = root->children[0];
  // Adds what is missing of network-instance/interfaces/interface along the first children.
  // "/network-instances" thus asks for the interfaces of the instances too, and a read of another
  // part of an instance gets interfaces beside it. The reply can therefore hold more than the path
  // names, which keep_path cuts away afterwards.
  for (const char *name : {"network-instance", "interfaces", "interface"}) {
    const lysc_node *s = schema_child(schema(n), name);
    yfw_datatree *c = first_child(n, s);
    if (!c) {
      if (!(c = new_node(s))) throw std::bad_alloc();
      append_child(n, c);
    }
    n = c;
  }
  return root;
} catch (const std::bad_alloc &) {
  *error = "out of memory";
  return nullptr;
}

// Cuts the reply in place. A null reply and a read of the whole tree are left as they are.
void keep_path(yfw_datatree *reply, const router::ReadPath &path) {
  if (reply && !path.whole_tree()) keep_level(reply, path.steps(), 0);
}

// Maps the OpenConfig request to a native one, selects the native data it asks for, maps that back
// and cuts it to the path. False means that the path gave no request; a mapping that fails is
// reported through the result's status with a return value of true, so callers must look at both.
bool read_config(const Plugin &plugin, const yfw_datatree *data, const router::ReadPath &path,
                 const MapOptions &options, MapResult *result, std::string *error) {
  Tree request = read_request(path, error);
  if (!request) return false;
  MapResult forward = map_request(plugin, request.get(), options);
  // Without a native request there is nothing to select, so the failed forward result is handed
  // over as the answer.
  if (forward.status) {
    *result = std::move(forward);
    return true;
  }
  Tree selected = select_data(data, forward.native.get());
  *result = map_reply(plugin, selected.get(), options);
  // The result covers both directions: the request's trace goes in front of the reply's, in the
  // order they ran, and the callback counts are added up.
  result->trace.insert(result->trace.begin(), forward.trace.begin(), forward.trace.end());
  result->callbacks += forward.callbacks;
  keep_path(result->reply.get(), path);
  return true;
}

}  // namespace yfw_standin
