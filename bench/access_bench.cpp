// What access control costs a read: a one-instance read at 10,000 VRFs (or
// the count given), and of the whole configuration, as the recovery session, never checked, and as a user
// whom 100 rules restrict, their first matches far down the list.  Prints
// the figures; judges nothing.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "router/router.hpp"
#include "standin/formats.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "access_bench: %s\n", what.c_str());
  std::exit(1);
}

// A native datastore of n VRFs, each with its IPv4 unicast family and a route target.
std::string datastore(int n) {
  std::string vrfs = "{\"vrf-name\":\"default\"}";
  for (int i = 0; i < n; ++i)
    vrfs += ",{\"vrf-name\":\"vrf" + std::to_string(i) +
            "\",\"create\":[null],\"afs\":{\"af\":[{\"af-name\":\"ipv4\",\"saf-name\":\"unicast\",\"topology-name\":"
            "\"default\",\"create\":[null]}]}}";
  return "{\"Tarnwell-KELO-QEL-infra-rsi-cfg:vrfs\":{\"vrf\":[" + vrfs + "]}}";
}

// 100 rules for the group of bob: 99 that deny other instances, each by its key, and one that permits all reads.
std::string rules() {
  std::string list;
  for (int i = 0; i < 99; ++i)
    list += std::string(i ? "," : "") + "{\"name\":\"r" + std::to_string(i) +
            "\",\"module-name\":\"openconfig-network-instance\",\"path\":\"/openconfig-network-instance:network-"
            "instances/network-instance[name='vrf" +
            std::to_string(i) + "']\",\"access-operations\":\"*\",\"action\":\"deny\"}";
  list += ",{\"name\":\"all\",\"module-name\":\"*\",\"access-operations\":\"read\",\"action\":\"permit\"}";
  return "{\"ietf-netconf-acm:nacm\":{\"read-default\":\"deny\",\"groups\":{\"group\":[{\"name\":\"ops\",\"user-"
         "name\":[\"bob\"]}]},\"rule-list\":[{\"name\":\"ops\",\"group\":[\"ops\"],\"rule\":[" +
         list + "]}]}}";
}

router::Actor actor(const std::string &user, bool recovery) {
  router::Actor a;
  a.user = user;
  a.front_end = recovery ? "ocni-map" : "netconf";
  a.recovery = recovery;
  return a;
}

// The median of reps reads of the instance, in ms; *nodes the reply's size.
double median_read(router::Router &r, const std::string &xpath, const router::Actor &a, int reps, size_t *nodes) {
  std::vector<double> times;
  yfw_standin::MapOptions o;
  o.kind = yfw_standin::RequestKind::get_config;
  for (int i = 0; i < reps; ++i) {
    yfw_standin::MapResult result;
    std::string err;
    const Clock::time_point t = Clock::now();
    if (!r.read(xpath, o, &result, &err, a) || result.status) fail("read: " + err);
    times.push_back(ms_since(t));
    *nodes = yfw_standin::count_nodes(result.reply.get());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  const int vrfs = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 201;
  const std::string file = "/tmp/ocni-access-bench-" + std::to_string(getpid()) + ".db";
  const std::string json = file + ".json";
  std::ofstream(json) << datastore(vrfs);
  std::string err;
  if (!router::init_database(file, json, &err)) fail(err);
  std::remove(json.c_str());
  std::unique_ptr<yfw_standin::Plugin> plugin = yfw_standin::Plugin::load(OCNI_PLUGIN, OCNI_BINDINGS, &err);
  if (!plugin || plugin->init() != 0) fail("no plug-in: " + err);
  std::unique_ptr<router::Router> r = router::Router::open(*plugin, file, &err);
  if (!r) fail(err);
  const std::string xpath = "/network-instances/network-instance[name='vrf" + std::to_string(vrfs / 2) + "']";
  size_t nodes = 0, nodes_ruled = 0;
  const double bare = median_read(*r, xpath, actor("owner", true), reps, &nodes);
  const router::Outcome set = r->set_nacm(rules(), actor("owner", true));
  if (!set.ok()) fail("rules: " + set.message);
  const double owner = median_read(*r, xpath, actor("owner", true), reps, &nodes);
  const double ruled = median_read(*r, xpath, actor("bob", false), reps, &nodes_ruled);
  std::printf(
      "one-instance read at %d VRFs (%zu nodes), median of %d: no rules %.3f ms; rules set, the owner %.3f ms; "
      "bob under 100 rules %.3f ms (%zu nodes): %.2fx\n",
      vrfs, nodes, reps, bare, owner, ruled, nodes_ruled, ruled / bare);
  // The whole configuration: every instance's entry walked (99 of them dropped by their rules).
  const int whole_reps = std::max(reps / 50, 3);
  const double whole_bare = median_read(*r, "", actor("owner", true), whole_reps, &nodes);
  const double whole_ruled = median_read(*r, "", actor("bob", false), whole_reps, &nodes_ruled);
  std::printf("whole read at %d VRFs, median of %d: the owner %.1f ms (%zu nodes); bob %.1f ms (%zu nodes): %.2fx\n",
              vrfs, whole_reps, whole_bare, nodes, whole_ruled, nodes_ruled, whole_ruled / whole_bare);
  for (const char *end : {"", "-wal", "-shm"}) std::remove((file + end).c_str());
  return 0;
}
