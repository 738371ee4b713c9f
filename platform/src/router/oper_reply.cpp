// The emulated router's operational replies, and reads of configuration
// with state.
#include "router/oper_reply.hpp"

#include <libyang/libyang.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "router/datastore.hpp"
#include "select.hpp"
#include "standin/formats.hpp"
#include "tree.hpp"

using namespace yfw_impl;

namespace yfw_standin {

namespace {

// Null means either no such child or a child without a value. The text belongs to the tree, so
// every pointer kept from here, those in Vrf included, lasts only as long as the configuration
// data.
const char *value_of(const yfw_datatree *n, const char *name) {
  const yfw_datatree *c = child_named(n, name);
  return c && (c->flags & YFW_DT_VALUE_SET) ? c->value : nullptr;
}

// Adds a child by its schema name (a top-level node below a root), with a value.
yfw_datatree *grow(yfw_datatree *parent, const char *name, const char *value = nullptr) {
  // A root has no schema, and the lookup then starts from the top-level nodes. A name the schema
  // does not have ends in the same bad_alloc as failed memory, so a misspelt name here surfaces as
  // "out of memory" from answer_state.
  const lysc_node *s = schema_child(parent->schema ? schema(parent) : nullptr, name);
  yfw_datatree *n = s ? new_node(s) : nullptr;
  if (!n) throw std::bad_alloc();
  append_child(parent, n);
  if (value) set_value(n, value);
  return n;
}

struct Family {
  const char *af;        // the native af-name
  const char *identity;  // its OpenConfig address family
  const char *tables;    // the tables model that reports it
};
// The position here is the index f of Vrf::unicast and Vrf::bgp: 0 for IPv4, 1 for IPv6. Another
// family needs wider arrays there and a higher bound in each loop that runs to 2.
const Family kFamilies[] = {{"ipv4", "IPV4", "ocni-ipv4-tables"}, {"ipv6", "IPV6", "ocni-ipv6-tables"}};

// What the router knows of a VRF.
struct Vrf {
  const char *name = nullptr;
  const char *description = nullptr;
  bool unicast[2] = {};  // by kFamilies
  bool bgp[2] = {};
  // Nodes of the configuration tree, not owned; vrfs_of lets in only those with an interface-name.
  std::vector<const yfw_datatree *> interfaces;
};

// Works in two passes, all VRFs first and then the interfaces, so the order of the two containers
// in the data does not matter. Null data gives an empty list.
std::vector<Vrf> vrfs_of(const yfw_datatree *data) {
  std::vector<Vrf> out;
  for (uint32_t t = 0; data && t < data->child_count; ++t) {
    const yfw_datatree *top = data->children[t];
    if (!top->name || std::strcmp(top->name, "vrfs") != 0) continue;
    for (uint32_t i = 0; i < top->child_count; ++i) {
      const yfw_datatree *v = top->children[i];
      Vrf vrf;
      if (!(vrf.name = value_of(v, "vrf-name"))) continue;
      vrf.description = value_of(v, "description");
      const yfw_datatree *afs = child_named(v, "afs");
      for (uint32_t a = 0; afs && a < afs->child_count; ++a) {
        const yfw_datatree *af = afs->children[a];
        const char *afi = value_of(af, "af-name"), *safi = value_of(af, "saf-name");
        // Other SAFIs are passed by: only unicast families are reported.
        if (!afi || !safi || std::strcmp(safi, "unicast") != 0) continue;
        for (size_t f = 0; f < 2; ++f) {
          if (std::strcmp(afi, kFamilies[f].af) != 0) continue;
          vrf.unicast[f] = true;
          // Or-ed, so that a later entry of the same family without bgp does not undo an earlier
          // one that has it.
          vrf.bgp[f] = vrf.bgp[f] || child_named(af, "bgp");
        }
      }
      out.push_back(std::move(vrf));
    }
  }
  // An interface finds its VRF by name, never by a pass over thousands of them.
  std::unordered_map<std::string_view, size_t> by_name;
  // The keys view names held by the data tree, and the values are positions in out, which no
  // longer grows. For a name that comes twice emplace keeps the first VRF.
  for (size_t i = 0; i < out.size(); ++i) by_name.emplace(out[i].name, i);
  for (uint32_t t = 0; data && t < data->child_count; ++t) {
    const yfw_datatree *top = data->children[t];
    if (!top->name || std::strcmp(top->name, "interface-configurations") != 0) continue;
    for (uint32_t i = 0; i < top->child_count; ++i) {
      const char *in = value_of(top->children[i], "vrf");
      // The interface-name must be there: interface_state makes a std::string of it without
      // looking for null. An interface without a vrf leaf joins no VRF, not even "default".
      if (!in || !value_of(top->children[i], "interface-name")) continue;
      auto v = by_name.find(in);
      // An interface whose VRF is not configured is left out.
      if (v != by_name.end()) out[v->second].interfaces.push_back(top->children[i]);
    }
  }
  return out;
}

// The router's internal form of an interface name, whole.
std::string internal(std::string name) {
  for (char &c : name)
    if (c == '/') c = '_';
  return name;
}

// A subinterface number: the digits after the name's first "." (0 without
// one); nothing for digits that are no 32-bit number.
bool subinterface_of(const std::string &name, std::string *out) {
  size_t dot = name.find('.');
  *out = dot == std::string::npos || dot + 1 == name.size() ? "0" : name.substr(dot + 1);
  // The length is checked before the conversion, so strtoull cannot overflow. "4294967296" has ten
  // digits and passes here, but is one above the 32-bit limit and fails on the next line.
  if (out->find_first_not_of("0123456789") != std::string::npos || out->size() > 10) return false;
  return std::strtoull(out->c_str(), nullptr, 10) <= 0xFFFFFFFFull;
}

void instance_state(yfw_datatree *nis, const Vrf &v) {
  yfw_datatree *ni = grow(nis, "network-instance");
  grow(ni, "name", v.name);
  yfw_datatree *state = grow(ni, "state");
  grow(state, "name", v.name);
  grow(state, "type", std::strcmp(v.name, "default") == 0 ? "DEFAULT_INSTANCE" : "L3VRF");
  grow(state, "enabled", "true");  // a native VRF has no switch
  if (v.description) grow(state, "description", v.description);
  for (size_t f = 0; f < 2; ++f)
    if (v.unicast[f]) grow(state, "enabled-address-family", kFamilies[f].identity);
}

// A VRF without interfaces gets no instance entry at all in this model, where instance_state gives
// every VRF one. "GigabitEthernet0/0/0/1.100" yields the id "GigabitEthernet0_0_0_1.100", the
// interface "GigabitEthernet0_0_0_1" and the subinterface "100".
void interface_state(yfw_datatree *nis, const Vrf &v) {
  if (v.interfaces.empty()) return;
  yfw_datatree *ni = grow(nis, "network-instance");
  grow(ni, "name", v.name);
  yfw_datatree *intfs = grow(ni, "interfaces");
  for (const yfw_datatree *c : v.interfaces) {
    const std::string name = value_of(c, "interface-name");
    const std::string id = internal(name);
    yfw_datatree *intf = grow(intfs, "interface");
    grow(intf, "id", id.c_str());
    yfw_datatree *state = grow(intf, "state");
    grow(state, "id", id.c_str());
    grow(state, "interface", internal(name.substr(0, name.find('.'))).c_str());
    std::string sub;
    // A suffix that is no 32-bit number costs only this leaf; the rest of the entry stays.
    if (subinterface_of(name, &sub)) grow(state, "subinterface", sub.c_str());
    // The families are those of the VRF; the interface's own addresses are not looked at.
    for (size_t f = 0; f < 2; ++f)
      if (v.unicast[f]) grow(state, "associated-address-family", kFamilies[f].identity);
  }
}

// Each family has its own model, so this runs once per family and VRF, and adds nothing for a VRF
// without the unicast family.
void tables(yfw_datatree *nis, const Vrf &v, size_t f) {
  if (!v.unicast[f]) return;
  yfw_datatree *ni = grow(nis, "network-instance");
  grow(ni, "name", v.name);
  yfw_datatree *ts = grow(ni, "tables");
  // The null stands in for BGP when the family has no bgp node, and the loop skips it; the
  // directly connected table is always there.
  for (const char *protocol : {"DIRECTLY_CONNECTED", v.bgp[f] ? "BGP" : nullptr}) {
    if (!protocol) continue;
    yfw_datatree *t = grow(ts, "table");
    grow(t, "protocol", protocol);
    grow(t, "address-family", kFamilies[f].identity);
    yfw_datatree *state = grow(t, "state");
    grow(state, "protocol", protocol);
    grow(state, "address-family", kFamilies[f].identity);
  }
}

bool in_tables_model(const yfw_datatree *n) {
  const char *m = module_of(schema(n));
  for (const Family &f : kFamilies)
    if (std::strcmp(m, ("Tarnwell-KELO-QEL-PRIVATE-" + std::string(f.tables) + "-oper").c_str()) == 0) return true;
  return false;
}

// Whether a request leaf's value asks for the data leaf.  The tables models
// mirror the OpenConfig tree and take its instance names: "DEFAULT" is the
// default VRF.
bool asks_for(const yfw_datatree *r, const yfw_datatree *d) {
  if (equal_value(r, d)) return true;
  return d->value && r->value && in_tables_model(r) && std::strcmp(r->name, "name") == 0 &&
         std::strcmp(r->value, "DEFAULT") == 0 && std::strcmp(d->value, "default") == 0 && r->parent &&
         std::strcmp(r->parent->name, "network-instance") == 0;
}

bool is_state_module(const yfw_datatree *top) {
  // Judged by the top node alone: below a read-only node YANG allows no configuration.
  return top->schema && (reinterpret_cast<const lysc_node *>(top->schema)->flags & LYS_CONFIG_R);
}

// Whether the configuration read leaves the bound node out: a state node, or
// one below a node that no mapping configures.
bool read_with_state_only(const Plugin &plugin, const Binding &b) {
  const lysc_node *s = static_cast<const lysc_node *>(b.schema);
  if (s->flags & LYS_CONFIG_R) return true;
  for (const lysc_node *p = s->parent; p; p = p->parent) {
    const Binding *row = plugin.row(Direction::forward, p);
    if (row && row->service == Service::none) return true;
  }
  return false;
}

// The node's path below root, made where missing (a list: its first entry).
void ask_for(yfw_datatree *root, const std::string &path) {
  yfw_datatree *cur = root;
  size_t i = 0;
  while (i < path.size()) {
    // i stands on the slash before the name, so the search starts one further. For "/a/b" the
    // first round takes "a" (i 0, j 2), the second "b" (i 2, j 4).
    size_t j = path.find('/', i + 1);
    if (j == std::string::npos) j = path.size();
    const std::string name = path.substr(i + 1, j - i - 1);
    const lysc_node *s = schema_child(cur->schema ? schema(cur) : nullptr, name);
    if (!s) return;
    // An existing node is reused, so leaves with a common prefix share it, and an instance entry
    // the read path already named keeps its key.
    yfw_datatree *next = first_child(cur, s);
    if (!next) {
      if (!(next = new_node(s))) throw std::bad_alloc();
      append_child(cur, next);
    }
    cur = next;
    i = j;
  }
}

}  // namespace

// Builds the whole state of all VRFs, whatever was asked; answer_state does the selecting. The
// strings come from the configuration, and without a VRF the root stays empty.
Tree operational_data(const yfw_datatree *data) {
  Tree root = new_root();
  const std::vector<Vrf> vrfs = vrfs_of(data);
  if (vrfs.empty()) return root;
  yfw_datatree *base = grow(grow(root.get(), "ocni-ni-base"), "network-instances");
  for (const Vrf &v : vrfs) instance_state(base, v);
  yfw_datatree *intfbase = grow(grow(root.get(), "ocni-ni-intfbase"), "network-instances");
  for (const Vrf &v : vrfs) interface_state(intfbase, v);
  for (size_t f = 0; f < 2; ++f) {
    yfw_datatree *nis = grow(grow(root.get(), kFamilies[f].tables), "network-instances");
    for (const Vrf &v : vrfs) tables(nis, v, f);
  }
  return root;
}

Tree answer_state(const yfw_datatree *data, const yfw_datatree *request, std::string *error) try {
  Tree full = operational_data(data);
  Tree out = new_root();
  Tree asked = new_root();
  // Only the operational models answer here; the datastore answers the rest.
  for (uint32_t i = 0; request && i < request->child_count; ++i)
    if (is_state_module(request->children[i])) copy_subtree(request->children[i], asked.get());
  // Entries are matched through asks_for, so that a request for "DEFAULT" in the tables models
  // finds the VRF "default".
  select_level(full.get(), asked.get(), out.get(), Entries::as_named, asks_for);
  merge_equal_entries(out.get());
  if (!check_state_data(out.get(), error)) {
    *error = "the operational reply does not fit the operational models: " + *error;
    return nullptr;
  }
  return out;
} catch (const std::bad_alloc &) {
  *error = "out of memory";
  return nullptr;
}

Tree state_read_request(const Plugin &plugin, const router::ReadPath &path, std::string *error) {
  Tree request = read_request(path, error, RequestKind::get);
  if (!request) return request;
  for (const Binding &b : plugin.bindings()) {
    // Only leaves that a forward callback maps can bring a native state request with them.
    if (b.direction != Direction::forward || b.service != Service::callback || b.kind != CallbackKind::leaf) continue;
    if (read_with_state_only(plugin, b)) ask_for(request.get(), b.path);
  }
  return request;
}

// True with a status in the result means the mapping refused the request; false means that no
// request could be made of the path. State that does not fit its models throws, since it is built
// here and not given by the caller.
bool read_state(const Plugin &plugin, const yfw_datatree *data, const router::ReadPath &path, const MapOptions &options,
                MapResult *result, std::string *error) {
  Tree request = state_read_request(plugin, path, error);
  if (!request) return false;
  MapOptions o = options;
  o.kind = RequestKind::get;
  MapResult forward = map_request(plugin, request.get(), o);
  if (forward.status) {
    *result = std::move(forward);
    return true;
  }
  // The same native request is used twice: here for the configuration, then by answer_state, which
  // passes over everything that is not state.
  Tree native = select_data(data, forward.native.get());
  std::string why;
  Tree state = answer_state(data, forward.native.get(), &why);
  if (!state) throw std::logic_error(why);
  // Configuration first, then state: the walk meets the instances as a read of configuration does.
  for (yfw_datatree *top : take_children(state.get())) append_child(native.get(), top);
  *result = map_reply(plugin, native.get(), o);
  // map_reply has replaced the whole result, so the forward half's trace and callback count are
  // added afterwards, the trace in front to keep the order of the calls.
  result->trace.insert(result->trace.begin(), forward.trace.begin(), forward.trace.end());
  result->callbacks += forward.callbacks;
  // ask_for added leaves without regard to the path, so the reply is narrowed to it last.
  keep_path(result->reply.get(), path);
  return true;
}

}  // namespace yfw_standin
