// Interfaces of network instances, forward: VRF membership set and removed,
// the removal driven by the store.
#include <gmock/gmock.h>

#include "harness.hpp"
#include "ocni_sibling.h"
#include "ymap_ocni_nibase.h"

using harness::edit;
using harness::PluginTest;
using harness::read;
using harness::text;

namespace {

// Checks how an instance's interfaces become VRF memberships of native interface entries. Three
// sources meet in the result: the request, the VRF name recorded in the context, and the
// memberships in the store, which say what a delete has to undo. Placing an interface writes vrf,
// interface-name and active; taking it out puts the operation on the vrf leaf and leaves the rest
// of the interface's configuration. Edits of one request share a native tree, so a callback also
// has to heed what an earlier one wrote there.
const char *const kInterfaces = "/network-instances/network-instance/interfaces";
const char *const kInterface = "/network-instances/network-instance/interfaces/interface";
// Store names write _ for /. Interface 4 lies in redder, which a prefix comparison would take for
// red, and interface 5 has a description but no VRF, so four of the five are in a VRF.
const char *const kMemberships = R"(
/cfg/if/act/Gi0_0_0_1/rsi/vrf red
/cfg/if/act/Gi0_0_0_2.100/rsi/vrf red
/cfg/if/act/Gi0_0_0_3/rsi/vrf green
/cfg/if/act/Gi0_0_0_4/rsi/vrf redder
/cfg/if/act/Gi0_0_0_5/ord_a/description not in a VRF
)";

// Builds the expected text of one removal, without the heading line, which the caller puts before
// the first. The operation sits on the vrf leaf; on the entry it would delete the interface's
// whole configuration.
std::string removal(const char *ifname) {
  return std::string("  interface-configuration\n    active = 'act'\n    interface-name = '") + ifname +
         "'\n    vrf@Tarnwell-KELO-QEL-infra-rsi-cfg op=delete\n";
}

class InterfacesFwd : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    // These memberships survive a later start(). A further store() replaces them, and a test that
    // wants none calls sysdb_standin::clear().
    store(kMemberships);
  }
  // The instance's key has been mapped: its name is recorded.
  void record(const char *name) { ymap_oc_ni_set_vrf_name(ctx(), name); }
  // A new request on one instance with these interfaces, mapped by the entry callback.
  status_code map_interface(const char *instance, const std::string &interfaces) {
    start();
    request(std::string("network-instances { network-instance { name = ") + instance + " interfaces { " + interfaces +
            " } } }");
    // The name callback is not run here, so the test records the name itself, after start() and as
    // given: DEFAULT stays DEFAULT.
    record(instance);
    return call(ymap_oc_ni_interfaces_interface_fwd, kInterface);
  }
};

TEST_F(InterfacesFwd, DeletingTheContainerRemovesTheMembershipsOfItsVrfOnly) {
  request("network-instances { network-instance { name = red interfaces @delete } }");
  record("red");
  EXPECT_EQ(call(ymap_oc_ni_interfaces_fwd, kInterfaces), 0u);
  // From the store, red gives interfaces 1 and 2.100, written with slashes, while green and redder
  // are passed over. The container carries no operation, since one there would reach interfaces
  // outside red.
  EXPECT_EQ(dst_dump(),
            "interface-configurations@Tarnwell-KELO-QEL-ifmgr-cfg\n" + removal("Gi0/0/0/1") + removal("Gi0/0/0/2.100"));
}

// A store name that no interface text can hold is left, never cut into another interface's name.
TEST_F(InterfacesFwd, DeletingTheContainerLeavesAStoreNameTooLongForAnInterface) {
  // A name of 299 characters is still removed and one of 300 is left. Both are in red, so the
  // length is what parts them.
  const std::string longest(299, 'x'), too_long(300, 'y');
  store("/cfg/if/act/" + longest + "/rsi/vrf red\n/cfg/if/act/" + too_long + "/rsi/vrf red\n");
  request("network-instances { network-instance { name = red interfaces @delete } }");
  record("red");
  EXPECT_EQ(call(ymap_oc_ni_interfaces_fwd, kInterfaces), 0u);
  EXPECT_EQ(dst_dump(), "interface-configurations@Tarnwell-KELO-QEL-ifmgr-cfg\n" + removal(longest.c_str()));
  // The trace gives the first 40 characters of the name that is left and three dots, and the call
  // still answers 0.
  EXPECT_THAT(harness::trace_lines(s()),
              testing::Contains("TRC ymap_oc_ni_sysdb_vrf_lookup Interface [" + too_long.substr(0, 40) +
                                "...] of the store is too long: its membership is left"));
}

TEST_F(InterfacesFwd, DeletingTheContainerOfNoKnownInstanceIsRefused) {
  request("network-instances { network-instance { interfaces @delete } }");
  // No name has been recorded, and the lookup takes a null VRF for every VRF: going on would take
  // the interfaces of red, green and redder alike, so the callback refuses first.
  EXPECT_EQ(call(ymap_oc_ni_interfaces_fwd, kInterfaces), YMAP_ERR_INVALID_REQUEST);
  EXPECT_EQ(user_text(), "Invalid request : interfaces can not be deleted without their network-instance name");
  EXPECT_EQ(dst_dump(), "");
  // The lookup itself keeps its meaning: without a VRF it reaches every interface in one.
  EXPECT_EQ(ymap_oc_ni_sysdb_vrf_lookup(ctx(), at(kInterfaces), dst(), nullptr), 0u);
  EXPECT_EQ(dst()->children[0]->child_count, 4u);
}

TEST_F(InterfacesFwd, ContainerEditsAndReads) {
  struct Row {
    int line;
    const char *instance;  // the instance's operation and its interfaces container
    const char *dump;
  };
  // A replace must not reach the configuration of every interface of the router.
  const Row rows[] = {
      {__LINE__, "network-instance { name = red interfaces @create }",
       "interface-configurations@Tarnwell-KELO-QEL-ifmgr-cfg op=create\n"},
      {__LINE__, "network-instance { name = red interfaces @merge }",
       "interface-configurations@Tarnwell-KELO-QEL-ifmgr-cfg op=merge\n"},
      {__LINE__, "network-instance { name = red interfaces @replace }",
       "interface-configurations@Tarnwell-KELO-QEL-ifmgr-cfg\n"},
      {__LINE__, "network-instance @replace { name = red interfaces }",
       "interface-configurations@Tarnwell-KELO-QEL-ifmgr-cfg\n"},
  };
  // create and merge are passed on to the native container; a replace is not, whether given on the
  // container or inherited from the instance.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start();
    request(std::string("network-instances { ") + r.instance + " }");
    record("red");
    EXPECT_EQ(call(ymap_oc_ni_interfaces_fwd, kInterfaces), 0u);
    EXPECT_EQ(dst_dump(), r.dump);
  }
  // A read adds nothing at the container: the interface callback asks for the entries itself.
  start(read(YFW_REQ_GET));
  request("network-instances { network-instance { name = red interfaces } }");
  EXPECT_EQ(call(ymap_oc_ni_interfaces_fwd, kInterfaces), 0u);
  EXPECT_EQ(dst_dump(), "");
  sysdb_standin::clear();  // no membership at all: nothing to remove, no error
  start();
  request("network-instances { network-instance { name = red interfaces @remove } }");
  record("red");
  EXPECT_EQ(call(ymap_oc_ni_interfaces_fwd, kInterfaces), 0u);
  EXPECT_EQ(dst_dump(), "interface-configurations@Tarnwell-KELO-QEL-ifmgr-cfg\n");
}

TEST_F(InterfacesFwd, AddingAnInterfaceSetsItsVrf) {
  struct Row {
    int line;
    const char *instance, *interface;
    status_code status;
    // Null stands for an empty native tree, both for the refusal and for the row that is accepted
    // but maps nothing.
    const char *dump;
  };
  const char *head = "interface-configurations@Tarnwell-KELO-QEL-ifmgr-cfg\n  interface-configuration\n";
  // In the second row interface and subinterface join to Gi0/0/0/1.100, which equals the id, and
  // the create reaches each of the three leaves. The third row has no config/id and maps nothing,
  // yet answers 0. In the fourth, if2 does not match the id if1 and is refused.
  const Row rows[] = {
      {__LINE__, "blue", "interface { id = if1 config { id = if1 interface = if1 } }", 0,
       "    vrf@Tarnwell-KELO-QEL-infra-rsi-cfg = 'blue'\n    interface-name = 'if1'\n    active = 'act'\n"},
      {__LINE__, "DEFAULT",
       "interface @create { id = Gi0/0/0/1.100 config { id = Gi0/0/0/1.100 "
       "interface = Gi0/0/0/1 subinterface = 100 } }",
       0,
       "    vrf@Tarnwell-KELO-QEL-infra-rsi-cfg = 'default' op=create\n    interface-name = 'Gi0/0/0/1.100' op=create\n"
       "    active = 'act' op=create\n"},
      {__LINE__, "blue", "interface { id = if1 config { interface = if1 } }", 0, nullptr},
      {__LINE__, "blue", "interface { id = if1 config { id = if1 interface = if2 } }", YMAP_ERR_INVALID_REQUEST,
       nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(map_interface(r.instance, r.interface), r.status);
    EXPECT_EQ(dst_dump(), r.dump ? head + std::string(r.dump) : "");
  }
  EXPECT_EQ(user_text(), "Invalid interface detail was provided");
  EXPECT_TRUE(traced("ERR ymap_oc_ni_interfaces_interface_fwd Invalid edit-config request"));
}

// A text the framework cannot hand out is refused: taken for absent, the
// interface or its detail would vanish from the edit.
TEST_F(InterfacesFwd, InterfaceTextsTooLongToReadAreRefused) {
  // Texts of 299 characters are read and those of 400 are not; 299 is also the longest store name
  // that a removal above accepts.
  const std::string fits(299, 'i'), too_long(400, 'i'), digits(400, '1');
  struct Row {
    int line;
    std::string interface;
    status_code status;
  };
  // The ids, the interface and the subinterface are too long in turn. The last row gives ids alone
  // and passes, so config/interface may be absent.
  const Row rows[] = {
      {__LINE__, "interface { id = " + too_long + " config { id = " + too_long + " } }", YMAP_ERR_INVALID_REQUEST},
      {__LINE__, "interface { id = if1 config { id = if1 interface = " + too_long + " } }", YMAP_ERR_INVALID_REQUEST},
      {__LINE__, "interface { id = if1 config { id = if1 interface = if1 subinterface = " + digits + " } }",
       YMAP_ERR_INVALID_REQUEST},
      {__LINE__, "interface { id = " + fits + " config { id = " + fits + " } }", 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(map_interface("blue", r.interface), r.status);
    if (r.status) {
      EXPECT_EQ(user_text(), "Invalid interface detail was provided");
      EXPECT_TRUE(traced("ERR ymap_oc_ni_interfaces_interface_fwd Invalid edit-config request"));
      EXPECT_EQ(dst_dump(), "");
    } else {
      EXPECT_THAT(dst_dump(), testing::HasSubstr("interface-name = '" + fits + "'"));
    }
  }
}

// A control character may read back as another text (a CR in XML comes back
// as LF), so an interface's key or config texts holding one are refused.
TEST_F(InterfacesFwd, ControlCharactersInInterfaceTextsAreRefused) {
  // The control character sits in config/id, in config/interface and in the key in turn: a check
  // of the key alone would miss two of the three.
  const char *const interfaces[] = {
      "interface { id = if1 config { id = \"if1\r\" interface = if1 } }",
      "interface { id = if1 config { id = if1 interface = \"if1\n\" } }",
      "interface { id = \"if1\x1b\" config { id = if1 interface = if1 } }",
  };
  for (const char *interface : interfaces) {
    SCOPED_TRACE(interface);
    EXPECT_EQ(map_interface("blue", interface), YMAP_ERR_INVALID_REQUEST);
    EXPECT_EQ(user_text(), "Invalid request : interface detail can not hold control characters");
    EXPECT_EQ(dst_dump(), "");
  }
}

TEST_F(InterfacesFwd, DeletingAnInterfaceRemovesItsMembership) {
  request("network-instances { network-instance { name = red interfaces { interface @delete { id = Gi0/0/0/1 } } } }");
  record("red");
  ctx()->request->add_guard = 1;  // lifted for the new entry, then put back
  EXPECT_EQ(call(ymap_oc_ni_interfaces_interface_fwd, kInterface), 0u);
  EXPECT_EQ(ctx()->request->add_guard, 1u);
  EXPECT_EQ(dst_dump(), "interface-configurations@Tarnwell-KELO-QEL-ifmgr-cfg\n" + removal("Gi0/0/0/1"));

  // A delete without an id names no interface: it answers 0 and adds nothing, rather than falling
  // back on the interfaces of the whole instance.
  start();
  request("network-instances { network-instance { name = red interfaces { interface @delete } } }");
  EXPECT_EQ(call(ymap_oc_ni_interfaces_interface_fwd, kInterface), 0u);
  EXPECT_EQ(dst_dump(), "");
}

// Only the instance that holds an interface lets it go: a delete elsewhere
// is refused, a remove elsewhere does nothing.  Deleting the interface's
// config is deleting its membership.
TEST_F(InterfacesFwd, DeletingAnInterfaceTakesItOnlyFromItsOwnInstance) {
  struct Row {
    int line;
    const char *instance, *interface;
    const char *refusal;  // or nullptr
    const char *dump;
  };
  const std::string head = "interface-configurations@Tarnwell-KELO-QEL-ifmgr-cfg\n";
  // The request's operation is carried through: delete and remove give the same entry and differ
  // in the operation on the vrf leaf.
  const std::string removed = head + removal("Gi0/0/0/1");
  const std::string remove_op = head +
                                "  interface-configuration\n    active = 'act'\n    interface-name = "
                                "'Gi0/0/0/1'\n    vrf@Tarnwell-KELO-QEL-infra-rsi-cfg op=remove\n";
  const char *elsewhere = "Invalid request : interface Gi0/0/0/1 is not in this network-instance";
  // Interface 1 is in red. From red both operations map; from green or DEFAULT a delete is
  // refused, while a remove answers 0 and writes nothing. An operation on config acts like one on
  // the entry, with or without an id beneath it. The last row is refused although it is a remove,
  // so a control character is not passed over as an interface that is merely elsewhere.
  const Row rows[] = {
      {__LINE__, "red", "interface @delete { id = Gi0/0/0/1 }", nullptr, removed.c_str()},
      {__LINE__, "red", "interface @remove { id = Gi0/0/0/1 }", nullptr, remove_op.c_str()},
      {__LINE__, "DEFAULT", "interface @delete { id = Gi0/0/0/1 }", elsewhere, ""},
      {__LINE__, "DEFAULT", "interface @remove { id = Gi0/0/0/1 }", nullptr, ""},
      {__LINE__, "green", "interface @delete { id = Gi0/0/0/1 }", elsewhere, ""},
      {__LINE__, "redder", "interface @delete { id = Gi0/0/0/1 }", elsewhere, ""},  // names compare whole
      {__LINE__, "red", "interface @delete { id = Gi0/0/0/5 }",                     // in no VRF
       "Invalid request : interface Gi0/0/0/5 is not in this network-instance", ""},
      {__LINE__, "red", "interface { id = Gi0/0/0/1 config @delete { id = Gi0/0/0/1 } }", nullptr, removed.c_str()},
      {__LINE__, "red", "interface { id = Gi0/0/0/1 config @delete }", nullptr, removed.c_str()},
      {__LINE__, "red", "interface { id = Gi0/0/0/1 config @remove { id = Gi0/0/0/1 } }", nullptr, remove_op.c_str()},
      {__LINE__, "green", "interface { id = Gi0/0/0/1 config @delete { id = Gi0/0/0/1 } }", elsewhere, ""},
      {__LINE__, "green", "interface { id = Gi0/0/0/1 config @remove }", nullptr, ""},
      {__LINE__, "red", "interface @remove { id = \"Gi0/0/0/1\rx\" }",
       "Invalid request : interface detail can not hold control characters", ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(map_interface(r.instance, r.interface), r.refusal ? YMAP_ERR_INVALID_REQUEST : 0u);
    EXPECT_EQ(user_text(), r.refusal ? r.refusal : "");
    if (r.refusal) {
      EXPECT_THAT(harness::trace_lines(s()),
                  testing::Contains(std::string("ERR ymap_oc_ni_interfaces_interface_fwd ") + r.refusal));
    }
    EXPECT_EQ(dst_dump(), r.dump);
  }
}

// Two instances of one request edit the same interface: its placement in one
// supersedes its removal from the other, in either order; two placements
// are refused.
TEST_F(InterfacesFwd, OneRequestPlacesAnInterfaceOnce) {
  const char *place = "interfaces { interface { id = Gi0/0/0/1 config { id = Gi0/0/0/1 interface = Gi0/0/0/1 } } }";
  const char *remove = "interfaces { interface @delete { id = Gi0/0/0/1 } }";
  const char *remove_all = "interfaces @delete";
  // The bodies are compared by address further down, so a step must point to place, remove or
  // remove_all itself and not to an equal text.
  struct Step {
    const char *instance, *body;
  };
  struct Row {
    int line;
    Step first, second;
    const char *refusal;  // of the second step, or nullptr
    const char *dump;
  };
  const char *head = "interface-configurations@Tarnwell-KELO-QEL-ifmgr-cfg\n";
  // The order of the leaves tells the two histories apart. A new placement writes vrf first; one
  // that follows a removal finds active and interface-name already there, with vrf in the last
  // place.
  const std::string in_green =
      "  interface-configuration\n    vrf@Tarnwell-KELO-QEL-infra-rsi-cfg = 'green'\n"
      "    interface-name = 'Gi0/0/0/1'\n    active = 'act'\n";
  // A removal given way to keeps its entry and the order of its leaves.
  const std::string in_green_reused =
      "  interface-configuration\n    active = 'act'\n    interface-name = 'Gi0/0/0/1'\n"
      "    vrf@Tarnwell-KELO-QEL-infra-rsi-cfg = 'green'\n";
  const std::string in_default =
      head + std::string(
                 "  interface-configuration\n    vrf@Tarnwell-KELO-QEL-infra-rsi-cfg = 'default'\n"
                 "    interface-name = 'Gi0/0/0/1'\n    active = 'act'\n");
  const std::string place_then_remove = head + in_green;
  const std::string remove_then_place = head + in_green_reused;
  // Removing red's interfaces skips Gi0/0/0/1, which green has taken, but still removes
  // Gi0/0/0/2.100, which the request places nowhere.
  const std::string place_then_remove_all = head + in_green + removal("Gi0/0/0/2.100");
  const std::string remove_all_then_place = head + in_green_reused + removal("Gi0/0/0/2.100");
  const Row rows[] = {
      {__LINE__, {"green", place}, {"red", remove}, nullptr, place_then_remove.c_str()},
      {__LINE__, {"red", remove}, {"green", place}, nullptr, remove_then_place.c_str()},
      {__LINE__, {"green", place}, {"red", remove_all}, nullptr, place_then_remove_all.c_str()},
      {__LINE__, {"red", remove_all}, {"green", place}, nullptr, remove_all_then_place.c_str()},
      {__LINE__,
       {"green", place},
       {"blue", place},
       "Invalid request : interface Gi0/0/0/1 can not be placed in two network-instances (VRFs green and blue)",
       nullptr},
      // "DEFAULT" and "default" are one VRF.
      {__LINE__, {"DEFAULT", place}, {"default", place}, nullptr, in_default.c_str()},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start();
    request(std::string("network-instances { network-instance { name = ") + r.first.instance + " " + r.first.body +
            " } network-instance { name = " + r.second.instance + " " + r.second.body + " } }");
    // Both steps run in one session with no start() between them, so the second meets the native
    // tree of the first. The recorded name is changed before each step, as a removal is checked
    // against it.
    for (const Step *step : {&r.first, &r.second}) {
      record(step->instance);
      const std::string at = std::string("/network-instances/network-instance[name='") + step->instance + "']";
      // A comparison of pointers, not of text; it holds because the rows store these same
      // variables.
      status_code st = step->body == remove_all
                           ? call(ymap_oc_ni_interfaces_fwd, at + "/interfaces")
                           : call(ymap_oc_ni_interfaces_interface_fwd, at + "/interfaces/interface");
      EXPECT_EQ(st, step == &r.second && r.refusal ? YMAP_ERR_INVALID_REQUEST : 0u);
    }
    EXPECT_EQ(user_text(), r.refusal ? r.refusal : "");
    const std::string dropped =
        "TRC ymap_oc_ni_delete_vrf Interface [Gi0/0/0/1] is placed in VRF [green] by this request: its removal is "
        "dropped";
    // The drop is traced in one order: when the removal comes second and meets the placement. In
    // the other order the placement takes over the removal's entry and no such line is written.
    if (r.first.body == place && r.second.body != place) {
      EXPECT_THAT(harness::trace_lines(s()), testing::Contains(dropped));
    } else {
      EXPECT_THAT(harness::trace_lines(s()), testing::Not(testing::Contains(dropped)));
    }
    if (r.dump) {
      // The expected text has one entry per interface, so equal entries are joined first: DEFAULT
      // and default both place Gi0/0/0/1 in VRF default and must read as one placement.
      yfw_standin::merge_equal_entries(dst());
      EXPECT_EQ(dst_dump(), r.dump);
    }
  }
}

TEST_F(InterfacesFwd, ReadsAskForTheInterfaceWhileAnyIsInAVrf) {
  struct Row {
    int line;
    harness::SessionOptions options;
    const char *dump;
  };
  const char *config =
      "interface-configurations@Tarnwell-KELO-QEL-ifmgr-cfg\n  interface-configuration\n"
      "    interface-name = 'Gi0/0/0/1'\n    active = 'act'\n    vrf@Tarnwell-KELO-QEL-infra-rsi-cfg = 'red'\n";
  // The state request writes the id as the store does, Gi0_0_0_1, while the configuration request
  // uses slashes; both come from the one id Gi0/0/0/1.
  const char *state =
      "ocni-ni-intfbase@Tarnwell-KELO-QEL-PRIVATE-ocni-intfbase-oper\n  network-instances\n    network-instance\n"
      "      name = 'red'\n      interfaces\n        interface\n          id = 'Gi0_0_0_1'\n";
  // Null stands for both texts, configuration first, which is what a plain GET asks for.
  const Row rows[] = {
      {__LINE__, read(YFW_REQ_GET_CONFIG), config},
      {__LINE__, read(YFW_REQ_GET), nullptr},
      {__LINE__, read(YFW_REQ_GET, 2, 4), state},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start(r.options);
    request("network-instances { network-instance { name = red interfaces { interface { id = Gi0/0/0/1 } } } }");
    record("red");
    EXPECT_EQ(call(ymap_oc_ni_interfaces_interface_fwd, kInterface), 0u);
    EXPECT_EQ(dst_dump(), r.dump ? std::string(r.dump) : std::string(config) + state);
  }
  // A read of every interface asks for every one, not for one named "".
  start(read(YFW_REQ_GET, 2, 4));
  request("network-instances { network-instance { interfaces { interface } } }");
  EXPECT_EQ(call(ymap_oc_ni_interfaces_interface_fwd, kInterface), 0u);
  EXPECT_EQ(dst_dump(),
            "ocni-ni-intfbase@Tarnwell-KELO-QEL-PRIVATE-ocni-intfbase-oper\n  network-instances\n"
            "    network-instance\n      name\n      interfaces\n        interface\n          id\n");
  // With an empty store even a named interface is not asked for, neither its configuration nor its
  // state.
  sysdb_standin::clear();
  start(read(YFW_REQ_GET));
  request("network-instances { network-instance { name = red interfaces { interface { id = Gi0/0/0/1 } } } }");
  record("red");
  EXPECT_EQ(call(ymap_oc_ni_interfaces_interface_fwd, kInterface), 0u);
  EXPECT_EQ(dst_dump(), "");
  EXPECT_FALSE(ymap_oc_ni_sysdb_vrf_exists());
}

TEST_F(InterfacesFwd, ConfigLeavesAreDeletedOnlyWithinAReplace) {
  struct Row {
    int line;
    harness::LeafCallback cb;
    const char *leaf;
    bool replace;
    const char *refusal;
  };
  // The delete stands on the leaf alone. Outside a replace it is refused, with a text of its own
  // for each leaf; inside one it is accepted, and in both cases nothing is written to the native
  // tree.
  const Row rows[] = {
      {__LINE__, ymap_oc_ni_interface_config_interface_fwd, "interface", false,
       "Delete at config interface level not supported"},
      {__LINE__, ymap_oc_ni_interface_config_interface_fwd, "interface", true, nullptr},
      {__LINE__, ymap_oc_ni_subinterface_config_interface_fwd, "subinterface", false,
       "Delete at config subinterface not supported"},
      {__LINE__, ymap_oc_ni_subinterface_config_interface_fwd, "subinterface", true, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start(edit(r.replace));
    request(std::string("network-instances { network-instance { name = red interfaces { interface { id = x "
                        "config { ") +
            r.leaf + " @delete = 1 } } } } }");
    EXPECT_EQ(call(r.cb, std::string(kInterface) + "/config/" + r.leaf), r.refusal ? YMAP_ERR_INVALID_REQUEST : 0u);
    EXPECT_EQ(user_text(), r.refusal ? r.refusal : "");
    EXPECT_EQ(dst_dump(), "");
  }
  EXPECT_TRUE(
      traced("TRC ymap_oc_ni_subinterface_config_interface_fwd OCNI_NI_INTFBASE subintf_config fwd map : "
             "is_op_replace is 1"));
  // Deleted with their config or their entry, the leaves go with the membership.
  for (const char *interface : {"interface @delete { id = x config { interface = x subinterface = 1 } }",
                                "interface { id = x config @remove { interface = x subinterface = 1 } }"}) {
    SCOPED_TRACE(interface);
    start();
    request(std::string("network-instances { network-instance { name = red interfaces { ") + interface + " } } }");
    EXPECT_EQ(call(ymap_oc_ni_interface_config_interface_fwd, std::string(kInterface) + "/config/interface"), 0u);
    EXPECT_EQ(call(ymap_oc_ni_subinterface_config_interface_fwd, std::string(kInterface) + "/config/subinterface"), 0u);
    EXPECT_EQ(user_text(), "");
  }
  // A plain edit, here without an instance name or an interface id: the leaf callback needs
  // neither to answer 0 and trace is_op_replace as 0.
  start();
  request("network-instances { network-instance { interfaces { interface { config { interface = eth0 } } } } }");
  EXPECT_EQ(call(ymap_oc_ni_interface_config_interface_fwd, std::string(kInterface) + "/config/interface"), 0u);
  EXPECT_TRUE(
      traced("TRC ymap_oc_ni_interface_config_interface_fwd OCNI_NI_INTFBASE interface_config fwd map : "
             "is_op_replace is 0"));
}

TEST(ExternalIfname, UnderscoresBecomeSlashesInPlace) {
  // A writable array, since the name is changed in place; the length stays the same, the dot is
  // left alone, and a null name is accepted.
  char name[] = "Gi0_0_0_1.100";
  ymap_oc_ni_get_external_ifname(name);
  EXPECT_STREQ(name, "Gi0/0/0/1.100");
  ymap_oc_ni_get_external_ifname(nullptr);
}

}  // namespace
