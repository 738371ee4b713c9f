// The router the policy and route-target tests run against, requests on
// its inter-instance policies, and the native requests they become.
#pragma once

#include <initializer_list>
#include <sstream>
#include <string>

#include "harness.hpp"

// red: IPv4 and IPv6 unicast, the same import policy on both, different
// export policies.  green: IPv4 unicast; its IPv6 family lacks the unicast
// entry but holds a policy.  yellow: no address family.  blue: absent.
inline constexpr const char *kPolicyStore = R"(
/cfg/gl/rsi/vrf/red/ord_a/create 1
/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x1/0x1/default/ord_a/rsi/ord_a 1
/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_b/import-policy PASS
/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_d/export-policy E4
/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_c/import-rt/0x0/0x0/0x64/0x1/ord_a 1
/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x2/0x1/default/ord_a/rsi/ord_a 1
/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x2/0x1/default/ord_b/bgp/ord_b/import-policy PASS
/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x2/0x1/default/ord_b/bgp/ord_d/export-policy E6
/cfg/gl/rsi/vrf/green/ord_a/create 1
/cfg/gl/rsi/vrf/green/ord_z/afi_safi/0x1/0x1/default/ord_a/rsi/ord_a 1
/cfg/gl/rsi/vrf/green/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_b/import-policy PASS
/cfg/gl/rsi/vrf/green/ord_z/afi_safi/0x2/0x2/default/ord_a/rsi/ord_a 1
/cfg/gl/rsi/vrf/green/ord_z/afi_safi/0x2/0x1/default/ord_b/bgp/ord_b/import-policy OTHER
/cfg/gl/rsi/vrf/yellow/ord_a/create 1
/cfg/gl/rsi/vrf/default/ord_a/create 1
/cfg/gl/rsi/vrf/default/ord_z/afi_safi/0x1/0x1/default/ord_a/rsi/ord_a 1
)";

inline constexpr const char *kApplyConfig =
    "/network-instances/network-instance/inter-instance-policies/apply-policy/config";
inline constexpr const char *kRtConfig =
    "/network-instances/network-instance/inter-instance-policies/import-export-policy/config";

// A request on one instance: its inter-instance policies below
// "apply-policy/config" or "import-export-policy/config" (whose operation is
// config_op, "@delete" or ""), and what else the instance holds.
inline std::string policy_request(const std::string &name, const std::string &container, const std::string &config,
                                  const std::string &more = "", const std::string &config_op = "") {
  return "network-instances { network-instance { name = " + name + " " + more + " inter-instance-policies { " +
         container + " { config " + config_op + " { " + config + " } } } } }";
}

// One native address-family entry of the expected request: its keys with the
// given operation (" op=merge" or ""), then its bgp lines (one a line, as
// they stand below "bgp").
inline std::string af_entry(const std::string &family, const std::string &op, const std::string &bgp) {
  std::string out = "      af" + op + "\n        af-name = '" + family + "'" + op + "\n        saf-name = 'unicast'" +
                    op + "\n        topology-name = 'default'" + op + "\n        bgp@Tarnwell-KELO-QEL-ipv4-bgp-cfg\n";
  std::istringstream in(harness::text(bgp));
  for (std::string line; std::getline(in, line);) out += "          " + line + "\n";
  return out;
}

inline std::string native_vrf(std::initializer_list<std::string> entries) {
  std::string out = "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    afs\n";
  for (const std::string &e : entries) out += e;
  return out;
}
