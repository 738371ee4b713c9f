// Network instances, forward: the container, the entry and its name leaves,
// the presence and default-instance tests.
#include <gmock/gmock.h>

#include "harness.hpp"
#include "ocni_sibling.h"
#include "ymap_ocni_nibase.h"

using harness::edit;
using harness::PluginTest;
using harness::read;
using harness::text;

namespace {

const char *const kNi = "/network-instances/network-instance";
const char *const kName = "/network-instances/network-instance/name";
const char *const kConfigName = "/network-instances/network-instance/config/name";
// Holds the two VRFs that the delete checks can find; "blue" is left out so that it can stand for
// a VRF that does not exist.
const char *const kStore = "/cfg/gl/rsi/vrf/red/ord_a/create 1\n/cfg/gl/rsi/vrf/default/ord_a/create 1\n";

class NetworkInstanceFwd : public PluginTest {};

// The delete must not show up on the native container: "vrfs" carrying it would take every VRF
// along, while the request names only "red". The operation is left to the callbacks of the
// entries.
TEST_F(NetworkInstanceFwd, ContainerWithSubtreesOnlyAddsVrfs) {
  request("network-instances @delete { network-instance { name = red } }");
  EXPECT_EQ(call(ymap_oc_ni_network_instances_fwd, "/network-instances"), 0u);
  EXPECT_TRUE(traced("TRC ymap_oc_ni_network_instances_fwd Mapping done for this node"));
  EXPECT_EQ(dst_dump(), "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n");
}

// A delete becomes a remove, both in the native tree and on the source node itself. In NETCONF
// terms a delete of absent data is an error, while a remove of it is not, so the request also
// succeeds when there are no VRFs.
TEST_F(NetworkInstanceFwd, DeletingTheEmptyContainerRemovesAllVrfs) {
  request("network-instances @delete");
  EXPECT_EQ(call(ymap_oc_ni_network_instances_fwd, "/network-instances"), 0u);
  EXPECT_TRUE(traced("TRC ymap_oc_ni_network_instances_fwd No subtrees"));
  EXPECT_EQ(dst_dump(), "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg op=remove\n");
  EXPECT_EQ(at("/network-instances")->operation, YFW_OP_REMOVE);

  for (auto options : {edit(), read(YFW_REQ_GET)}) {  // nothing to do without a delete
    // A new session for each option set, so that the remove produced above can't be mistaken for
    // output of these calls.
    start(options);
    request("network-instances");
    EXPECT_EQ(call(ymap_oc_ni_network_instances_fwd, "/network-instances"), 0u);
    EXPECT_EQ(dst_dump(), "");
  }
}

// The entry's refusals and deletes, with the store holding "red" and "default".
TEST_F(NetworkInstanceFwd, EntryRefusalsAndDeletes) {
  struct Row {
    int line;
    const char *op;  // the entry's operation
    const char *name;
    bool replace;
    status_code status;
    const char *err;   // the ERR line, or ""
    const char *user;  // the user text, or ""
    const char *dump;
  };
  // The entry callback adds the list entry without its key, which is why no dump here has a
  // vrf-name; the name leaf's callback supplies it. A create or merge leaves no operation on the
  // entry, while delete and remove are passed on.
  const char *created = "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n";
  const char *deleted = "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf op=delete\n";
  const char *removed = "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf op=remove\n";
  // The rows differ in three things: whether the name is the default instance, whether the VRF is
  // in the store, and whether the edit is a replace. Deleting "blue" is refused because it is not
  // stored, but removing it passes. In a replace "DEFAULT" is looked up as "default" and found,
  // while "Default" is looked up as spelled and is not.
  const Row rows[] = {
      {__LINE__, "create", "default", false, YMAP_ERR_INVALID_REQUEST,
       "Invalid request :  DEFAULT network-instance can not be created",
       "Invalid request : default network-instance can not be created", ""},
      // Only "default" and "DEFAULT" are the default instance: another spelling is a VRF of that name.
      {__LINE__, "create", "Default", false, 0, "", "", created},
      {__LINE__, "merge", "DEFAULT", false, 0, "", "", created},
      {__LINE__, "create", "blue", false, 0, "", "", created},
      {__LINE__, "delete", "DEFAULT", false, YMAP_ERR_INVALID_REQUEST,
       "Invalid request : DEFAULT network-instance can not be deleted",
       "Invalid request : default network-instance can not be deleted", ""},
      {__LINE__, "remove", "default", false, YMAP_ERR_INVALID_REQUEST,
       "Invalid request : DEFAULT network-instance can not be deleted",
       "Invalid request : default network-instance can not be deleted", ""},
      {__LINE__, "remove", "deFAULT", false, 0, "", "", removed},
      // Inside a replace the default instance's delete is let through; "DEFAULT" is VRF "default".
      {__LINE__, "delete", "DEFAULT", true, 0, "", "", deleted},
      {__LINE__, "delete", "Default", true, YMAP_ERR_INVALID_REQUEST,
       "Attempt to delete a Non existent Network-instance", "Attempt to delete a Non existent Network-instance", ""},
      {__LINE__, "delete", "red", false, 0, "", "", deleted},
      {__LINE__, "delete", "blue", false, YMAP_ERR_INVALID_REQUEST, "Attempt to delete a Non existent Network-instance",
       "Attempt to delete a Non existent Network-instance", ""},
      {__LINE__, "remove", "blue", false, 0, "", "", removed},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start(edit(r.replace));
    store(kStore);
    request(std::string("network-instances { network-instance @") + r.op + " { name = \"" + r.name + "\" } }");
    EXPECT_EQ(call(ymap_oc_ni_network_instances_network_instance_fwd, kNi), r.status);
    // The flag is traced for accepted and refused entries alike, so the line is expected in each
    // row with the row's own value.
    EXPECT_TRUE(traced(std::string("TRC ymap_oc_ni_network_instances_network_instance_fwd OCNI_NI_BASE "
                                   "network_instance_config fwd map : is_op_replace is ") +
                       (r.replace ? "1" : "0")));
    // An empty err only skips this check; for such rows it is the status, the user text and the
    // dump that show the entry was accepted.
    if (*r.err) {
      EXPECT_TRUE(traced(std::string("ERR ymap_oc_ni_network_instances_network_instance_fwd ") + r.err));
    }
    EXPECT_EQ(user_text(), r.user);
    EXPECT_EQ(dst_dump(), r.dump);
    // Refusals leave through the common end of the function as well, so this line must appear
    // whatever the status.
    EXPECT_TRUE(traced("TRC ymap_oc_ni_network_instances_network_instance_fwd End"));
    EXPECT_EQ(s().error_path_calls(), 0u);  // a refusal is no argument error
  }
}

TEST_F(NetworkInstanceFwd, ReadsAddTheEntriesThatAreWanted) {
  struct Row {
    int line;
    harness::SessionOptions options;
    const char *dump;
  };
  // A configuration read fills only the configuration tree and a plain get fills both trees. With
  // data type 2 and option bit 1 only the operational tree is left. With data type 1 the same bit
  // changes nothing.
  const Row rows[] = {
      {__LINE__, read(YFW_REQ_GET_CONFIG), "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    vrf-name = 'red'\n"},
      {__LINE__, read(YFW_REQ_GET),
       "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    vrf-name = 'red'\n"
       "ocni-ni-base@Tarnwell-KELO-QEL-PRIVATE-ocni-oper\n  network-instances\n    network-instance\n"
       "      name = 'red'\n"},
      {__LINE__, read(YFW_REQ_GET, 2, 1),
       "ocni-ni-base@Tarnwell-KELO-QEL-PRIVATE-ocni-oper\n  network-instances\n    network-instance\n"
       "      name = 'red'\n"},
      // Read option bits mean state only with data type 2.
      {__LINE__, read(YFW_REQ_GET_CONFIG, 1, 1), "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    vrf-name = 'red'\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start(r.options);
    request("network-instances { network-instance { name = red } }");
    // The entry comes before its key leaf, and both write to the same destination. The dump shows
    // a single vrf, so the leaf must reuse the entry that the first call added instead of adding
    // another.
    ASSERT_EQ(call(ymap_oc_ni_network_instances_network_instance_fwd, kNi), 0u);
    ASSERT_EQ(call(ymap_oc_ni_name_fwd, kName), 0u);
    EXPECT_EQ(dst_dump(), r.dump);
  }
}

// The leaf has no operation of its own here; the delete is inherited from the entry and has to end
// up on the native key. The recorded name stays as the request spelled it, so "DEFAULT" is
// recorded while the native key is written as 'default'.
TEST_F(NetworkInstanceFwd, KeyRecordsTheNameAndCarriesTheOperation) {
  request("network-instances { network-instance @delete { name = red } }");
  ASSERT_EQ(call(ymap_oc_ni_name_fwd, kName), 0u);
  EXPECT_STREQ(ymap_oc_ni_get_vrf_name(ctx()), "red");
  EXPECT_EQ(dst_dump(), "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    vrf-name = 'red' op=delete\n");
  start(edit(true));  // the one delete of the default instance that gets this far
  request("network-instances { network-instance @delete { name = DEFAULT } }");
  ASSERT_EQ(call(ymap_oc_ni_name_fwd, kName), 0u);
  EXPECT_STREQ(ymap_oc_ni_get_vrf_name(ctx()), "DEFAULT");
  EXPECT_EQ(dst_dump(), "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    vrf-name = 'default' op=delete\n");
}

// The name keys the native entry: deleting it deletes the VRF, so the default
// instance's name is refused as the instance is.
TEST_F(NetworkInstanceFwd, DefaultInstanceNameIsNeverDeleted) {
  struct Row {
    int line;
    bool key;  // the key, else config/name
    const char *instance;
    bool replace;
    const char *dump;  // nullptr: refused
  };
  // The operation is placed on the entry, on config and on the name leaf in turn, since each of
  // them reaches the native key. "Default" is an ordinary VRF and passes, as does the default
  // instance inside a replace. A deleted config/name leaves a vrf-name with the operation but no
  // value.
  const Row rows[] = {
      {__LINE__, true, "@delete { name = DEFAULT }", false, nullptr},
      {__LINE__, true, "@remove { name = default }", false, nullptr},
      {__LINE__, false, "{ name = DEFAULT config @delete { name = DEFAULT } }", false, nullptr},
      {__LINE__, false, "{ name = default config { name @remove = default } }", false, nullptr},
      {__LINE__, false, "{ name = Default config { name @remove = Default } }", false,
       "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    vrf-name op=remove\n"},
      {__LINE__, false, "{ name = DEFAULT config @delete { name = DEFAULT } }", true,
       "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    vrf-name op=delete\n"},
      {__LINE__, false, "{ name = red config @delete { name = red } }", false,
       "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    vrf-name op=delete\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start(edit(r.replace));
    request(std::string("network-instances { network-instance ") + r.instance + " }");
    EXPECT_EQ(call(r.key ? ymap_oc_ni_name_fwd : ymap_oc_ni_config_name_fwd, r.key ? kName : kConfigName),
              r.dump ? 0u : YMAP_ERR_INVALID_REQUEST);
    EXPECT_EQ(user_text(), r.dump ? "" : "Invalid request : default network-instance can not be deleted");
    // The trace line spells the instance "DEFAULT" and the user text "default", so the two are
    // compared with separate strings.
    const std::string err = std::string("ERR ") + (r.key ? "ymap_oc_ni_name_fwd" : "ymap_oc_ni_config_name_fwd") +
                            " Invalid request : DEFAULT network-instance can not be deleted";
    // An allowed delete must not log the refusal either, so the absence of the line is checked as
    // well as its presence.
    if (r.dump) {
      EXPECT_THAT(harness::trace_lines(s()), testing::Not(testing::Contains(err)));
    } else {
      EXPECT_THAT(harness::trace_lines(s()), testing::Contains(err));
    }
    EXPECT_EQ(dst_dump(), r.dump ? r.dump : "");
  }
}

TEST_F(NetworkInstanceFwd, ConfigNameCreatesEveryVrfButTheDefault) {
  struct Row {
    int line;
    harness::SessionOptions options;
    const char *request;
    const char *dump;
  };
  // One leaf feeds two native ones: vrf-name, and create, which brings the VRF into being. The
  // default instance gets only its name, because it can not be created. A create on config is
  // inherited by both native leaves, and in a read create carries the requested name as its value.
  const Row rows[] = {
      {__LINE__, edit(), "name = blue config { name = blue }",
       "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    vrf-name = 'blue'\n    create\n"},
      {__LINE__, edit(), "name = Default config @create { name = Default }",
       "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    vrf-name = 'Default' op=create\n    create op=create\n"},
      {__LINE__, edit(), "name = DEFAULT config { name = DEFAULT }",
       "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    vrf-name = 'default'\n"},
      {__LINE__, edit(), "name = default config { name = default }",
       "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    vrf-name = 'default'\n"},
      {__LINE__, edit(), "config { name = blue }",  // no key to differ from
       "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    vrf-name = 'blue'\n    create\n"},
      // Neither a delete nor a read is held to the key.
      {__LINE__, edit(), "name = x config { name @delete = blue }",
       "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    vrf-name op=delete\n"},
      {__LINE__, read(YFW_REQ_GET_CONFIG), "name = x config { name = blue }",
       "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    vrf-name = 'blue'\n    create = 'blue'\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start(r.options);
    request(std::string("network-instances { network-instance { ") + r.request + " } }");
    ASSERT_EQ(call(ymap_oc_ni_config_name_fwd, kConfigName), 0u);
    EXPECT_EQ(dst_dump(), r.dump);
  }
  EXPECT_FALSE(traced("TRC ymap_oc_ni_config_name_fwd OC NI Creating VRF default"));
  start();
  request("network-instances { network-instance { name = blue config { name = blue } } }");
  ASSERT_EQ(call(ymap_oc_ni_config_name_fwd, kConfigName), 0u);
  EXPECT_TRUE(traced("TRC ymap_oc_ni_config_name_fwd OC NI Creating VRF blue"));
}

// A cut name would edit another VRF, an empty one is no VRF, and one with a
// control character may read back as another (a CR in XML comes back as LF):
// edits refuse them, reads pass the name whole so that it matches no VRF.
TEST_F(NetworkInstanceFwd, UnusableNamesAreRefusedInEditsAndNeverCut) {
  // The limit is 31 characters: 31 must pass whole, and 40 is clearly beyond it.
  const std::string fits(31, 'a'), too_long(40, 'a');
  const char *control = "Invalid request : network-instance name can not hold control characters";
  struct Row {
    int line;
    std::string name;
    const char *refusal;  // or nullptr
  };
  // The refusals cover control characters at the start, inside and at the end of a name, DEL
  // (0x7f) included. Bytes above 0x7f have to pass, or names in UTF-8 would be refused. The
  // literal of that row is split so that its "d" is not read as another hex digit of the escape
  // before it.
  const Row rows[] = {
      {__LINE__, fits, nullptr},
      {__LINE__, too_long, "Invalid request : network-instance name is longer than 31 characters"},
      {__LINE__, "", "Invalid request : network-instance name can not be empty"},
      {__LINE__, "red\rx", control},
      {__LINE__, "red\n", control},
      {__LINE__, "\tred", control},
      {__LINE__, "r\x01d", control},
      {__LINE__, "red\x7f", control},
      {__LINE__,
       "r\xc3\xa9"
       "d",
       nullptr},  // UTF-8 is no control character
  };
  struct Leaf {
    harness::LeafCallback cb;
    const char *path, *function;
  };
  // Both leaves can write the native key, so each must refuse on its own; a check in only one of
  // them would leave the other way open. The function name is kept for the trace line, which
  // starts with it.
  const Leaf leaves[] = {{ymap_oc_ni_name_fwd, kName, "ymap_oc_ni_name_fwd"},
                         {ymap_oc_ni_config_name_fwd, kConfigName, "ymap_oc_ni_config_name_fwd"}};
  for (const Row &r : rows) {
    for (const Leaf &l : leaves) {
      SCOPED_TRACE(testing::Message() << r.line << " " << l.function);
      start();
      // Key and config/name get the same value, so that the test for a differing config/name can't
      // be what refuses the request.
      request("network-instances { network-instance { name = \"" + r.name + "\" config { name = \"" + r.name +
              "\" } } }");
      EXPECT_EQ(call(l.cb, l.path), r.refusal ? YMAP_ERR_INVALID_REQUEST : 0u);
      EXPECT_EQ(user_text(), r.refusal ? r.refusal : "");
      if (r.refusal) {
        EXPECT_TRUE(traced(std::string("ERR ") + l.function + " " + r.refusal));
        // A refusal must come before anything is added: even an entry without its key would change
        // the native request.
        EXPECT_EQ(dst_dump(), "");
      } else {
        // Only the name is searched for, because the two leaves build different entries:
        // config/name adds a create leaf, the key does not.
        EXPECT_THAT(dst_dump(), testing::HasSubstr("vrf-name = '" + r.name + "'"));
      }
    }
    // The same names in a read: status 0 and the full name in the filter, even when it is empty or
    // has 40 characters. Cut to 31, the long one would equal the valid name of the first row and
    // could return that VRF's data.
    start(read(YFW_REQ_GET_CONFIG));
    request("network-instances { network-instance { name = \"" + r.name + "\" } }");
    ASSERT_EQ(call(ymap_oc_ni_name_fwd, kName), 0u);
    EXPECT_EQ(dst_dump(), "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    vrf-name = '" + r.name + "'\n");
  }
}

// config/name is written into the entry of the instance's key: another name
// would edit another VRF than the one the other leaves are checked for.
TEST_F(NetworkInstanceFwd, ConfigNameThatDiffersFromTheKeyIsRefused) {
  const char *refusal = "Invalid request : config/name differs from the network-instance name";
  struct Row {
    int line;
    const char *key, *config_name;
    const char *refusal;  // or nullptr
    const char *dump;
  };
  // Key "a" with config/name "x" is refused before anything is written, and equal names pass. The
  // create leaf appears for "a" but not for the default instance.
  const Row rows[] = {
      {__LINE__, "a", "x", refusal, ""},
      {__LINE__, "a", "a", nullptr, "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    vrf-name = 'a'\n    create\n"},
      // The names compare as given, before "DEFAULT" becomes the native "default".
      {__LINE__, "DEFAULT", "DEFAULT", nullptr,
       "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    vrf-name = 'default'\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start();
    request(std::string("network-instances { network-instance { name = ") + r.key +
            " config { name = " + r.config_name + " } } }");
    EXPECT_EQ(call(ymap_oc_ni_config_name_fwd, kConfigName), r.refusal ? YMAP_ERR_INVALID_REQUEST : 0u);
    EXPECT_EQ(user_text(), r.refusal ? r.refusal : "");
    if (r.refusal) {
      EXPECT_TRUE(traced(std::string("ERR ymap_oc_ni_config_name_fwd ") + r.refusal));
    }
    EXPECT_EQ(dst_dump(), r.dump);
  }
}

TEST_F(NetworkInstanceFwd, MissingNodesAreArgumentErrors) {
  request("network-instances { network-instance { name = red } }");
  const harness::LeafCallback leaves[] = {ymap_oc_ni_network_instances_network_instance_fwd, ymap_oc_ni_name_fwd,
                                          ymap_oc_ni_config_name_fwd};
  for (auto cb : leaves) {
    // Each of the three callbacks is called once without a destination and once without a source
    // node; either one missing is enough for an argument error.
    EXPECT_EQ(cb(ctx(), at(kNi), nullptr), YMAP_ERR_INVALID_ARGS);
    EXPECT_EQ(cb(ctx(), nullptr, dst()), YMAP_ERR_INVALID_ARGS);
  }
  EXPECT_EQ(ymap_oc_ni_network_instances_fwd(ctx(), nullptr, 1, dst()), YMAP_ERR_INVALID_ARGS);
  // Two calls for each of the three callbacks and one for the container make 7. Each argument
  // error must be reported once, unlike the refusals of the entry test, which report none.
  EXPECT_EQ(s().error_path_calls(), 7u);
  EXPECT_EQ(dst_dump(), "");
}

TEST_F(NetworkInstanceFwd, PresenceNeverReachesAnotherDirectory) {
  // "red" and "red_2" share a prefix on purpose: "red" must match its own directory only, and "re"
  // must match neither.
  store("/cfg/gl/rsi/vrf/red/ord_a/create 1\n/cfg/gl/rsi/vrf/red_2/ord_a/create 1\n");
  struct Row {
    const char *name;
    bool present;
  };
  // "red/ord_a" and "../vrf/red" would both lead to directories that exist in this store, so the
  // false expected for them shows that a name with a slash is refused and not looked up.
  const Row rows[] = {{"red", true},        {"red_2", true},       {"blue", false}, {"re", false},
                      {"red/ord_a", false}, {"../vrf/red", false}, {"", false},     {nullptr, false}};
  for (const Row &r : rows) EXPECT_EQ(ymap_oc_ni_check_vrf_in_rsi(r.name), r.present) << (r.name ? r.name : "(none)");
  // A name of 300 characters counts as absent; if it were shortened to fit a path, the answer
  // would be about some other name.
  EXPECT_FALSE(ymap_oc_ni_check_vrf_in_rsi(std::string(300, 'r').c_str()));
}

TEST_F(NetworkInstanceFwd, DefaultInstanceTestComparesExactly) {
  struct Row {
    const char *request;
    int is_default;
  };
  // Only the key decides. In the last row config/name says "blue", but without a key the instance
  // counts as the default one.
  const Row rows[] = {{"network-instance { name = default }", 1},
                      {"network-instance { name = DEFAULT }", 1},
                      {"network-instance { name = Default }", 0},
                      {"network-instance { name = blue }", 0},
                      {"network-instance { config { name = blue } }", 1}};
  for (const Row &r : rows) {
    request(std::string("network-instances { ") + r.request + " }");
    // The function gets only the context and finds the instance through the session's current
    // node, so the node must be set again after each new request.
    s().set_current_node(at(kNi));
    EXPECT_EQ(yfw_map_oc_is_default_vrf(ctx()), r.is_default) << r.request;
  }
  s().set_current_node(nullptr);  // no instance at all
  EXPECT_EQ(yfw_map_oc_is_default_vrf(ctx()), 1);
}

}  // namespace

namespace {

// An operation given on "/network-instances" reaches the entries below it.
TEST_F(NetworkInstanceFwd, InheritedCreateAndDeleteMeetTheEntryChecks) {
  struct Row {
    int line;
    const char *request;
    const char *user;
  };
  // The entries carry no operation themselves. The first is refused as a create of the default
  // instance, the second as a delete of a VRF that is not stored, so the entry callback must take
  // the operation from its parent.
  const Row rows[] = {
      {__LINE__, "network-instances @create { network-instance { name = default } }",
       "Invalid request : default network-instance can not be created"},
      {__LINE__, "network-instances @delete { network-instance { name = blue } }",
       "Attempt to delete a Non existent Network-instance"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start();
    request(r.request);
    EXPECT_EQ(call(ymap_oc_ni_network_instances_network_instance_fwd, kNi), YMAP_ERR_INVALID_REQUEST);
    EXPECT_EQ(user_text(), r.user);
    EXPECT_EQ(dst_dump(), "");
  }
}

}  // namespace
