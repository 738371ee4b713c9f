// The stand-in framework's data tree and operations, as the plug-in relies on them.
#include <gmock/gmock.h>

#include <cstring>

#include "harness.hpp"

using harness::node;
using harness::Session;
using harness::text;
using harness::tree;
using yfw_standin::dump;

namespace {

// Callers pass the full namespace, while dumps show a module name. For these three the name is the
// last segment of the URI, but kOcni shows up as "openconfig-network-instance", so an expected
// dump cannot be derived from the constant alone.
const char *const kInfra = "http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-infra-rsi-cfg";
const char *const kIfmgr = "http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-ifmgr-cfg";
const char *const kBgp = "http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-ipv4-bgp-cfg";
const char *const kOcni = "http://openconfig.net/yang/network-instance";

// Tests build into dst_ through add(), then look at the result as a dump or by node pointers.
// Position is state: a path without keys continues in the entry that was current after the earlier
// calls, so the order of the add() calls is part of what a test checks.
class DataTreeTest : public ::testing::Test {
 protected:
  Session s_;
  yfw_standin::Tree dst_ = yfw_standin::new_root();

  // Returns the framework's status, 0 for success. The defaults mean no op node, reuse of the
  // current entry and no flags. The parameter order differs from the framework's: out is last here
  // but comes before new_entry there.
  status_code add(const char *path, const char *ns, const char *value, yfw_datatree *op_node = nullptr,
                  uint32_t new_entry = 0, uint32_t flags = 0, yfw_datatree **out = nullptr) {
    return yfw_map_datatree_add_path_flagged(s_.ctx(), dst_.get(), path, ns, value, op_node, out, new_entry, flags);
  }
  // The request and the tree are released by hand because members are destroyed only after
  // TearDown, too late for the allocation check. That check has to stay last.
  void TearDown() override {
    s_.end_request();
    dst_.reset();
    EXPECT_TRUE(yfw_standin::live_allocations().empty());
  }
};

TEST_F(DataTreeTest, IntermediateListsLandInTheCurrentEntry) {
  // new_entry 1 opens a list entry and makes it current. The paths that follow name no key and
  // still land in it.
  ASSERT_EQ(add("/vrfs/vrf", kInfra, nullptr, nullptr, 1), 0u);
  ASSERT_EQ(add("/vrfs/vrf/vrf-name", kInfra, "blue"), 0u);
  ASSERT_EQ(add("/vrfs/vrf/vrf-name", kInfra, "blue"), 0u);  // reused, not doubled
  ASSERT_EQ(add("/vrfs/vrf/create", kInfra, nullptr), 0u);
  // Without this second entry the name 'red' would go to the entry that already holds 'blue'.
  ASSERT_EQ(add("/vrfs/vrf", kInfra, nullptr, nullptr, 1), 0u);
  ASSERT_EQ(add("/vrfs/vrf/vrf-name", kInfra, "red"), 0u);
  // A new entry on a leaf is of no consequence; on a leaf-list it adds a member.
  ASSERT_EQ(add("/vrfs/vrf/afs/af/af-name", kInfra, "ipv4", nullptr, 1), 0u);
  // Neither afs nor af was added by itself: the af-name path created them on its way down, and
  // they sit below 'red', the entry that was current then.
  EXPECT_EQ(dump(dst_.get()), text(R"(
    vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg
      vrf
        vrf-name = 'blue'
        create
      vrf
        vrf-name = 'red'
        afs
          af
            af-name = 'ipv4'
  )"));
}

// Past a handful of siblings the framework finds children through an index;
// order, current entries and merges stay the same.
TEST_F(DataTreeTest, ManySiblingsBehaveAsFew) {
  // Entries i and i + 20 share a name but differ in address family: 7 and 27 are both 'v7', the
  // first with ipv4, the second with ipv6. The merge further down depends on this pairing.
  for (int i = 0; i < 40; ++i) {
    std::string name = std::to_string(i % 20).insert(0, 1, 'v');  // every name twice
    ASSERT_EQ(add("/vrfs/vrf", kInfra, nullptr, nullptr, 1), 0u);
    ASSERT_EQ(add("/vrfs/vrf/vrf-name", kInfra, name.c_str()), 0u);
    ASSERT_EQ(add("/vrfs/vrf/afs/af/af-name", kInfra, i < 20 ? "ipv4" : "ipv6", nullptr, 1), 0u);
  }
  yfw_datatree *vrfs = node(dst_.get(), "/vrfs");
  ASSERT_EQ(vrfs->child_count, 40u);
  // 39 % 20 is 19. The name is the first child because it was the first thing added to the entry.
  EXPECT_STREQ(vrfs->children[39]->children[0]->value, "v19");
  // Two entries match 'v7', at 7 and 27, and the path yields the earlier one.
  EXPECT_EQ(node(dst_.get(), "/vrfs/vrf[vrf-name='v7']"), vrfs->children[7]);
  // Entries are found by their keys, also after a key changes.
  yfw_datatree *slot = nullptr;
  ASSERT_EQ(yfw_map_search_list(s_.ctx(), dst_.get(), &slot, "/vrfs/vrf", "v13", "vrf-name", kInfra), 0u);
  EXPECT_EQ(slot, vrfs->children[13]);
  // This changes a key of an entry that was already searchable, so an index that kept the old key
  // would fail the two lookups that follow.
  ASSERT_EQ(add("/vrfs/vrf/vrf-name", kInfra, "renamed"), 0u);  // the current entry, the 40th
  EXPECT_EQ(yfw_map_search_list(s_.ctx(), dst_.get(), &slot, "/vrfs/vrf", "renamed", "vrf-name", kInfra), 0u);
  EXPECT_EQ(slot, vrfs->children[39]);
  // With entry 39 renamed, 'v19' is left only at 19, and it must still be found there.
  EXPECT_EQ(node(dst_.get(), "/vrfs/vrf[vrf-name='v19']"), vrfs->children[19]);
  // The old name is restored so that the merge sees 20 complete pairs. Left as 'renamed', entry 39
  // would have no partner and 21 entries would remain.
  ASSERT_EQ(add("/vrfs/vrf/vrf-name", kInfra, "v19"), 0u);
  yfw_standin::merge_equal_entries(dst_.get());
  ASSERT_EQ(vrfs->child_count, 20u);
  EXPECT_EQ(node(dst_.get(), "/vrfs/vrf[vrf-name='v7']/afs")->child_count, 2u);  // ipv4 and ipv6, one entry each
  // A merged pair keeps the place of its first entry, and the vrfs pointer taken before the merge
  // is still good for reading the children.
  EXPECT_EQ(node(dst_.get(), "/vrfs/vrf[vrf-name='v19']"), vrfs->children[19]);
}

// Every route target of a request adds an address-family entry with the same
// keys: thousands of equal-key entries among few others.  Lookups find the
// first in document order, also after keys change back and forth, and the
// merge makes them one.
TEST_F(DataTreeTest, ManyEntriesWithEqualKeys) {
  constexpr int kEntries = 3000;
  const std::string af = "/vrfs/vrf/afs/af";
  ASSERT_EQ(add("/vrfs/vrf/vrf-name", kInfra, "red"), 0u);
  for (int i = 0; i < kEntries; ++i) {
    ASSERT_EQ(add(af.c_str(), kInfra, nullptr, nullptr, 1), 0u);
    // Multiples of 3 are ipv6, the others ipv4. So entry 0 is ipv6, entry 1 is the first ipv4, and
    // the last entry, 2999 with remainder 2, is ipv4. The steps below count on these three places.
    ASSERT_EQ(add((af + "/af-name").c_str(), kInfra, i % 3 ? "ipv4" : "ipv6"), 0u);
    ASSERT_EQ(add((af + "/saf-name").c_str(), kInfra, "unicast"), 0u);
    ASSERT_EQ(add((af + "/topology-name").c_str(), kInfra, "default"), 0u);
  }
  yfw_datatree *afs = node(dst_.get(), "/vrfs/vrf/afs");
  ASSERT_EQ(afs->child_count, static_cast<uint32_t>(kEntries));
  // Passing the entry itself as the parent aims the absolute path at that entry, whichever one is
  // current. A failed ASSERT in here leaves only the lambda, not the test.
  auto set_af_name = [&](yfw_datatree *entry, const char *name) {
    ASSERT_EQ(yfw_map_datatree_add_path_flagged(s_.ctx(), entry, (af + "/af-name").c_str(), kInfra, name, nullptr,
                                                nullptr, 0, 0),
              0u);
  };
  // The entry a lookup must find: the first of that af-name, by a plain scan.
  auto first_scanned = [&](const char *name) -> yfw_datatree * {
    // Reads children[0] as the af-name, which holds because the loop above adds that leaf first.
    // It uses no lookup of the framework, so it can serve as the reference for one.
    for (uint32_t i = 0; i < afs->child_count; ++i)
      if (std::strcmp(afs->children[i]->children[0]->value, name) == 0) return afs->children[i];
    return nullptr;
  };
  // The path gives the three leaves set on an entry. saf-name and topology-name are equal
  // throughout, so af-name alone decides, and a missing match comes back as null.
  auto lookup = [&](const char *name) {
    return yfw_standin::find(dst_.get(), std::string("/vrfs/vrf/afs/af[af-name='") + name +
                                             "'][saf-name='unicast'][topology-name='default']");
  };
  // Takes the caller's line number, since a failure would otherwise point into this lambda and not
  // tell which stage of the test broke.
  auto expect_lookups = [&](int line) {
    SCOPED_TRACE(line);
    for (const char *name : {"ipv4", "ipv6"}) EXPECT_EQ(lookup(name), first_scanned(name)) << name;
  };
  expect_lookups(__LINE__);
  EXPECT_EQ(lookup("ipv4"), afs->children[1]);
  // The first ipv4 entry leaves its slot and comes back: it is the first again.
  set_af_name(afs->children[1], "ipv6");
  expect_lookups(__LINE__);
  // With entry 1 now ipv6, the next ipv4 in document order is entry 2.
  EXPECT_EQ(lookup("ipv4"), afs->children[2]);
  set_af_name(afs->children[1], "ipv4");
  expect_lookups(__LINE__);
  EXPECT_EQ(lookup("ipv4"), afs->children[1]);
  // Every ipv4 entry but the last becomes ipv6, from the back: one is left.
  for (uint32_t i = afs->child_count - 1; i-- > 0;)
    if (std::strcmp(afs->children[i]->children[0]->value, "ipv4") == 0) set_af_name(afs->children[i], "ipv6");
  expect_lookups(__LINE__);
  // The loop lowers i before its body runs, so it covers 2998 down to 0 and leaves 2999 alone, the
  // only ipv4 entry left.
  EXPECT_EQ(lookup("ipv4"), afs->children[kEntries - 1]);
  set_af_name(afs->children[kEntries - 1], "ipv6");
  // The last ipv4 entry is gone, so the lookup must report nothing instead of an entry that used
  // to have that name.
  EXPECT_EQ(lookup("ipv4"), nullptr);
  EXPECT_EQ(lookup("ipv6"), afs->children[0]);
  // Half of them back, from the front.
  for (int i = 0; i < kEntries; i += 2) set_af_name(afs->children[i], "ipv4");
  // Even places are ipv4 again and odd ones ipv6, which puts the first ipv4 at 0 and the first
  // ipv6 at 1.
  expect_lookups(__LINE__);
  yfw_standin::merge_equal_entries(dst_.get());
  // One entry per distinct key set survives, in order of first appearance: ipv4 from place 0, then
  // ipv6 from place 1.
  ASSERT_EQ(afs->child_count, 2u);
  expect_lookups(__LINE__);
  EXPECT_STREQ(afs->children[0]->children[0]->value, "ipv4");
}

TEST_F(DataTreeTest, LeafListMembers) {
  // The leaf-list's members are sibling nodes of the same name below config, told apart by their
  // values. That is why the child count of config is checked.
  const char *p = "/network-instances/network-instance/config/enabled-address-families";
  ASSERT_EQ(add(p, kOcni, "IPV4", nullptr, 1), 0u);
  ASSERT_EQ(add(p, kOcni, "IPV6", nullptr, 1), 0u);
  ASSERT_EQ(add(p, kOcni, "IPV4", nullptr, 0), 0u);  // an equal member is reused without new_entry
  yfw_datatree *config = node(dst_.get(), "/network-instances/network-instance/config");
  // Three adds leave two members, and the repeated IPV4 has not moved to the end.
  ASSERT_EQ(config->child_count, 2u);
  EXPECT_STREQ(config->children[1]->value, "IPV6");
}

TEST_F(DataTreeTest, LastNodeTakesTheOperationOfOpNode) {
  auto src = tree("network-instances { network-instance @delete { name = blue config { name = blue } } }");
  // This leaf has no operation written on it. The delete comes from the list entry above, which
  // shows that an op node's inherited operation is passed on too.
  yfw_datatree *name = node(src.get(), "/network-instances/network-instance/config/name");
  yfw_datatree *out = nullptr;
  ASSERT_EQ(add("/vrfs/vrf/vrf-name", kInfra, "blue", name, 0, 0, &out), 0u);
  EXPECT_EQ(out, node(dst_.get(), "/vrfs/vrf/vrf-name"));
  // Only the last node of the path gets the operation. vrfs and vrf, created on the way, stay
  // plain, so the containing entry is not deleted along with the leaf.
  EXPECT_EQ(dump(dst_.get()), text(R"(
    vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg
      vrf
        vrf-name = 'blue' op=delete
  )"));
  // An op node without any operation on its way up makes the reused node a plain merge again.
  auto merge = tree("network-instances { network-instance { name = red } }");
  // The op node need not correspond to the target: a list entry serves here for a leaf. Only its
  // operation matters.
  ASSERT_EQ(add("/vrfs/vrf/vrf-name", kInfra, "red", node(merge.get(), "/network-instances/network-instance")), 0u);
  EXPECT_EQ(dump(dst_.get()), text(R"(
    vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg
      vrf
        vrf-name = 'red'
  )"));
  // Without an op node the operation stays.
  ASSERT_EQ(add("/vrfs/vrf/vrf-name", kInfra, "blue", name), 0u);
  ASSERT_EQ(add("/vrfs/vrf/vrf-name", kInfra, "blue"), 0u);
  // The repeated add wrote the value without an op node, so a null op node leaves the operation
  // alone, unlike an op node that has none.
  EXPECT_EQ(node(dst_.get(), "/vrfs/vrf/vrf-name")->operation, YFW_OP_DELETE);
}

TEST_F(DataTreeTest, DeleteAndReplaceAreInherited) {
  // The nearest operation on the way up decides. @remove answers as a delete, and the @merge on
  // config shields what is below it from the @remove further up.
  auto src = tree(R"(network-instances { network-instance @remove { name = a config @merge { name = a } }
                                         network-instance @replace { name = b config { name = b } } })");
  struct Case {
    const char *path;
    int deleted, replaced;
  };
  const Case cases[] = {
      {"/network-instances/network-instance[name='a']", 1, 0},
      {"/network-instances/network-instance[name='a']/name", 1, 0},
      {"/network-instances/network-instance[name='a']/config/name", 0, 0},  // its own merge wins
      {"/network-instances/network-instance[name='b']/config/name", 0, 1},
      {"/network-instances", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(yfw_map_is_request_delete(node(src.get(), c.path)), c.deleted);
    EXPECT_EQ(yfw_map_is_request_replace(node(src.get(), c.path)), c.replaced);
  }
  // Null is an accepted argument and answers 0, no delete.
  EXPECT_EQ(yfw_map_is_request_delete(nullptr), 0);
}

TEST_F(DataTreeTest, NamespacesAndAugments) {
  ASSERT_EQ(add("/interface-configurations/interface-configuration", kIfmgr, nullptr, nullptr, 1), 0u);
  // "vrf" belongs to the module that augments the interface configuration.
  EXPECT_EQ(add("/interface-configurations/interface-configuration/vrf", kIfmgr, "red"), YFW_ERR_INVALID_PATH);
  EXPECT_EQ(add("/interface-configurations/interface-configuration/vrf", kInfra, "red"), YFW_ERR_INVALID_PATH);
  ASSERT_EQ(add("/interface-configurations/interface-configuration/vrf", kInfra, "red", nullptr, 0, 0x01), 0u);
  // The namespace given is that of the last node. The path starts in the infra module and changes
  // to the BGP one at "bgp".
  ASSERT_EQ(add("/vrfs/vrf/afs/af/bgp/import-route-policy", kBgp, "P1", nullptr, 0, 0x01), 0u);
  // A dump names the module at the top node and where it differs from the parent's. bgp has a
  // suffix, while import-route-policy below it has none.
  EXPECT_EQ(dump(dst_.get()), text(R"(
    interface-configurations@Tarnwell-KELO-QEL-ifmgr-cfg
      interface-configuration
        vrf@Tarnwell-KELO-QEL-infra-rsi-cfg = 'red'
    vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg
      vrf
        afs
          af
            bgp@Tarnwell-KELO-QEL-ipv4-bgp-cfg
              import-route-policy = 'P1'
  )"));
}

TEST_F(DataTreeTest, PathsOutsideTheSchemaAreRefused) {
  // In order: an unknown child, a child below a leaf, an unknown top node, a key in a path, which
  // this call does not take, and a path without any component.
  const char *const bad[] = {"/vrfs/vrf/unknown", "/vrfs/vrf/vrf-name/below", "/nothing", "/vrfs/vrf[vrf-name='x']",
                             "/"};
  // Paths are resolved once and remembered: a refusal stands the second time too.
  for (int round = 0; round < 2; ++round)
    for (const char *p : bad) EXPECT_EQ(add(p, kInfra, nullptr), YFW_ERR_INVALID_PATH) << p << " round " << round;
  EXPECT_EQ(yfw_map_datatree_add_path_flagged(s_.ctx(), nullptr, "/vrfs", kInfra, nullptr, nullptr, nullptr, 0, 0),
            YFW_ERR_INVALID_ARG);
  // A refusal leaves nothing behind, not even the valid start of a path: "/vrfs/vrf/unknown" has
  // not created vrfs.
  EXPECT_EQ(dst_->child_count, 0u);
  // A trailing "/" is no component.
  EXPECT_EQ(add("/vrfs/vrf/afs/af/", kInfra, nullptr, nullptr, 1), 0u);
  // One text below parents of other schema nodes: each resolves from its own parent.
  yfw_datatree *vrf = nullptr, *af = nullptr;
  // new_entry 0 returns the existing entry through out, so vrf and af point into the tree built by
  // the line above and not to new entries.
  ASSERT_EQ(add("/vrfs/vrf", kInfra, nullptr, nullptr, 0, 0, &vrf), 0u);
  ASSERT_EQ(add("/vrfs/vrf/afs/af", kInfra, nullptr, nullptr, 0, 0, &af), 0u);
  yfw_datatree *name = nullptr;
  for (yfw_datatree *parent : {dst_.get(), vrf, af}) {
    // The root node has no name, so it needs a label of its own in the trace.
    SCOPED_TRACE(parent->name ? parent->name : "root");
    EXPECT_EQ(yfw_map_datatree_add_path_flagged(s_.ctx(), parent, "/vrfs/vrf/afs/af/af-name", kInfra, "ipv4", nullptr,
                                                &name, 0, 0),
              0u);
    // From the root, from vrf and from af itself, the same absolute path must end in the same af
    // entry and not grow a second chain below the parent.
    EXPECT_EQ(name ? name->parent : nullptr, af);
  }
}

TEST_F(DataTreeTest, AddGuardReusesTheCurrentEntry) {
  s_.request()->add_guard = 1;
  ASSERT_EQ(add("/vrfs/vrf", kInfra, nullptr, nullptr, 1), 0u);
  // With the guard set, new_entry is overruled once a current entry exists. The call before this
  // one still created an entry, as there was none to reuse.
  ASSERT_EQ(add("/vrfs/vrf", kInfra, nullptr, nullptr, 1), 0u);
  EXPECT_EQ(node(dst_.get(), "/vrfs")->child_count, 1u);
  // The guard is read at the time of a call, so clearing it brings new_entry back into force and a
  // second entry appears.
  s_.request()->add_guard = 0;
  ASSERT_EQ(add("/vrfs/vrf", kInfra, nullptr, nullptr, 1), 0u);
  EXPECT_EQ(node(dst_.get(), "/vrfs")->child_count, 2u);
}

TEST_F(DataTreeTest, EqualKeysAreMerged) {
  auto src = tree("vrfs { vrf @delete { vrf-name = x } }");
  yfw_datatree *del = node(src.get(), "/vrfs/vrf");
  const std::string rt = "/vrfs/vrf/afs/af/bgp/import-route-targets/route-targets/route-target";
  const std::string as = rt + "/as-or-four-byte-as";
  using Leaf = std::pair<const char *, const char *>;
  // Adds a whole new route-target entry with one as-or-four-byte-as entry inside. The operation
  // goes on the inner entry only, and the four leaves follow with new_entry 0 so that they fall
  // into the entry just opened.
  auto add_rt = [&](const char *index, yfw_datatree *op) {
    ASSERT_EQ(add(rt.c_str(), kBgp, nullptr, nullptr, 1, 1), 0u);
    ASSERT_EQ(add((rt + "/type").c_str(), kBgp, "as", nullptr, 0, 1), 0u);
    ASSERT_EQ(add(as.c_str(), kBgp, nullptr, op, 1, 1), 0u);
    for (Leaf l : {Leaf{"/as-xx", "0"}, Leaf{"/as", "100"}, Leaf{"/as-index", index}, Leaf{"/stitching-rt", "0"}})
      ASSERT_EQ(add((as + l.first).c_str(), kBgp, l.second, nullptr, 0, 1), 0u);
  };
  add_rt("1", nullptr);
  add_rt("2", nullptr);
  add_rt("1", del);  // the same route target again, now deleted: later operations win
  // The merge works at both levels. Three route-target entries of type 'as' become one, and their
  // inner entries with index 1, 2 and 1 then become two. Index 1 keeps its first place but takes
  // the delete of the later add.
  yfw_standin::merge_equal_entries(dst_.get());
  EXPECT_EQ(dump(node(dst_.get(), "/vrfs/vrf/afs/af/bgp/import-route-targets/route-targets")), text(R"(
    route-targets
      route-target
        type = 'as'
        as-or-four-byte-as op=delete
          as-xx = '0'
          as = '100'
          as-index = '1'
          stitching-rt = '0'
        as-or-four-byte-as
          as-xx = '0'
          as = '100'
          as-index = '2'
          stitching-rt = '0'
  )"));
}

TEST_F(DataTreeTest, TrimPathMakesAbsolutePathsRelative) {
  yfw_datatree *entry = nullptr;
  // entry receives the new instance and is the parent for the calls below, which still pass paths
  // from the top.
  ASSERT_EQ(add("/network-instances/network-instance", kOcni, nullptr, nullptr, 1, 0x08, &entry), 0u);
  ASSERT_EQ(add("/network-instances/network-instance/name", kOcni, "red"), 0u);
  // Registers the part of the path that entry already stands for. What is left to add below it is
  // "/interfaces/interface".
  ASSERT_EQ(yfw_map_copy_trim_path_list_ctx(s_.ctx(), "/network-instances/network-instance"), 0u);
  yfw_datatree *intf = nullptr;
  ASSERT_EQ(
      yfw_map_datatree_add_path_flagged(s_.ctx(), entry, "/network-instances/network-instance/interfaces/interface",
                                        kOcni, nullptr, nullptr, &intf, 1, 0x20),
      0u);
  ASSERT_EQ(
      yfw_map_datatree_add_path_flagged(s_.ctx(), entry, "/network-instances/network-instance/interfaces/interface/id",
                                        kOcni, "Gi0/0/0/1", nullptr, nullptr, 0, 0x20),
      0u);
  // The prefix has to change with the parent: the next call starts at intf, one list deeper, where
  // only "/config/id" remains. The old list is freed before a new one is copied.
  yfw_map_free_trim_path_list_ctx(s_.ctx());
  ASSERT_EQ(yfw_map_copy_trim_path_list_ctx(s_.ctx(), "/network-instances/network-instance/interfaces/interface"), 0u);
  ASSERT_EQ(yfw_map_datatree_add_path_flagged(s_.ctx(), intf,
                                              "/network-instances/network-instance/interfaces/interface/config/id",
                                              kOcni, "Gi0/0/0/1", nullptr, nullptr, 0, 0x20),
            0u);
  yfw_map_free_trim_path_list_ctx(s_.ctx());
  // Had a prefix not been trimmed, a second network-instances chain would show up inside the
  // instance or the interface.
  EXPECT_EQ(dump(dst_.get()), text(R"(
    network-instances@openconfig-network-instance
      network-instance
        name = 'red'
        interfaces
          interface
            id = 'Gi0/0/0/1'
            config
              id = 'Gi0/0/0/1'
  )"));
}

TEST_F(DataTreeTest, NodeInfoLooksUpTheEnclosingInstance) {
  auto src = tree(R"(network-instances { network-instance { name = blue config { name = blue type = L3VRF }
                                         interfaces { interface { id = if1 } } } })");
  // Starts as a non-null text so that the check below proves the failed call cleared it. No
  // current node is set yet, hence the failure.
  const char *name = "stale";
  EXPECT_EQ(yfw_map_get_node_info(s_.ctx(), "/network-instances/network-instance", "name", &name), YFW_ERR_NOT_FOUND);
  EXPECT_EQ(name, nullptr);

  // The lookups climb from this leaf. It lies below both an interface and an instance, so either
  // list can be asked for from the same position.
  s_.set_current_node(node(src.get(), "/network-instances/network-instance/interfaces/interface/id"));
  ASSERT_EQ(yfw_map_get_node_info(s_.ctx(), "/network-instances/network-instance", "name", &name), 0u);
  EXPECT_STREQ(name, "blue");
  ASSERT_EQ(yfw_map_get_node_info(s_.ctx(), "/network-instances/network-instance/interfaces/interface", "id", &name),
            0u);
  EXPECT_STREQ(name, "if1");
  // The instance is there but has no such leaf: success without a value.
  ASSERT_EQ(yfw_map_get_node_info(s_.ctx(), "/network-instances/network-instance", "description", &name), 0u);
  EXPECT_EQ(name, nullptr);
  // The current node has no vrf above it, which is an error, unlike an instance that merely lacks
  // the leaf.
  EXPECT_EQ(yfw_map_get_node_info(s_.ctx(), "/vrfs/vrf", "vrf-name", &name), YFW_ERR_NOT_FOUND);
  // config is not above the current node. The call first climbs to the instance and then takes the
  // instance's child of that name.
  EXPECT_EQ(yfw_map_get_node(s_.ctx(), "/network-instances/network-instance", "config"),
            node(src.get(), "/network-instances/network-instance/config"));
  EXPECT_EQ(yfw_map_get_node(s_.ctx(), "/network-instances/network-instance", "inter-instance-policies"), nullptr);
  // The node itself can be the instance.
  s_.set_current_node(node(src.get(), "/network-instances/network-instance/config"));
  ASSERT_EQ(yfw_map_get_node_info(s_.ctx(), "/network-instances/network-instance/config", "type", &name), 0u);
  EXPECT_STREQ(name, "L3VRF");
}

TEST_F(DataTreeTest, KeyedPathsQuoteTheirKeysAndHostileNamesStayKeys) {
  const char *const names[] = {"blue", "a]/b", "x'][name='y", "it's", "q\"uote", "=", ""};
  for (const char *n : names) {
    // The quote is chosen so that it does not occur in the name: it's becomes [name="it's"] and
    // q"uote becomes [name='q"uote']. A name with both kinds could not be written this way, and
    // the list has none.
    std::string path = "/network-instances/network-instance[name=" + std::string(1, std::strchr(n, '\'') ? '"' : '\'') +
                       n + (std::strchr(n, '\'') ? "\"" : "'") + "]/";
    YFW_XPATH_REC rec{};
    rec.xp_node = dst_.get();
    rec.xp_operation = YFW_XP_CREATE;
    std::snprintf(rec.xp_namespace, sizeof rec.xp_namespace, "%s", kOcni);
    std::snprintf(rec.xp_path, sizeof rec.xp_path, "%s", path.c_str());
    ASSERT_EQ(yfw_map_tree_xpath_operations(s_.ctx(), &rec), 0u) << path;
    ASSERT_NE(rec.xp_result_node, nullptr);
    // Create also adds the key as a leaf, without its quotes. For "x'][name='y" the value must be
    // that entire text, not the part up to the first bracket.
    EXPECT_STREQ(rec.xp_result_node->children[0]->value, n);
    // The same record used again finds the entry, so this operation does not make duplicates,
    // unlike an add with new_entry 1.
    EXPECT_EQ(yfw_map_tree_xpath_operations(s_.ctx(), &rec), YFW_ERR_ALREADY_EXISTS) << path;
  }
  // Seven names give seven entries, the empty name included, so no name was mistaken for another.
  EXPECT_EQ(node(dst_.get(), "/network-instances")->child_count, std::size(names));

  // Unquoted keys, unknown keys and keys on containers are refused.
  for (const char *bad :
       {"/network-instances/network-instance[name=blue]/", "/network-instances/network-instance[id='x']/",
        "/network-instances[name='x']", "/network-instances/network-instance[name='x'"}) {
    YFW_XPATH_REC rec{};
    rec.xp_node = dst_.get();
    rec.xp_operation = YFW_XP_CREATE;
    std::snprintf(rec.xp_path, sizeof rec.xp_path, "%s", bad);
    EXPECT_EQ(yfw_map_tree_xpath_operations(s_.ctx(), &rec), YFW_ERR_INVALID_PATH) << bad;
  }
  // The refused paths added no entry. The last of them lacks only its closing bracket.
  EXPECT_EQ(node(dst_.get(), "/network-instances")->child_count, std::size(names));
}

TEST_F(DataTreeTest, XpathTextAndRelativeCreate) {
  auto src = tree(
      "network-instances { network-instance { name = a interfaces { interface { id = if1 "
      "config { id = if1 interface = eth0 } } } } }");
  yfw_datatree *intf = node(src.get(), "/network-instances/network-instance/interfaces/interface");
  // xp_node is the base of the path: "/config/interface" starts below the interface and not at the
  // root, despite its leading slash.
  YFW_XPATH_REC rec{};
  rec.xp_node = intf;
  rec.xp_operation = YFW_XP_GET_TEXT;
  rec.xp_mode = 3;
  std::snprintf(rec.xp_path, sizeof rec.xp_path, "/config/interface");
  ASSERT_EQ(yfw_map_tree_xpath_operations(s_.ctx(), &rec), 0u);
  EXPECT_STREQ(rec.xp_result_text, "eth0");
  std::snprintf(rec.xp_path, sizeof rec.xp_path, "/config/subinterface");
  EXPECT_EQ(yfw_map_tree_xpath_operations(s_.ctx(), &rec), YFW_ERR_NOT_FOUND);
  // The record is reused and held "eth0" from the read before. A miss empties the text, so a
  // caller that overlooks the status does not see the old value.
  EXPECT_STREQ(rec.xp_result_text, "");

  // A text is handed out whole with its terminator, or refused and left empty: never cut.
  const struct {
    int line;
    size_t length;
    status_code status;
  } lengths[] = {
      {__LINE__, YFW_XP_RESULT_TEXT_SIZE - 1, 0},
      {__LINE__, YFW_XP_RESULT_TEXT_SIZE, YFW_ERR_INVALID_ARG},
  };
  for (const auto &c : lengths) {
    SCOPED_TRACE(c.line);
    const std::string name(c.length, 'e');
    auto long_src = tree(
        "network-instances { network-instance { name = a interfaces { interface { id = if1 config { "
        "id = if1 interface = " +
        name + " } } } } }");
    YFW_XPATH_REC text{};
    text.xp_node = node(long_src.get(), "/network-instances/network-instance/interfaces/interface");
    text.xp_operation = YFW_XP_GET_TEXT;
    std::snprintf(text.xp_path, sizeof text.xp_path, "/config/interface");
    EXPECT_EQ(yfw_map_tree_xpath_operations(s_.ctx(), &text), c.status);
    EXPECT_EQ(text.xp_result_text, c.status ? std::string() : name);
  }

  // Relative to an instance entry.
  yfw_datatree *ni = node(src.get(), "/network-instances/network-instance");
  YFW_XPATH_REC c{};
  c.xp_node = ni;
  c.xp_operation = YFW_XP_CREATE;
  std::snprintf(c.xp_path, sizeof c.xp_path, "/interfaces/interface[id='if2']/");
  ASSERT_EQ(yfw_map_tree_xpath_operations(s_.ctx(), &c), 0u);
  std::snprintf(c.xp_path, sizeof c.xp_path, "/interfaces/interface[id='if1']/");
  EXPECT_EQ(yfw_map_tree_xpath_operations(s_.ctx(), &c), YFW_ERR_ALREADY_EXISTS);
  // Even when the entry already exists, the result node is set and points to it, so a caller can
  // go on with it.
  EXPECT_EQ(c.xp_result_node, intf);
  EXPECT_EQ(node(ni, "/interfaces")->child_count, 2u);
}

TEST_F(DataTreeTest, StitchContinuesInTheExistingEntry) {
  ASSERT_EQ(add("/network-instances/network-instance", kOcni, nullptr, nullptr, 1), 0u);
  ASSERT_EQ(add("/network-instances/network-instance/name", kOcni, "red"), 0u);
  // After this 'blue' is the current entry. Without the stitch below, a path without keys would
  // continue there.
  ASSERT_EQ(add("/network-instances/network-instance", kOcni, nullptr, nullptr, 1), 0u);
  ASSERT_EQ(add("/network-instances/network-instance/name", kOcni, "blue"), 0u);
  YFW_XPATH_REC rec{};
  rec.xp_node = dst_.get();
  rec.xp_operation = 1;
  rec.xp_mode = 2;
  // The first path selects an entry by its key. The second is the same list without the key, the
  // form in which later adds address it.
  std::snprintf(rec.xp_path, sizeof rec.xp_path, "/network-instances/network-instance[name='red']/");
  std::snprintf(rec.xp_path2, sizeof rec.xp_path2, "/network-instances/network-instance");
  ASSERT_EQ(yfw_map_stitch_list_to_list(s_.ctx(), &rec), 0u);
  // Names no key and must still land in 'red', although 'blue' was added last.
  ASSERT_EQ(add("/network-instances/network-instance/config/name", kOcni, "red"), 0u);
  EXPECT_EQ(s_.stitched_entry(), node(dst_.get(), "/network-instances/network-instance[name='red']"));
  EXPECT_NE(node(dst_.get(), "/network-instances/network-instance[name='red']/config/name"), nullptr);
  std::snprintf(rec.xp_path, sizeof rec.xp_path, "/network-instances/network-instance[name='green']/");
  EXPECT_EQ(yfw_map_stitch_list_to_list(s_.ctx(), &rec), YFW_ERR_NOT_FOUND);
}

TEST_F(DataTreeTest, SearchByKeysAndLeafListMembers) {
  auto t = tree(R"(network-instances { network-instance { name = red
      inter-instance-policies { import-export-policy { config { import-route-target = 100:1 import-route-target = 100:2 } } } }
    network-instance { name = blue } })");
  yfw_datatree *slot = nullptr;
  // The key value comes before the key name in this call, and the multi-key form likewise takes
  // values before names.
  ASSERT_EQ(yfw_map_search_list(s_.ctx(), t.get(), &slot, "/network-instances/network-instance", "blue", "name", kOcni),
            0u);
  EXPECT_EQ(slot, node(t.get(), "/network-instances/network-instance[name='blue']"));
  EXPECT_EQ(
      yfw_map_search_list(s_.ctx(), t.get(), &slot, "/network-instances/network-instance", "green", "name", kOcni),
      YFW_ERR_NOT_FOUND);
  // A miss clears the slot, which still held the 'blue' entry from the search before.
  EXPECT_EQ(slot, nullptr);
  yfw_datatree *red = node(t.get(), "/network-instances/network-instance[name='red']");
  const char *values[] = {"100:2"};
  const char *names[] = {"import-route-target"};
  // For a leaf-list the "key" is the leaf-list's own name and the value is the member sought. The
  // path stops at the parent, has no leading slash and starts from the red entry.
  ASSERT_EQ(yfw_map_search_list_multi_keys(s_.ctx(), red, &slot, "inter-instance-policies/import-export-policy/config",
                                           1, values, names, kOcni),
            0u);
  EXPECT_STREQ(slot->value, "100:2");
  values[0] = "100:3";
  EXPECT_EQ(yfw_map_search_list_multi_keys(s_.ctx(), red, &slot, "inter-instance-policies/import-export-policy/config",
                                           1, values, names, kOcni),
            YFW_ERR_NOT_FOUND);
}

// Past 16 siblings members are found by their values through the index: the
// search, the reuse of an equal member and a keyed path find the same one.
TEST_F(DataTreeTest, ManyLeafListMembersAreFoundByValue) {
  const char *p =
      "/network-instances/network-instance/inter-instance-policies/import-export-policy/config/"
      "import-route-target";
  // Member i lands at place i, so "100:30" is child 30. The expected places in the rows below rely
  // on this.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(add(p, kOcni, ("100:" + std::to_string(i)).c_str(), nullptr, 1), 0u);
  ASSERT_EQ(add(p, kOcni, "100:30", nullptr, 0), 0u);  // reused
  ASSERT_EQ(add("/network-instances/network-instance/inter-instance-policies/import-export-policy/config/"
                "export-route-target",
                kOcni, "100:30", nullptr, 1),
            0u);  // another leaf-list, the same value
  yfw_datatree *config =
      node(dst_.get(), "/network-instances/network-instance/inter-instance-policies/import-export-policy/config");
  // 40 import members and one export member: the repeated "100:30" was reused, while the export
  // one counts separately.
  ASSERT_EQ(config->child_count, 41u);
  yfw_datatree *instance = node(dst_.get(), "/network-instances/network-instance");
  const char *const path = "inter-instance-policies/import-export-policy/config";
  struct Row {
    int line;
    const char *name, *value;
    int at;  // the member's place among the children, -1 for none
  };
  // The first two rows seek the same value and differ only in the name, and must give places 30
  // and 40. The last seeks a value that only the import list holds, so a match by value alone
  // would fail it.
  const Row rows[] = {{__LINE__, "import-route-target", "100:30", 30},
                      {__LINE__, "export-route-target", "100:30", 40},
                      {__LINE__, "import-route-target", "100:0", 0},
                      {__LINE__, "import-route-target", "100:40", -1},
                      {__LINE__, "export-route-target", "100:1", -1}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    const char *values[] = {r.value};
    const char *names[] = {r.name};
    yfw_datatree *slot = nullptr;
    status_code st = yfw_map_search_list_multi_keys(s_.ctx(), instance, &slot, path, 1, values, names, kOcni);
    yfw_datatree *want = r.at < 0 ? nullptr : config->children[r.at];
    EXPECT_EQ(st, want ? 0u : YFW_ERR_NOT_FOUND);
    EXPECT_EQ(slot, want);
  }
  // A member is addressed by its own value with "." in place of a key name.
  EXPECT_EQ(node(dst_.get(), std::string(p) + "[.='100:17']"), config->children[17]);
}

TEST_F(DataTreeTest, LeafFromXpathCarriesTheListKeys) {
  auto src = tree(
      "network-instances { network-instance { name = red tables { table { protocol = STATIC "
      "address-family = IPV4 state { protocol } } } } }");
  yfw_datatree *leaf = node(src.get(), "/network-instances/network-instance/tables/table/state/protocol");
  // The first component is the target's own top container, which the source does not have. The
  // other six follow the source leaf's path from the top.
  const char *comps[] = {"/ocni-ipv4-tables", "/network-instances", "/network-instance", "/tables", "/table", "/state",
                         "/protocol"};
  const char *ns = "http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-PRIVATE-ocni-ipv4-tables-oper";
  ASSERT_EQ(yfw_map_add_leaf_from_xpath(s_.ctx(), leaf, dst_.get(), "/ocni-ipv4-tables", ns, comps, 7), 0u);
  // The repeat must find the entries by their copied keys. The dump below shows one instance and
  // one table, not two.
  ASSERT_EQ(yfw_map_add_leaf_from_xpath(s_.ctx(), leaf, dst_.get(), "/ocni-ipv4-tables", ns, comps, 7), 0u);
  // name, protocol and address-family are not among the components. They are copied from the
  // source's list entries so that the target entries can be identified.
  EXPECT_EQ(dump(dst_.get()), text(R"(
    ocni-ipv4-tables@Tarnwell-KELO-QEL-PRIVATE-ocni-ipv4-tables-oper
      network-instances
        network-instance
          name = 'red'
          tables
            table
              protocol = 'STATIC'
              address-family = 'IPV4'
              state
                protocol
  )"));
  // Six components end at "/state" and no longer reach the leaf given, so the call is refused.
  EXPECT_EQ(yfw_map_add_leaf_from_xpath(s_.ctx(), leaf, dst_.get(), "/ocni-ipv4-tables", ns, comps, 6),
            YFW_ERR_INVALID_PATH);

  // Keys the source leaves open stay open: a read of every table asks for every entry.
  auto every = tree("network-instances { network-instance { tables { table { state { protocol } } } } }");
  // A fresh root keeps the keyed entries from above out of the second dump.
  dst_ = yfw_standin::new_root();
  leaf = node(every.get(), "/network-instances/network-instance/tables/table/state/protocol");
  ASSERT_EQ(yfw_map_add_leaf_from_xpath(s_.ctx(), leaf, dst_.get(), "/ocni-ipv4-tables", ns, comps, 7), 0u);
  EXPECT_EQ(dump(dst_.get()), text(R"(
    ocni-ipv4-tables@Tarnwell-KELO-QEL-PRIVATE-ocni-ipv4-tables-oper
      network-instances
        network-instance
          tables
            table
              state
                protocol
  )"));
}

TEST_F(DataTreeTest, TaggedCopiesAreCountedAndBoundedCopiesCut) {
  char *a = yfw_strdup("x", "T1");
  char *b = yfw_strdup("y", "T1");
  EXPECT_EQ(yfw_standin::live_allocations("T1"), 2u);
  // The free takes no tag, yet the count for "T1" drops to 0, so the tag is found from the
  // pointer.
  named_free(a);
  named_free(b);
  EXPECT_EQ(yfw_standin::live_allocations("T1"), 0u);
  EXPECT_EQ(yfw_strdup(nullptr, "T1"), nullptr);

  // Room for four characters and the terminator, which "abcd" fills exactly.
  char buf[5];
  EXPECT_EQ(yfw_strncpy_s("t", buf, sizeof buf, "abcd", 10), 0);
  EXPECT_STREQ(buf, "abcd");
  // The text does not fit, so the status is nonzero, but the buffer still holds the terminated
  // start of it. The status is the only sign of the cut.
  EXPECT_NE(yfw_strncpy_s("t", buf, sizeof buf, "abcdef", 10), 0);
  EXPECT_STREQ(buf, "abcd");
  // Here the count of 2 ends the copy, not the size of the buffer, and a text shortened that way
  // is a success.
  EXPECT_EQ(yfw_strncpy_s("t", buf, sizeof buf, "abcdef", 2), 0);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(yfw_map_do_these_match("a", "a"), 1);
  EXPECT_EQ(yfw_map_do_these_match("a", nullptr), 0);
}

TEST(CompactForm, ParseErrorsNameThePlace) {
  std::string err;
  EXPECT_FALSE(yfw_standin::parse_compact("network-instances { bogus }", &err));
  EXPECT_THAT(err, ::testing::HasSubstr("unknown node 'bogus' below /network-instances"));
  EXPECT_FALSE(yfw_standin::parse_compact("network-instances { network-instance { name = a }", &err));
  EXPECT_THAT(err, ::testing::HasSubstr("missing '}'"));
  // network-instances is a container, so giving it a value is a parse error.
  EXPECT_FALSE(yfw_standin::parse_compact("network-instances = x", &err));
  // A quoted value may hold spaces, and a backslash keeps a quote inside it. The value read back
  // has no backslashes.
  auto t = yfw_standin::parse_compact(R"(network-instances { network-instance { name = "a \"b\" c" } })", &err);
  ASSERT_TRUE(t);
  EXPECT_STREQ(yfw_standin::find(t.get(), "/network-instances/network-instance/name")->value, "a \"b\" c");
}

}  // namespace

namespace {

// A leaf merged from two edits is what the later edit made it: an interface
// taken out of one VRF and put into another ends in the second, not deleted.
TEST(MergeOfLeaves, TheLaterEditWinsWhole) {
  std::string err;
  // Two pairs with the edits in opposite order: if1 is deleted and then set to green, if2 is set
  // to red and then deleted. A merge that favoured deletes or values would get one of them wrong.
  auto t = yfw_standin::parse_compact(R"(
    interface-configurations {
      interface-configuration { active = act interface-name = if1 vrf @delete }
      interface-configuration { active = act interface-name = if1 vrf = green }
      interface-configuration { active = act interface-name = if2 vrf = red }
      interface-configuration { active = act interface-name = if2 vrf @delete } })",
                                      &err);
  ASSERT_TRUE(t) << err;
  yfw_standin::merge_equal_entries(t.get());
  // The later edit replaces operation and value together: green carries no delete, and the deleted
  // leaf no longer shows 'red'.
  EXPECT_EQ(yfw_standin::dump(t.get()), harness::text(R"(
    interface-configurations@Tarnwell-KELO-QEL-ifmgr-cfg
      interface-configuration
        active = 'act'
        interface-name = 'if1'
        vrf@Tarnwell-KELO-QEL-infra-rsi-cfg = 'green'
      interface-configuration
        active = 'act'
        interface-name = 'if2'
        vrf@Tarnwell-KELO-QEL-infra-rsi-cfg op=delete
  )"));
}

// Nodes without an operation of their own carry the one they inherit.
TEST(InheritedOperations, AreFilledInWhereNoneIsGiven) {
  std::string err;
  auto t = yfw_standin::parse_compact(
      "network-instances @create { network-instance { name = a config @merge { name = a } } }", &err);
  ASSERT_TRUE(t) << err;
  EXPECT_EQ(yfw_standin::find(t.get(), "/network-instances/network-instance")->operation, YFW_OP_CREATE);
  EXPECT_EQ(yfw_standin::find(t.get(), "/network-instances/network-instance/name")->operation, YFW_OP_CREATE);
  // The nearest operation is the one filled in: this leaf takes merge from config, not create from
  // the top.
  EXPECT_EQ(yfw_standin::find(t.get(), "/network-instances/network-instance/config/name")->operation, YFW_OP_MERGE);
  // Only the given ones are marked.
  EXPECT_FALSE(yfw_standin::find(t.get(), "/network-instances/network-instance")->flags & YFW_DT_OP_SET);
}

}  // namespace
