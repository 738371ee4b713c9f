// Operational state: state reads become requests of the operational models,
// and their replies become OpenConfig state of instances, interfaces and tables.
#include <gmock/gmock.h>

#include <regex>

#include "harness.hpp"
#include "ymap_ocni_nibase.h"

using harness::edit;
using harness::PluginTest;
using harness::read;
using harness::text;
using ::testing::HasSubstr;

namespace {

// The OpenConfig model's own namespace, used below as one of the sources that the table callbacks
// must ignore.
const char *const kOcNiNs = "http://openconfig.net/yang/network-instance";

// Requests on their way to the operational models. There is no common SetUp here, because the
// outcome depends on the kind of session: each test starts its reads and edits itself.
class StateFwd : public PluginTest {};

// Each leaf goes through four sessions: a read with a value, a config read without one, an edit
// and an edit that deletes. Both kinds of read ask the operational model, and the edits leave the
// destination empty.
TEST_F(StateFwd, StateLeavesAskForTheirOperationalLeaf) {
  struct Row {
    int line;
    harness::LeafCallback cb;
    const char *in_instance;  // the request below the instance; VALUE stands for " = value" or nothing
    const char *leaf;
    const char *asked;  // the operational leaf, below its state container
  };
  const Row rows[] = {
      {__LINE__, ymap_ocninibase_state_name_fwd, "state { name VALUE }", "state/name", "name"},
      {__LINE__, ymap_ocninibase_state_type_fwd, "state { type VALUE }", "state/type", "type"},
      {__LINE__, ymap_xo_ocninibase_state_enabled_fwd, "state { enabled VALUE }", "state/enabled", "enabled"},
      {__LINE__, ymap_ocninibase_state_description_fwd, "state { description VALUE }", "state/description",
       "description"},
      {__LINE__, ymap_ocninibase_state_enabledaddressfamily_fwd, "state { enabled-address-families VALUE }",
       "state/enabled-address-families", "enabled-address-family"},
      {__LINE__, ymap_ocniniintfbase_state_id_fwd, "interfaces { interface { state { id VALUE } } }",
       "interfaces/interface/state/id", "id"},
      {__LINE__, ymap_ocniniintfbase_state_interface_fwd, "interfaces { interface { state { interface VALUE } } }",
       "interfaces/interface/state/interface", "interface"},
      {__LINE__, ymap_ocniniintfbase_state_subinterface_fwd,
       "interfaces { interface { state { subinterface VALUE } } }", "interfaces/interface/state/subinterface",
       "subinterface"},
      {__LINE__, ymap_ocniniintfbase_state_associatedaddressfamily_fwd,
       "interfaces { interface { state { associated-address-families VALUE } } }",
       "interfaces/interface/state/associated-address-families", "associated-address-family"},
  };
  // The expected dump up to the indentation of the leaf, so a row only adds its leaf's name.
  // Neither prefix holds a key: the request names the instance red, yet these leaves are asked for
  // without it, unlike the table leaves further down.
  const std::string ni =
      "ocni-ni-base@Tarnwell-KELO-QEL-PRIVATE-ocni-oper\n  network-instances\n"
      "    network-instance\n      state\n        ";
  const std::string intf =
      "ocni-ni-intfbase@Tarnwell-KELO-QEL-PRIVATE-ocni-intfbase-oper\n  network-instances\n"
      "    network-instance\n      interfaces\n        interface\n          state\n            ";
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    const std::string leaf = std::string("/network-instances/network-instance/") + r.leaf;
    // Puts the value in place of the five letters of VALUE and closes the two outer braces. With
    // "= 7" the first row becomes "network-instances { network-instance { name = red state { name
    // = 7 } } }". A row must contain VALUE, or replace() throws because find() returns npos.
    auto with = [&](const std::string &value) {
      std::string body = r.in_instance;
      return "network-instances { network-instance { name = red " + body.replace(body.find("VALUE"), 5, value) + " } }";
    };
    // rfind() with position 0 is a test for a prefix. The leaf path thus picks the model:
    // "interfaces/interface/state/id" goes to the interface model and "state/name" to the instance
    // model.
    const std::string &prefix = std::string(r.leaf).rfind("interfaces/", 0) == 0 ? intf : ni;
    // A value is handed on unchanged; without one the leaf is asked for without one.
    start(read(YFW_REQ_GET));
    // 7 is no sensible type, boolean or address family, which shows that the value is not checked
    // or converted on the way.
    request(with("= 7"));
    EXPECT_EQ(call(r.cb, leaf), 0u);
    EXPECT_EQ(dst_dump(), prefix + r.asked + " = '7'\n");
    start(read(YFW_REQ_GET_CONFIG));
    request(with(""));
    EXPECT_EQ(call(r.cb, leaf), 0u);
    EXPECT_EQ(dst_dump(), prefix + r.asked + "\n");
    // State has nothing to write in an edit, a delete included.
    for (const char *op : {"", "@delete"}) {
      // A new session per operation also empties the destination, which still held the read's
      // request.
      start(edit());
      request(with(op));
      EXPECT_EQ(call(r.cb, leaf), 0u);
      EXPECT_EQ(dst_dump(), "");
    }
  }
}

// One callback serves both address families: a single call must write a complete request for each
// of the two tables models. The whole dump is compared, so the order, IPv4 before IPv6, is part of
// the check.
TEST_F(StateFwd, TablesAskBothModelsIpv4First) {
  struct Row {
    int line;
    harness::LeafCallback cb;
    const char *leaf;
    const char *asked;  // below the table entry, after its keys
  };
  // The two key leaves add nothing of their own, since the entry's keys are written anyway; the
  // state leaves come below those same keys.
  const Row rows[] = {
      {__LINE__, ymap_ocni_tables_table_protocol_fwd, "protocol", ""},
      {__LINE__, ymap_ocni_tables_table_address_family_fwd, "address-family", ""},
      {__LINE__, ymap_ocni_tables_table_state_protocol_fwd, "state/protocol",
       "          state\n            protocol\n"},
      {__LINE__, ymap_ocni_tables_table_state_address_family_fwd, "state/address-family",
       "          state\n            address-family\n"},
  };
  const char *req =
      "network-instances { network-instance { name = red tables { table { protocol = BGP "
      "address-family = IPV4 state { protocol address-family } } } } }";
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    const std::string leaf = std::string("/network-instances/network-instance/tables/table/") + r.leaf;
    start(read(YFW_REQ_GET));
    request(req);
    EXPECT_EQ(call(r.cb, leaf), 0u);
    // The address family is not used to choose a model or rewritten: the key IPV4 is expected in
    // the IPv6 model's request too.
    std::string want;
    for (const char *v : {"4", "6"})
      want += std::string("ocni-ipv") + v + "-tables@Tarnwell-KELO-QEL-PRIVATE-ocni-ipv" + v + "-tables-oper\n" +
              "  network-instances\n    network-instance\n      name = 'red'\n      tables\n        table\n"
              "          protocol = 'BGP'\n          address-family = 'IPV4'\n" +
              r.asked;
    EXPECT_EQ(dst_dump(), want);
    start(edit());
    request(req);
    EXPECT_EQ(call(r.cb, leaf), 0u);
    EXPECT_EQ(dst_dump(), "");
  }
  // A leaf the tables models do not mirror fails in both: the status is the framework's.
  start(read(YFW_REQ_GET));
  request("network-instances { network-instance { name = red state { name } } }");
  EXPECT_EQ(call(ymap_ocni_tables_table_protocol_fwd, "/network-instances/network-instance/state/name"),
            YFW_ERR_INVALID_PATH);
}

// The two static route callbacks differ in what they do for a config read: the description adds
// nothing there, and the BFD leaf is tried here in a plain read and in an edit.
TEST_F(StateFwd, StaticRouteState) {
  const char *req =
      "network-instances { network-instance { name = red protocols { protocol { identifier = STATIC "
      "name = DEFAULT static-routes { static { prefix = 10.0.0.0/8 state { description } next-hops { "
      "next-hop { index = 1 enable-bfd { state { enabled } } } } } } } } } }";
  const std::string bfd =
      "/network-instances/network-instance/protocols/protocol/static-routes/static/next-hops/"
      "next-hop/enable-bfd/state/enabled";
  const std::string description =
      "/network-instances/network-instance/protocols/protocol/static-routes/static/state/description";
  start(read(YFW_REQ_GET));
  request(req);
  EXPECT_EQ(call(ymap_ocni_lr_ipv4_staticroutes_static_state_enable_bfd_fwd, bfd), 0u);
  std::string branch;
  // The branch starts at depth 2, below the model's line and the vrfipv4 or vrfipv6 container, so
  // its first node is indented by 4 spaces. Each name goes one level deeper, which puts the
  // eleventh, enabled, at 24. The request's static is called static-route here, and no keys are
  // expected although the request has them.
  int depth = 2;
  for (const char *n : {"network-instances", "network-instance", "protocols", "protocol", "static-routes",
                        "static-route", "next-hops", "next-hop", "enable-bfd", "state", "enabled"})
    branch += std::string(2 * depth++, ' ') + n + "\n";
  // The prefix in the request is an IPv4 one, but the same branch is wanted under both containers,
  // IPv4 first.
  EXPECT_EQ(dst_dump(),
            "ocni@Tarnwell-KELO-QEL-PRIVATE-ocni-local-routing-oper\n  vrfipv4\n" + branch + "  vrfipv6\n" + branch);
  // Runs in the session that already holds the BFD request, and only its status is looked at. The
  // loop below starts afresh each time, so that an empty dump there speaks for the description
  // alone.
  EXPECT_EQ(call(ymap_ocni_lr_ipv4_staticroutes_static_state_description_fwd, description), 0u);
  for (auto options : {edit(), read(YFW_REQ_GET_CONFIG)}) {
    start(options);
    request(req);
    EXPECT_EQ(call(ymap_ocni_lr_ipv4_staticroutes_static_state_description_fwd, description), 0u);
    EXPECT_EQ(dst_dump(), "");
  }
  start(edit());
  request(req);
  EXPECT_EQ(call(ymap_ocni_lr_ipv4_staticroutes_static_state_enable_bfd_fwd, bfd), 0u);
  EXPECT_EQ(dst_dump(), "");
}

// Replies on their way back to OpenConfig. A test loads an operational reply with request(), runs
// the callbacks on its nodes with map() and compares the tree they build together. The order of
// the map() calls matters: it decides the order of the entries in the dump, and later callbacks
// must find the entries that earlier ones made.
class StateRev : public PluginTest {
 protected:
  // The base fixture is set up before the session is started. A test that needs other options, or
  // an empty destination for each row, calls start() again.
  void SetUp() override {
    PluginTest::SetUp();
    start(read(YFW_REQ_GET));
  }
  // Calls the callback on every reply node at the path, in order.
  void map(harness::LeafCallback cb, const std::string &path) { EXPECT_EQ(call(cb, path), 0u) << path; }
};

// Where the instance entries of the two replies are; tests append a key such as [name='red'] to
// choose one entry, or nothing when the reply has just one.
const char *const kNiBase = "/ocni-ni-base/network-instances/network-instance";
const char *const kIntf = "/ocni-ni-intfbase/network-instances/network-instance";

TEST_F(StateRev, InstanceStateLeaves) {
  request(R"(ocni-ni-base { network-instances {
      network-instance { name = default state { name = default type = DEFAULT_INSTANCE enabled = true
                                                 description = "" enabled-address-family = IPV4 } }
      network-instance { name = Default state { name = Default type = L3VRF enabled = false
                                                 description = "the second" enabled-address-family = IPV4
                                                 enabled-address-family = IPV6 } }
      network-instance { name = green } } })");
  // The callbacks run instance by instance, in the order of the reply, as the expected dump lists
  // them.
  for (const char *vrf : {"default", "Default", "green"}) {
    const std::string e = std::string(kNiBase) + "[name='" + vrf + "']";
    map(ymap_ocninibase_networkinstance_name_rev, e + "/name");
    if (std::string(vrf) == "green") continue;  // an entry with only its key
    map(ymap_ocninibase_state_name_rev, e + "/state/name");
    map(ymap_ocninibase_state_type_rev, e + "/state/type");
    map(ymap_xo_ocninibase_state_enabled_rev, e + "/state/enabled");
    map(ymap_ocninibase_state_description_rev, e + "/state/description");
    // Only "Default" has an IPV6 node in its reply; for "default" that path would match nothing.
    // Selecting by value gives every address family its own call, and the leaf-list must gain one
    // value per call.
    for (const char *af : {"IPV4", "IPV6"})
      if (std::string(vrf) == "Default" || std::string(af) == "IPV4")
        map(ymap_ocninibase_state_enabledaddressfamily_rev, e + "/state/enabled-address-family[.='" + af + "']");
  }
  // "default" is "DEFAULT", without address families (the model gives the default instance none);
  // "Default" is a name of its own; an empty description adds nothing.
  EXPECT_EQ(dst_dump(), text(R"(
    network-instances@openconfig-network-instance
      network-instance
        name = 'DEFAULT'
        state
          name = 'DEFAULT'
          type = 'DEFAULT_INSTANCE' vns=openconfig-network-instance-types
          enabled = 'true'
      network-instance
        name = 'Default'
        state
          name = 'Default'
          type = 'L3VRF' vns=openconfig-network-instance-types
          enabled = 'false'
          description = 'the second'
          enabled-address-families = 'IPV4' vns=openconfig-types
          enabled-address-families = 'IPV6' vns=openconfig-types
      network-instance
        name = 'green'
  )"));
  // The second lookup of an instance finds its entry.
  EXPECT_TRUE(traced("TRC ymap_ocni_get_vrf_list DEFAULT vrf already exists"));
  // green had a single callback, so its entry was made but not looked up again.
  EXPECT_FALSE(traced("TRC ymap_ocni_get_vrf_list green vrf already exists"));
}

// What each callback asks of the framework, in order: its lookups record
// their list paths, the leaf is added below them, and the recorded list path
// is released before the callback returns.  Only a node that takes an
// identity's namespace is asked back from the addition.
TEST_F(StateRev, FrameworkCallsOfEachStateLeaf) {
  const std::string reset = "yfw_map_datatree_reset_trim_path_ctx", release = "yfw_map_free_trim_path_list_ctx";
  const std::string record = "yfw_map_copy_trim_path_list_ctx ", add = "yfw_map_datatree_add_path_flagged ";
  // One lookup is a pair of calls: the context is reset, then the list path is recorded. The
  // trailing space in record and add separates the function's name from the arguments in the
  // recorded text.
  const std::vector<std::string> instance = {reset, record + "/network-instances/network-instance"};
  // An interface leaf looks up its instance first and then the interface below it, so its list is
  // the instance's pair followed by a second pair.
  std::vector<std::string> interface = instance;
  for (const std::string &c : {reset, record + "/network-instances/network-instance/interfaces/interface"})
    interface.push_back(c);
  const std::string ni = "/network-instances/network-instance/", intf = ni + "interfaces/interface/";
  struct Row {
    int line;
    harness::LeafCallback cb;
    const char *reply;  // the reply node
    // Refers to one of the two vectors above, which outlive the rows.
    const std::vector<std::string> &lookups;
    std::string added;  // the leaf added, with or without out_node; "" for none
  };
  // The key callbacks have no leaf to add, because the lookup itself creates the entry with its
  // key. They still have to release the recorded path.
  const Row rows[] = {
      {__LINE__, ymap_ocninibase_networkinstance_name_rev, "network-instance/name", instance, ""},
      {__LINE__, ymap_ocninibase_state_name_rev, "network-instance/state/name", instance,
       ni + "state/name no out_node"},
      {__LINE__, ymap_ocninibase_state_type_rev, "network-instance/state/type", instance, ni + "state/type out_node"},
      {__LINE__, ymap_xo_ocninibase_state_enabled_rev, "network-instance/state/enabled", instance,
       ni + "state/enabled no out_node"},
      {__LINE__, ymap_ocninibase_state_description_rev, "network-instance/state/description", instance,
       ni + "state/description no out_node"},
      {__LINE__, ymap_ocninibase_state_enabledaddressfamily_rev, "network-instance/state/enabled-address-family",
       instance, ni + "state/enabled-address-families out_node"},
      {__LINE__, ymap_ocniniintfbase_interface_id_rev, "interfaces/interface/id", interface, ""},
      {__LINE__, ymap_ocniniintfbase_state_id_rev, "interfaces/interface/state/id", interface,
       intf + "state/id no out_node"},
      {__LINE__, ymap_ocniniintfbase_state_interface_rev, "interfaces/interface/state/interface", interface,
       intf + "state/interface no out_node"},
      {__LINE__, ymap_ocniniintfbase_state_subinterface_rev, "interfaces/interface/state/subinterface", interface,
       intf + "state/subinterface no out_node"},
      {__LINE__, ymap_ocniniintfbase_state_associatedaddressfamily_rev,
       "interfaces/interface/state/associated-address-family", interface,
       intf + "state/associated-address-families out_node"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    harness::SessionOptions o = read(YFW_REQ_GET);
    // Recording is switched on before the session starts, and a new session per row keeps the
    // calls of one callback apart from those of the row before.
    o.record_calls = true;
    start(o);
    request(R"(ocni-ni-base { network-instances { network-instance { name = red state { name = red type = L3VRF
                 enabled = true description = "the red one" enabled-address-family = IPV4 } } } }
               ocni-ni-intfbase { network-instances { network-instance { name = red interfaces { interface {
                 id = Gi0_0_0_1 state { id = Gi0_0_0_1 interface = Gi0_0_0_1 subinterface = 0
                 associated-address-family = IPV4 } } } } } })");
    // The instance rows begin at "network-instance/", so their prefix stops at the list's parent;
    // the interface rows begin inside the instance, so theirs includes it.
    // "interfaces/interface/id" becomes
    // "/ocni-ni-intfbase/network-instances/network-instance/interfaces/interface/id".
    const std::string top = std::string(r.reply).rfind("interfaces/", 0) == 0 ? std::string(kIntf) + "/"
                                                                              : "/ocni-ni-base/network-instances/";
    map(r.cb, top + r.reply);
    // Lookups, then the optional addition, then the release. For the instance's name that makes
    // three calls, reset, record and release; for the interface's state/id it makes six. The
    // comparison is exact, so an extra lookup or a second release fails as well.
    std::vector<std::string> want = r.lookups;
    if (!r.added.empty()) want.push_back(add + r.added);
    want.push_back(release);
    EXPECT_EQ(s().calls(), want);
  }
}

// An empty or absent description adds nothing, and still releases the list
// path an earlier callback left recorded.
TEST_F(StateRev, AnEmptyDescriptionReleasesTheRecordedListPath) {
  for (const char *description : {R"(description = "")", "description"}) {
    SCOPED_TRACE(description);
    harness::SessionOptions o = read(YFW_REQ_GET);
    o.record_calls = true;
    start(o);
    request(std::string("ocni-ni-base { network-instances { network-instance { name = red state { ") + description +
            " } } } }");
    // Plays the part of the earlier callback by recording a path by hand. The calls are cleared
    // afterwards, so what is left in the record comes from the callback under test.
    ASSERT_EQ(yfw_map_copy_trim_path_list_ctx(ctx(), "/network-instances/network-instance"), 0u);
    s().clear_calls();
    map(ymap_ocninibase_state_description_rev, std::string(kNiBase) + "/state/description");
    EXPECT_EQ(dst_dump(), "");
    // The release stands alone, without a reset or a record: the callback gives up on an empty
    // description before it looks up the instance, and so creates no entry for it.
    EXPECT_EQ(s().calls(), std::vector<std::string>{"yfw_map_free_trim_path_list_ctx"});
  }
}

// The names are ones that cannot simply be pasted between quotes in an XPath key, or that are too
// long for it. The entry must be found again by its name all the same.
TEST_F(StateRev, InstanceNamesGoWhole) {
  const std::string long_name(990, 'n');  // its entry path would not fit the xpath buffer
  // The reply's text puts the name in double quotes, so compact carries backslashes before inner
  // ones; name is what the tree must hold in the end.
  struct Row {
    std::string compact;  // as the reply's text writes it
    std::string name;
  };
  // The third name has both kinds of quote, and an XPath 1.0 literal has no escape for its own
  // delimiter, so neither kind can enclose it.
  const Row rows[] = {
      {"it's", "it's"}, {R"(say \"hi\")", R"(say "hi")"}, {R"(it's \"x\")", R"(it's "x")"}, {long_name, long_name}};
  for (const Row &r : rows) {
    const std::string &name = r.compact;
    SCOPED_TRACE(r.name.substr(0, 20));
    start(read(YFW_REQ_GET));
    request(R"(ocni-ni-base { network-instances { network-instance { name = ")" + name + R"(" state { name = ")" +
            name + R"(" enabled = true } } } })");
    // Three callbacks on one instance: the first creates the entry and the other two have to find
    // it.
    map(ymap_ocninibase_networkinstance_name_rev, std::string(kNiBase) + "/name");
    map(ymap_ocninibase_state_name_rev, std::string(kNiBase) + "/state/name");
    map(ymap_xo_ocninibase_state_enabled_rev, std::string(kNiBase) + "/state/enabled");
    yfw_datatree *nis = dst()->children[0];
    // One child means that no callback failed to recognise the name and added a duplicate entry.
    // The key is then compared at full length, which would show a name cut short.
    ASSERT_EQ(nis->child_count, 1u) << dst_dump();
    yfw_datatree *entry = nis->children[0];
    yfw_datatree *key = harness::node(entry, "name");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->value, r.name);
    EXPECT_EQ(entry->child_count, 2u) << dst_dump();  // the key and state, with both leaves
  }
}

// Neither a reply without its key nor a refused lookup is an error to the caller: the callback
// returns 0 and leaves the destination as it was.
TEST_F(StateRev, RepliesWithoutANameOrAPlaceAddNothing) {
  request("ocni-ni-base { network-instances { network-instance { state { type = L3VRF } } } }");
  map(ymap_ocninibase_state_type_rev, std::string(kNiBase) + "/state/type");
  EXPECT_EQ(dst_dump(), "");
  EXPECT_TRUE(traced("TRC ymap_ocninibase_state_type_rev No network-instance name in the reply: nothing mapped"));
  // A lookup the framework refuses (no network instance below another model's node) still ends with 0.
  request("ocni-ni-base { network-instances { network-instance { name = red state { type = L3VRF } } } }");
  yfw_datatree *other = at("/ocni-ni-base");
  s().set_current_node(at(std::string(kNiBase) + "/state/type"));
  // Called directly because the destination is not dst() but the reply's own root, which belongs
  // to another model. Its network-instances must keep its one child, so nothing was added there
  // either.
  EXPECT_EQ(ymap_ocninibase_state_type_rev(ctx(), at(std::string(kNiBase) + "/state/type"), other), 0u);
  EXPECT_EQ(harness::node(other, "network-instances")->child_count, 1u);
  EXPECT_EQ(dst_dump(), "");
}

// Interface names come back in their external form: Gi0_0_0_2.100 becomes Gi0/0/0/2.100, with the
// underscores turned into slashes and the dot of the subinterface kept. The interface leaf holds
// the name without the subinterface, which has a leaf of its own.
TEST_F(StateRev, InterfaceStateLeaves) {
  request(R"(ocni-ni-intfbase { network-instances {
      network-instance { name = default interfaces { interface { id = Gi0_0_0_2.100 state {
          id = Gi0_0_0_2.100 interface = Gi0_0_0_2 subinterface = 100
          associated-address-family = IPV4 associated-address-family = IPV6 } } } }
      network-instance { name = red interfaces { interface { id = Gi0_0_0_1 } } } } })");
  const std::string def = std::string(kIntf) + "[name='default']", red = std::string(kIntf) + "[name='red']";
  const std::string intf = def + "/interfaces/interface";
  map(ymap_ocniniintfbase_interface_name_rev, def + "/name");
  map(ymap_ocniniintfbase_interface_id_rev, intf + "/id");
  map(ymap_ocniniintfbase_state_id_rev, intf + "/state/id");
  map(ymap_ocniniintfbase_state_interface_rev, intf + "/state/interface");
  map(ymap_ocniniintfbase_state_subinterface_rev, intf + "/state/subinterface");
  for (const char *af : {"IPV4", "IPV6"})
    map(ymap_ocniniintfbase_state_associatedaddressfamily_rev,
        intf + "/state/associated-address-family[.='" + af + "']");
  // An interface entry with only its key still gives both entries.
  map(ymap_ocniniintfbase_interface_id_rev, red + "/interfaces/interface/id");
  EXPECT_EQ(dst_dump(), text(R"(
    network-instances@openconfig-network-instance
      network-instance
        name = 'DEFAULT'
        interfaces
          interface
            id = 'Gi0/0/0/2.100'
            state
              id = 'Gi0/0/0/2.100'
              interface = 'Gi0/0/0/2'
              subinterface = '100'
              associated-address-families = 'IPV4' vns=openconfig-types
              associated-address-families = 'IPV6' vns=openconfig-types
      network-instance
        name = 'red'
        interfaces
          interface
            id = 'Gi0/0/0/1'
  )"));
  // Both levels were looked up repeatedly, and these traces show that the later lookups found the
  // instance and the interface and did not add them again.
  EXPECT_TRUE(traced("TRC ymap_ocni_get_vrf_list DEFAULT vrf already exists"));
  EXPECT_TRUE(traced("TRC ymap_ocni_get_id_list  interface id already exist "));
}

// A name that does not fit is left out and never cut short, since a shortened key could denote
// another interface. The callbacks still return 0.
TEST_F(StateRev, InterfaceNamesThatCannotBeWrittenWhole) {
  // 64 characters need 65 bytes with the terminating null, one more than there is room for.
  const std::string long_id(64, 'x');  // its external form does not fit 64 bytes
  request("ocni-ni-intfbase { network-instances { network-instance { name = red interfaces { interface { id = " +
          long_id + " state { id = " + long_id +
          " subinterface = 1 } } interface { id = Gi0_0_0_1 state { "
          "interface = " +
          long_id + " } } } } } }");
  const std::string e = std::string(kIntf) + "/interfaces/interface";
  // When the key itself is too long, the whole interface entry is missing, so even its harmless
  // subinterface leaf has no place to go.
  map(ymap_ocniniintfbase_state_id_rev, e + "[id='" + long_id + "']/state/id");
  map(ymap_ocniniintfbase_state_subinterface_rev, e + "[id='" + long_id + "']/state/subinterface");
  // Here the key fits and the name in the state does not: the entry Gi0/0/0/1 appears, but without
  // the leaf and without an empty state container.
  map(ymap_ocniniintfbase_state_interface_rev, e + "[id='Gi0_0_0_1']/state/interface");
  EXPECT_EQ(dst_dump(), text(R"(
    network-instances@openconfig-network-instance
      network-instance
        name = 'red'
        interfaces
          interface
            id = 'Gi0/0/0/1'
  )"));
  // The trace prints the first 40 characters of the 64.
  EXPECT_TRUE(traced("TRC ymap_ocniniintfbase_state_id_rev Interface id " + long_id.substr(0, 40) + " is not mapped"));
  EXPECT_TRUE(
      traced("TRC ymap_ocniniintfbase_state_interface_rev Interface name " + long_id.substr(0, 40) + " is not mapped"));
}

// The same callbacks serve the replies of both tables models. A key leaf is written twice, as the
// list key and as its copy under config, while a state leaf is written once.
TEST_F(StateRev, TableLeavesOfBothModels) {
  struct Row {
    int line;
    const char *model;
    harness::LeafCallback cb;
    const char *in_table;  // the reply below the table entry
    const char *leaf;
    const char *written;  // below the OpenConfig table entry
  };
  // Protocols and address families are identities of different modules, hence
  // openconfig-policy-types for the one and openconfig-types for the other.
  const Row rows[] = {
      {__LINE__, "ipv4", ymap_ocni_tables_table_protocol_rev, "protocol = BGP", "protocol", R"(
        protocol = 'BGP' vns=openconfig-policy-types
        config
          protocol = 'BGP' vns=openconfig-policy-types)"},
      {__LINE__, "ipv6", ymap_ocni_tables_table_protocol_rev, "protocol = DIRECTLY_CONNECTED", "protocol", R"(
        protocol = 'DIRECTLY_CONNECTED' vns=openconfig-policy-types
        config
          protocol = 'DIRECTLY_CONNECTED' vns=openconfig-policy-types)"},
      {__LINE__, "ipv6", ymap_ocni_tables_table_address_family_rev, "address-family = IPV6", "address-family", R"(
        address-family = 'IPV6' vns=openconfig-types
        config
          address-family = 'IPV6' vns=openconfig-types)"},
      {__LINE__, "ipv4", ymap_ocni_tables_table_state_protocol_rev, "state { protocol = BGP }", "state/protocol", R"(
        state
          protocol = 'BGP' vns=openconfig-policy-types)"},
      {__LINE__, "ipv6", ymap_ocni_tables_table_state_address_family_rev, "state { address-family = IPV6 }",
       "state/address-family", R"(
        state
          address-family = 'IPV6' vns=openconfig-types)"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start(read(YFW_REQ_GET));
    // The table entry holds nothing but the row's leaf, so the expected tree comes from one
    // callback. The reply names the instance red, but the table callbacks do not write that key.
    request(std::string("ocni-") + r.model +
            "-tables { network-instances { network-instance { name = red tables { "
            "table { " +
            r.in_table + " } } } } }");
    map(r.cb, std::string("/ocni-") + r.model + "-tables/network-instances/network-instance/tables/table/" + r.leaf);
    // The row's text is shifted by 6 spaces after each line break, to fit below the fixed part:
    // its first line moves from 8 to 14, one level below table at 12.
    EXPECT_EQ(dst_dump(), text(std::string(R"(
      network-instances@openconfig-network-instance
        network-instance
          tables
            table)") + std::regex_replace(r.written, std::regex("\n"), "\n      ")));
  }
}

TEST_F(StateRev, TableLeavesOfOtherModelsAddNothing) {
  // The source's namespace decides, at the digit where the two tables models differ.
  struct Row {
    int line;
    const char *ns;
  };
  const Row rows[] = {
      {__LINE__, "http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-PRIVATE-ocni-oper"},
      {__LINE__, "http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-PRIVATE-ocni-intfbase-oper"},
      {__LINE__, "http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-PRIVATE-ocni-local-routing-oper"},
      {__LINE__, "http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-PRIVATE-ocni-ipv5-tables-oper"},
      {__LINE__, kOcNiNs},
      {__LINE__, nullptr},
  };
  request(
      "ocni-ipv4-tables { network-instances { network-instance { name = red tables { table { protocol = BGP } "
      "} } } }");
  yfw_datatree *leaf = at("/ocni-ipv4-tables/network-instances/network-instance/tables/table/protocol");
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    // The node and its value stay the same and just its namespace is replaced, so nothing else can
    // explain the empty result. The last row checks a node without a namespace, which must not be
    // dereferenced.
    leaf->ns = r.ns;
    s().set_current_node(leaf);
    EXPECT_EQ(ymap_ocni_tables_table_protocol_rev(ctx(), leaf, dst()), 0u);
    EXPECT_EQ(dst_dump(), "");
  }
}

TEST_F(StateRev, TableKeysOfAStateOnlyReadWriteNoConfig) {
  // Replaces the session that SetUp started. With the plain read(YFW_REQ_GET) the same reply also
  // gives a copy under config; with these options the list key must remain and the copy must go.
  start(read(YFW_REQ_GET, 2, 1));
  request(
      "ocni-ipv4-tables { network-instances { network-instance { name = red tables { table { protocol = BGP } "
      "} } } }");
  map(ymap_ocni_tables_table_protocol_rev,
      "/ocni-ipv4-tables/network-instances/network-instance/tables/table/protocol");
  EXPECT_THAT(dst_dump(), testing::Not(HasSubstr(" config\n")));
  EXPECT_THAT(dst_dump(), HasSubstr("protocol = 'BGP' vns=openconfig-policy-types"));
}

TEST_F(StateRev, MissingNodes) {
  request("ocni-ni-base { network-instances { network-instance { name = red state { type = L3VRF } } } }");
  // One callback from each group: instance state, interface state, tables and an instance key. A
  // missing node is a wrong call and gets an error status, whereas a reply without a name returns
  // 0.
  for (harness::LeafCallback cb : {ymap_ocninibase_state_type_rev, ymap_ocniniintfbase_state_id_rev,
                                   ymap_ocni_tables_table_protocol_rev, ymap_ocninibase_networkinstance_name_rev}) {
    EXPECT_EQ(cb(ctx(), nullptr, dst()), YMAP_ERR_INVALID_ARGS);
    // The source exists here, though it is not the leaf that the other three callbacks serve; the
    // null destination has to be refused in any case.
    EXPECT_EQ(cb(ctx(), at(std::string(kNiBase) + "/state/type"), nullptr), YMAP_ERR_INVALID_ARGS);
  }
  EXPECT_EQ(dst_dump(), "");
}

}  // namespace
