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

const char *const kInterfaces = "/network-instances/network-instance/interfaces";
const char *const kInterface = "/network-instances/network-instance/interfaces/interface";
const char *const kMemberships = R"(
/cfg/if/act/Gi0_0_0_1/rsi/vrf red
/cfg/if/act/Gi0_0_0_2.100/rsi/vrf red
/cfg/if/act/Gi0_0_0_3/rsi/vrf green
/cfg/if/act/Gi0_0_0_4/rsi/vrf redder
/cfg/if/act/Gi0_0_0_5/ord_a/description not in a VRF
)";

std::string removal(const char *ifname) {
  return std::string("  interface-configuration\n    active = 'act'\n    interface-name = '") + ifname +
         "'\n    vrf@Tarnwell-KELO-QEL-infra-rsi-cfg op=delete\n";
}

class InterfacesFwd : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    store(kMemberships);
  }
  // The instance's key has been mapped: its name is recorded.
  void record(const char *name) { ymap_oc_ni_set_vrf_name(ctx(), name); }
};

TEST_F(InterfacesFwd, DeletingTheContainerRemovesTheMembershipsOfItsVrfOnly) {
  request("network-instances { network-instance { name = red interfaces @delete } }");
  record("red");
  EXPECT_EQ(call(ymap_oc_ni_interfaces_fwd, kInterfaces), 0u);
  EXPECT_EQ(dst_dump(), "interface-configurations@Tarnwell-KELO-QEL-ifmgr-cfg\n" + removal("Gi0/0/0/1") +
                            removal("Gi0/0/0/2.100"));
}

TEST_F(InterfacesFwd, DeletingTheContainerOfNoKnownInstanceIsRefused) {
  request("network-instances { network-instance { interfaces @delete } }");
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
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start();
    request(std::string("network-instances { ") + r.instance + " }");
    record("red");
    EXPECT_EQ(call(ymap_oc_ni_interfaces_fwd, kInterfaces), 0u);
    EXPECT_EQ(dst_dump(), r.dump);
  }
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
    const char *dump;
  };
  const char *head = "interface-configurations@Tarnwell-KELO-QEL-ifmgr-cfg\n  interface-configuration\n";
  const Row rows[] = {
      {__LINE__, "blue", "interface { id = if1 config { id = if1 interface = if1 } }", 0,
       "    vrf@Tarnwell-KELO-QEL-infra-rsi-cfg = 'blue'\n    interface-name = 'if1'\n    active = 'act'\n"},
      {__LINE__, "DEFAULT", "interface @create { id = Gi0/0/0/1.100 config { id = Gi0/0/0/1.100 "
                            "interface = Gi0/0/0/1 subinterface = 100 } }", 0,
       "    vrf@Tarnwell-KELO-QEL-infra-rsi-cfg = 'default' op=create\n    interface-name = 'Gi0/0/0/1.100' op=create\n"
       "    active = 'act' op=create\n"},
      {__LINE__, "blue", "interface { id = if1 config { interface = if1 } }", 0, nullptr},
      {__LINE__, "blue", "interface { id = if1 config { id = if1 interface = if2 } }", YMAP_ERR_INVALID_REQUEST, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start();
    request(std::string("network-instances { network-instance { name = ") + r.instance + " interfaces { " +
            r.interface + " } } }");
    record(r.instance);
    EXPECT_EQ(call(ymap_oc_ni_interfaces_interface_fwd, kInterface), r.status);
    EXPECT_EQ(dst_dump(), r.dump ? head + std::string(r.dump) : "");
  }
  EXPECT_EQ(user_text(), "Invalid interface detail was provided");
  EXPECT_TRUE(traced("ERR ymap_oc_ni_interfaces_interface_fwd Invalid edit-config request"));
}

// A text the framework cannot hand out is refused: taken for absent, the
// interface or its detail would vanish from the edit.
TEST_F(InterfacesFwd, InterfaceTextsTooLongToReadAreRefused) {
  const std::string fits(299, 'i'), too_long(400, 'i'), digits(400, '1');
  struct Row {
    int line;
    std::string interface;
    status_code status;
  };
  const Row rows[] = {
      {__LINE__, "interface { id = " + too_long + " config { id = " + too_long + " } }", YMAP_ERR_INVALID_REQUEST},
      {__LINE__, "interface { id = if1 config { id = if1 interface = " + too_long + " } }", YMAP_ERR_INVALID_REQUEST},
      {__LINE__, "interface { id = if1 config { id = if1 interface = if1 subinterface = " + digits + " } }",
       YMAP_ERR_INVALID_REQUEST},
      {__LINE__, "interface { id = " + fits + " config { id = " + fits + " } }", 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start();
    request("network-instances { network-instance { name = blue interfaces { " + r.interface + " } } }");
    record("blue");
    EXPECT_EQ(call(ymap_oc_ni_interfaces_interface_fwd, kInterface), r.status);
    if (r.status) {
      EXPECT_EQ(user_text(), "Invalid interface detail was provided");
      EXPECT_TRUE(traced("ERR ymap_oc_ni_interfaces_interface_fwd Invalid edit-config request"));
      EXPECT_EQ(dst_dump(), "");
    } else {
      EXPECT_THAT(dst_dump(), testing::HasSubstr("interface-name = '" + fits + "'"));
    }
  }
}

TEST_F(InterfacesFwd, DeletingAnInterfaceRemovesItsMembership) {
  request("network-instances { network-instance { name = red interfaces { interface @delete { id = Gi0/0/0/1 } } } }");
  record("red");
  ctx()->request->add_guard = 1;  // lifted for the new entry, then put back
  EXPECT_EQ(call(ymap_oc_ni_interfaces_interface_fwd, kInterface), 0u);
  EXPECT_EQ(ctx()->request->add_guard, 1u);
  EXPECT_EQ(dst_dump(), "interface-configurations@Tarnwell-KELO-QEL-ifmgr-cfg\n" + removal("Gi0/0/0/1"));

  start();
  request("network-instances { network-instance { name = red interfaces { interface @delete } } }");
  EXPECT_EQ(call(ymap_oc_ni_interfaces_interface_fwd, kInterface), 0u);
  EXPECT_EQ(dst_dump(), "");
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
  const char *state =
      "ocni-ni-intfbase@Tarnwell-KELO-QEL-PRIVATE-ocni-intfbase-oper\n  network-instances\n    network-instance\n"
      "      name = 'red'\n      interfaces\n        interface\n          id = 'Gi0_0_0_1'\n";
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
                        "config { ") + r.leaf + " @delete = 1 } } } } }");
    EXPECT_EQ(call(r.cb, std::string(kInterface) + "/config/" + r.leaf), r.refusal ? YMAP_ERR_INVALID_REQUEST : 0u);
    EXPECT_EQ(user_text(), r.refusal ? r.refusal : "");
    EXPECT_EQ(dst_dump(), "");
  }
  EXPECT_TRUE(traced("TRC ymap_oc_ni_subinterface_config_interface_fwd OCNI_NI_INTFBASE subintf_config fwd map : "
                     "is_op_replace is 1"));
  start();
  request("network-instances { network-instance { interfaces { interface { config { interface = eth0 } } } } }");
  EXPECT_EQ(call(ymap_oc_ni_interface_config_interface_fwd, std::string(kInterface) + "/config/interface"), 0u);
  EXPECT_TRUE(traced("TRC ymap_oc_ni_interface_config_interface_fwd OCNI_NI_INTFBASE interface_config fwd map : "
                     "is_op_replace is 0"));
}

TEST(ExternalIfname, UnderscoresBecomeSlashesInPlace) {
  char name[] = "Gi0_0_0_1.100";
  ymap_oc_ni_get_external_ifname(name);
  EXPECT_STREQ(name, "Gi0/0/0/1.100");
  ymap_oc_ni_get_external_ifname(nullptr);
}

}  // namespace
