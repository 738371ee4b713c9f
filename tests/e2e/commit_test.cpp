// The emulated router's commit: edit-config semantics per native node, all
// or nothing, the change list, and the datastore file in either format.
#include <gmock/gmock.h>

#include "commit_harness.hpp"
#include "standin/formats.hpp"

using namespace yfw_standin;
using ::testing::HasSubstr;

namespace {

using e2e::slurp;

// The datastore text of a tree given in compact form.
std::string stored(const yfw_datatree *t) {
  std::string text, err;
  EXPECT_TRUE(datastore_text(t, Format::json, &text, &err)) << err;
  return text;
}

std::string stored(const std::string &compact) {
  std::string err;
  Tree t = parse_compact(compact, &err);
  EXPECT_TRUE(t) << err;
  return stored(t.get());
}

TEST(ApplyEdit, OperationsPerNode) {
  const std::string ifc =
      "interface-configurations { interface-configuration { active = act interface-name = Gi0/0/0/1";
  const std::string red =
      "vrfs { vrf { vrf-name = red create afs { af { af-name = ipv4 saf-name = unicast "
      "topology-name = default create bgp { import-route-policy = IN } } } } }";
  const std::string red_if = ifc + " vrf = red description = uplink } }";
  const std::string base = red + " " + red_if;
  struct Row {
    int line;
    std::string edit;
    std::string result;  // compact; empty when the edit fails
    router::Fault fault = router::Fault::none;
    const char *path = "";
  };
  const Row rows[] = {
      {__LINE__, "vrfs { vrf { vrf-name = blue create } }",
       "vrfs { vrf { vrf-name = red create afs { af { af-name = ipv4 saf-name = unicast topology-name = default create"
       " bgp { import-route-policy = IN } } } } vrf { vrf-name = blue create } } " +
           red_if},
      {__LINE__, "vrfs { vrf { vrf-name = red create @create } }", "", router::Fault::exists,
       "/vrfs/vrf[vrf-name='red']/create"},
      {__LINE__, "vrfs { vrf @create { vrf-name = red } }", "", router::Fault::exists, "/vrfs/vrf[vrf-name='red']"},
      {__LINE__, "vrfs { vrf @delete { vrf-name = purple } }", "", router::Fault::missing,
       "/vrfs/vrf[vrf-name='purple']"},
      {__LINE__, "vrfs { vrf @remove { vrf-name = purple } }", base},
      // A delete on a key is one of its entry; other operations on keys leave the entry its own.
      {__LINE__, "vrfs { vrf { vrf-name @delete = red } }", red_if},
      {__LINE__, ifc + " vrf @replace = blue } }", red + " " + ifc + " vrf = blue description = uplink } }"},
      {__LINE__,
       "interface-configurations { interface-configuration { active @replace = act interface-name @replace = Gi0/0/0/1"
       " vrf @replace = blue } }",
       red + " " + ifc + " vrf = blue description = uplink } }"},
      {__LINE__, "vrfs { vrf @replace { vrf-name = red create } }", "vrfs { vrf { vrf-name = red create } } " + red_if},
      {__LINE__, ifc + " vrf @delete } }", red + " " + ifc + " description = uplink } }"},
      {__LINE__,
       "interface-configurations { interface-configuration { active = act interface-name = Gi0/0/0/9 vrf @delete } }",
       "", router::Fault::missing,
       "/interface-configurations/interface-configuration[active='act'][interface-name='Gi0/0/0/9']/vrf"},
      {__LINE__, "vrfs { vrf { create } }", "", router::Fault::missing_key, "/vrfs/vrf"},
      {__LINE__, ifc + " vrf } }", "", router::Fault::invalid,
       "/interface-configurations/interface-configuration[active='act'][interface-name='Gi0/0/0/1']/vrf"},
      // A node the edit makes holds nothing to delete.
      {__LINE__,
       "vrfs { vrf @create { vrf-name = blue afs { af @delete { af-name = ipv4 saf-name = unicast"
       " topology-name = default } } } }",
       "", router::Fault::missing,
       "/vrfs/vrf[vrf-name='blue']/afs/af[af-name='ipv4'][saf-name='unicast'][topology-name='default']"},
      // Removing the last family leaves no empty containers.
      {__LINE__,
       "vrfs { vrf { vrf-name = red afs { af @remove { af-name = ipv4 saf-name = unicast topology-name = default } } } "
       "}",
       "vrfs { vrf { vrf-name = red create } } " + red_if},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    std::string err;
    Tree data = parse_compact(base, &err), edit = parse_compact(r.edit, &err);
    ASSERT_TRUE(data && edit) << err;
    EditError e;
    Tree out = apply_edit(data.get(), edit.get(), &e);
    if (r.fault != router::Fault::none) {
      EXPECT_FALSE(out);
      EXPECT_EQ(e.fault, r.fault);
      EXPECT_EQ(e.path, r.path);
      EXPECT_THAT(e.message, HasSubstr(r.path));
      continue;
    }
    ASSERT_TRUE(out) << e.message;
    EXPECT_EQ(stored(out.get()), stored(r.result));
  }
}

// Thousands of entries of one list removed by one edit, one by one, and an
// edit of as many entries that changes nothing: each entry costs what one
// does, where a removal that moved every sibling, or a lookup that compared
// every sibling, took minutes at this size.
TEST(ApplyEdit, ThousandsOfEntriesOfOneList) {
  constexpr int kEntries = 20000;
  const auto route_targets = [](const char *op, int from) {
    std::string out =
        "vrfs { vrf { vrf-name = red afs { af { af-name = ipv4 saf-name = unicast topology-name = default bgp {"
        " import-route-targets { route-targets { route-target { type = as";
    for (int i = from; i < kEntries; ++i)
      out += std::string(" as-or-four-byte-as ") + op + "{ as-xx = 0 as = 100 as-index = " + std::to_string(i) +
             " stitching-rt = 0 }";
    return out + " } } } } } } } }";
  };
  std::string err;
  Tree data = parse_compact(route_targets("", 0), &err), removes = parse_compact(route_targets("@delete ", 1), &err),
       same = parse_compact(route_targets("", 0), &err);
  ASSERT_TRUE(data && removes && same) << err;
  EditError e;
  Tree out = apply_edit(data.get(), removes.get(), &e);
  ASSERT_TRUE(out) << e.message;
  // Only the first stays.
  const std::string left = stored(out.get());
  EXPECT_NE(left.find("\"as-index\": 0"), std::string::npos) << left;
  EXPECT_EQ(left.find("\"as-index\": 1"), std::string::npos) << left;
  const std::vector<Change> changes = changes_between(data.get(), out.get());
  ASSERT_EQ(changes.size(), static_cast<size_t>(kEntries - 1));
  EXPECT_EQ(changes.back().kind, Change::Kind::removed);
  // Every entry the edit gives is there already: nothing of it stays.
  prune_unchanged(same.get(), data.get());
  EXPECT_EQ(same->child_count, 0u);
}

}  // namespace

namespace {

using Kind = router::Outcome::Kind;

const char *const kEmptyRouter = "{}";

std::string request_file(const char *name) { return slurp(std::string(OCNI_SAMPLES "/requests/") + name); }

class Commit : public e2e::CommitSuite {};

// A failing commit says why, names the node, and leaves the database as it was.
TEST_F(Commit, FailuresLeaveTheDatabaseUntouched) {
  struct Row {
    int line;
    std::string datastore, request;
    Kind kind;
    router::Fault fault;
    const char *why, *at;
  };
  const std::string sample = slurp(OCNI_SAMPLES "/datastore.json");
  const Row rows[] = {
      {__LINE__, sample,
       R"({"openconfig-network-instance:network-instances": {"network-instance": [
           {"name": "red", "@": {"ietf-netconf:operation": "create"}, "config": {"name": "red"}}]}})",
       Kind::failed, router::Fault::exists, "exists already", "/vrfs/vrf[vrf-name='red']/create"},
      // IPv6 is not enabled on green: its native family is missing.
      {__LINE__, sample,
       R"({"openconfig-network-instance:network-instances": {"network-instance": [{"name": "green", "config": {
           "enabled-address-families": ["openconfig-types:IPV6"],
           "@enabled-address-families": [{"ietf-netconf:operation": "delete"}]}}]}})",
       Kind::failed, router::Fault::missing, "does not exist",
       "/vrfs/vrf[vrf-name='green']/afs/af[af-name='ipv6'][saf-name='unicast'][topology-name='default']"},
      // The store tells the plug-in that purple is missing: refused before anything is applied.
      {__LINE__, sample,
       R"({"openconfig-network-instance:network-instances": {"network-instance": [
           {"name": "purple", "@": {"ietf-netconf:operation": "delete"}}]}})",
       Kind::refused, router::Fault::invalid, "Attempt to delete a Non existent Network-instance",
       "/network-instances/network-instance[name='purple']"},
      {__LINE__, sample, request_file("delete-default.json"), Kind::refused, router::Fault::invalid,
       "Invalid request : default network-instance can not be deleted",
       "/network-instances/network-instance[name='DEFAULT']"},
      // Valid native data, but no system database could hold the name.
      {__LINE__, kEmptyRouter,
       R"({"openconfig-network-instance:network-instances": {"network-instance": [
           {"name": "a/b", "config": {"name": "a/b"}}]}})",
       Kind::invalid, router::Fault::invalid, "the VRF name 'a/b' cannot be a system-database path", ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    write(r.datastore);
    const std::string before = contents();
    router::Outcome c = commit(r.request);
    EXPECT_EQ(c.kind, r.kind) << e2e::why(c);
    EXPECT_EQ(contents(), before);
    EXPECT_TRUE(c.changes.empty());
    EXPECT_EQ(c.fault, r.fault);
    switch (r.kind) {
      case Kind::failed:
        EXPECT_THAT(c.message, HasSubstr(r.why));
        EXPECT_EQ(c.native_path, r.at);
        break;
      case Kind::refused:
        EXPECT_EQ(c.message, r.why);
        EXPECT_EQ(c.oc_path, r.at);
        break;
      default:
        EXPECT_THAT(c.message, HasSubstr(r.why));
    }
  }
}

// A datastore file serves reads and plain edits, never a commit.
TEST_F(Commit, AFileTakesNoCommit) {
  remove_database();
  file_ = name("json");
  std::ofstream(file_) << slurp(OCNI_SAMPLES "/datastore.json");
  router::Outcome c = commit(request_file("create-blue.json"));
  EXPECT_EQ(c.kind, Kind::bad_store);
  EXPECT_THAT(c.message, HasSubstr("commits need a router database"));
  EXPECT_EQ(slurp(file_), slurp(OCNI_SAMPLES "/datastore.json"));
}

// A native result that does not fit the modules is not written: as-or-four-byte-as
// entries belong to route targets of the two AS types only.
TEST_F(Commit, AResultOutsideTheModelsIsNotStored) {
  std::string err, text;
  Tree data = parse_compact(
      "vrfs { vrf { vrf-name = red create afs { af { af-name = ipv4 saf-name = unicast topology-name = default"
      " bgp { import-route-targets { route-targets { route-target { type = ipv4-address"
      " ipv4-address { address = 10.0.0.1 address-index = 1 stitching-rt = 0 } } } } } } } } }",
      &err);
  Tree edit = parse_compact(
      "vrfs { vrf { vrf-name = red afs { af { af-name = ipv4 saf-name = unicast topology-name = default"
      " bgp { import-route-targets { route-targets { route-target { type = ipv4-address"
      " as-or-four-byte-as { as-xx = 0 as = 1 as-index = 1 stitching-rt = 0 } } } } } } } } }",
      &err);
  ASSERT_TRUE(data && edit) << err;
  EditError e;
  Tree out = apply_edit(data.get(), edit.get(), &e);
  ASSERT_TRUE(out) << e.message;
  std::vector<EntryText> texts;
  EXPECT_FALSE(entry_texts(out.get(), &texts, &err));
  EXPECT_THAT(err, HasSubstr("as-or-four-byte-as"));
}

TEST_F(Commit, AnEmptyRouterFromEitherFormat) {
  for (const char *empty : {"{}", "", "<config/>", "<config xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"/>"}) {
    SCOPED_TRACE(empty);
    write(empty);
    router::Outcome c = commit(request_file("create-blue.json"));
    ASSERT_EQ(c.kind, Kind::committed) << e2e::why(c);
    EXPECT_EQ(format_changes(c.changes),
              "added   /vrfs/vrf[vrf-name='blue']\n"
              "added   /interface-configurations/interface-configuration[active='act'][interface-name='if1']\n");
    EXPECT_EQ(get_config(), slurp(OCNI_GOLDEN "/commit/blue.json"));
    // The same edit again changes nothing, and nothing is written.
    const std::string before = slurp(file_);
    c = commit(request_file("create-blue.json"));
    EXPECT_EQ(c.kind, Kind::committed);
    EXPECT_EQ(format_changes(c.changes), "no change\n");
    EXPECT_EQ(slurp(file_), before);
  }
}

// The change list names entries and leaves; a dry run writes nothing.
TEST_F(Commit, ChangeListAndDryRun) {
  write(slurp(OCNI_SAMPLES "/datastore.json"));
  const std::string sample = contents();
  router::Outcome c = commit(request_file("move-interface.json"), false, true);
  ASSERT_EQ(c.kind, Kind::dry_run);
  EXPECT_EQ(contents(), sample);
  EXPECT_EQ(format_changes(c.changes),
            "removed /interface-configurations/interface-configuration[active='act'][interface-name='Gi0/0/0/1']/vrf\n"
            "changed /interface-configurations/interface-configuration[active='act'][interface-name='Gi0/0/0/2.100']"
            "/vrf: \"red\" -> \"green\"\n");
  c = commit(request_file("enable-green-ipv6.json"));
  ASSERT_EQ(c.kind, Kind::committed);
  EXPECT_EQ(
      format_changes(c.changes),
      "added   /vrfs/vrf[vrf-name='green']/afs/af[af-name='ipv6'][saf-name='unicast'][topology-name='default']\n");
  // The store follows the database: the chained edit sees IPv6 on green.
  c = commit(request_file("enable-green-ipv6.json"));
  EXPECT_EQ(format_changes(c.changes), "no change\n");
}

}  // namespace
