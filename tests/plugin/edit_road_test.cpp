// The edit of instance blue, mapped callback by callback in the framework's
// order, gives one native request.
#include <gmock/gmock.h>

#include "harness.hpp"
#include "ymap_ocni_nibase.h"

using harness::PluginTest;
using harness::text;

namespace {

// Drives one edit for a new instance through eleven forward callbacks, from the container down to
// the interface's config leaves, and compares the native tree they build together. The callbacks
// share the request tree and the native tree, and the calls follow the request from parent to
// child. The request also holds an address family and an import route target, for which no
// callback is called here, so the expected tree has nothing of them.
const char *const kBlue = R"(
network-instances {
  network-instance {
    name = blue
    config { name = blue type = L3VRF enabled = true enabled-address-families = IPV4 }
    interfaces { interface { id = if1 config { id = if1 interface = if1 } } }
    inter-instance-policies { import-export-policy { config { import-route-target = 100:1 } } }
  }
})";

class EditRoad : public PluginTest {};

TEST_F(EditRoad, InstanceBlueWithItsInterface) {
  // The store knows red and an interface placed in it, but neither blue nor if1, so what the dump
  // shows comes from the edit.
  store("/cfg/gl/rsi/vrf/red/ord_a/create 1\n/cfg/if/act/Gi0_0_0_1/rsi/vrf red\n");
  request(kBlue);
  const std::string ni = "/network-instances/network-instance";
  const std::string intf = ni + "/interfaces/interface";
  EXPECT_EQ(call(ymap_oc_ni_network_instances_fwd, "/network-instances"), 0u);
  EXPECT_EQ(call(ymap_oc_ni_network_instances_network_instance_fwd, ni), 0u);
  EXPECT_EQ(call(ymap_oc_ni_name_fwd, ni + "/name"), 0u);
  EXPECT_EQ(call(ymap_oc_ni_config_name_fwd, ni + "/config/name"), 0u);
  EXPECT_EQ(call(ymap_oc_ni_config_type_fwd, ni + "/config/type"), 0u);
  EXPECT_EQ(call(ymap_oc_ni_config_enabled_fwd, ni + "/config/enabled"), 0u);
  EXPECT_EQ(call(ymap_oc_ni_interfaces_fwd, ni + "/interfaces"), 0u);
  EXPECT_EQ(call(ymap_oc_ni_interfaces_interface_fwd, intf), 0u);
  EXPECT_EQ(call(ymap_oc_ni_interfaces_interface_id_fwd, intf + "/id"), 0u);
  EXPECT_EQ(call(ymap_oc_ni_interface_config_id_fwd, intf + "/config/id"), 0u);
  EXPECT_EQ(call(ymap_oc_ni_interface_config_interface_fwd, intf + "/config/interface"), 0u);
  // The merge comes before the dump because the key and config/name both write vrf-name = 'blue',
  // and the expected text has one vrf for that key.
  yfw_standin::merge_equal_entries(dst());
  EXPECT_EQ(dst_dump(), text(R"(
    vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg
      vrf
        vrf-name = 'blue'
        create
    interface-configurations@Tarnwell-KELO-QEL-ifmgr-cfg
      interface-configuration
        vrf@Tarnwell-KELO-QEL-infra-rsi-cfg = 'blue'
        interface-name = 'if1'
        active = 'act'
  )"));
  EXPECT_EQ(user_text(), "");
  EXPECT_TRUE(traced("TRC ymap_oc_ni_config_name_fwd OC NI Creating VRF blue"));
}

}  // namespace
