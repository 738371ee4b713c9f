// The whole road of an edit (parse, walk, callbacks, merge, print) for edits
// of many instances: new instances with two interfaces each, and address
// families enabled on stored VRFs, reconciled with their policies and route
// targets.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "standin/formats.hpp"
#include "standin/mapper.hpp"
#include "standin/sysdb_standin.hpp"

using namespace yfw_standin;

namespace {

// Interface ids are built from both counters, so none repeats in the list: instance 7 gets
// Gi0/0/0/7 and Gi0/1/0/7. A count of 0 gives a well-formed edit with an empty list.
std::string edit_of(int instances) {
  std::string s = "{\"openconfig-network-instance:network-instances\":{\"network-instance\":[";
  for (int i = 0; i < instances; ++i) {
    std::string n = "vrf" + std::to_string(i);
    if (i) s += ",";
    s += "{\"name\":\"" + n + "\",\"config\":{\"name\":\"" + n +
         "\",\"type\":\"openconfig-network-instance-types:L3VRF\",\"enabled\":true},\"interfaces\":{\"interface\":[";
    for (int k = 0; k < 2; ++k) {
      std::string id = "Gi0/" + std::to_string(k) + "/0/" + std::to_string(i);
      s += std::string(k ? "," : "") + "{\"id\":\"" + id + "\",\"config\":{\"id\":\"" + id + "\",\"interface\":\"" +
           id + "\"}}";
    }
    s += "]}}";
  }
  return s + "]}}";
}

// n stored VRFs with IPv4 unicast only, its policies and route targets of
// all three types in both directions.
void store_vrfs(int n) {
  // Keys left by a run with a larger n would otherwise stay and add VRFs that the edit doesn't
  // name.
  sysdb_standin::clear();
  for (int i = 0; i < n; ++i) {
    const std::string af = "/cfg/gl/rsi/vrf/vrf" + std::to_string(i) + "/ord_z/afi_safi/0x1/0x1/default/";
    sysdb_standin::set("/cfg/gl/rsi/vrf/vrf" + std::to_string(i) + "/ord_a/create", "1");
    sysdb_standin::set(af + "ord_a/rsi/ord_a", "1");
    sysdb_standin::set(af + "ord_b/bgp/ord_b/import-policy", "IMPORT");
    sysdb_standin::set(af + "ord_b/bgp/ord_d/export-policy", "EXPORT");
    for (const char *dir : {"ord_b/bgp/ord_c/import-rt/", "ord_b/bgp/ord_e/export-rt/"}) {
      sysdb_standin::set(af + dir + "0x0/0x0/0x64/0x1/ord_a", "1");
      sysdb_standin::set(af + dir + "0x1/________/________/________/0a000001/0x5/ord_a", "1");
      sysdb_standin::set(af + dir + "0x2/0x0/0x11170/0x3/ord_a", "1");
    }
  }
}

// Both families enabled on every stored VRF, with one route target added:
// IPv4 is there already, IPv6 is new and reconciled.
std::string enable_of(int instances) {
  std::string s = "{\"openconfig-network-instance:network-instances\":{\"network-instance\":[";
  for (int i = 0; i < instances; ++i) {
    // Must be the name store_vrfs writes into its keys, or the edit would meet no stored family to
    // reconcile.
    std::string n = "vrf" + std::to_string(i);
    if (i) s += ",";
    s += "{\"name\":\"" + n + "\",\"config\":{\"name\":\"" + n +
         "\",\"type\":\"openconfig-network-instance-types:L3VRF\",\"enabled-address-families\":"
         "[\"openconfig-types:IPV4\",\"openconfig-types:IPV6\"]},\"inter-instance-policies\":"
         "{\"import-export-policy\":{\"config\":{\"import-route-target\":[\"200:" +
         std::to_string(i) + "\"]}}}}";
  }
  return s + "]}}";
}

Plugin &plugin() {
  static Plugin *p = [] {
    std::string err;
    // Released from its owner and never deleted, so the one plug-in serves every benchmark until
    // the process ends.
    Plugin *loaded = Plugin::load(OCNI_PLUGIN, OCNI_BINDINGS, &err).release();
    if (!loaded || loaded->init() != 0) {
      std::fprintf(stderr, "cannot start the plug-in: %s\n", err.c_str());
      std::abort();
    }
    return loaded;
  }();
  return *p;
}

// Times whole edits of n instances; counters per instance.
void run_edits(benchmark::State &state, const std::string &text, int n) {
  // Taken before the loop, so that the first call's load and init fall outside the timed steps.
  Plugin &p = plugin();
  using clock = std::chrono::steady_clock;
  double parse = 0, walk = 0, print = 0;
  for (auto _ : state) {
    std::string err, out;
    auto t0 = clock::now();
    Tree request = parse_request(text, Format::json, &err);
    auto t1 = clock::now();
    MapResult r = map_request(p, request.get(), MapOptions{});
    auto t2 = clock::now();
    // Printing is tried only after a parse that gave a tree and a mapping with status 0, so a
    // failure in any of the three steps ends the run below.
    bool printed = request && r.status == 0 && print_tree(r.native.get(), Format::json, true, &out, &err);
    auto t3 = clock::now();
    if (!printed) {
      state.SkipWithError("the edit failed");
      break;
    }
    // Freeing the trees comes after t3, at the end of the iteration: it counts in the benchmark's
    // own time but not in these sums.
    parse += std::chrono::duration<double>(t1 - t0).count();
    walk += std::chrono::duration<double>(t2 - t1).count();
    print += std::chrono::duration<double>(t3 - t2).count();
  }
  // For example, 0.5 s summed over 10 iterations of 100 instances gives 0.5 * 1e6 / 10 / 100 = 500
  // microseconds per instance.
  double per = 1e6 / static_cast<double>(state.iterations()) / n;  // seconds -> microseconds per instance
  state.counters["us_per_instance"] = (parse + walk + print) * per;
  state.counters["parse_us"] = parse * per;
  state.counters["walk_us"] = walk * per;
  state.counters["print_us"] = print * per;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Linux gives ru_maxrss in kilobytes. It is the peak of the whole process and never falls, so a
  // small run after a large one still shows the large one's peak.
  state.counters["peak_rss_mb"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_Edit(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  sysdb_standin::clear();
  run_edits(state, edit_of(n), n);
}

void BM_EnableAddressFamilies(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  // Store and text are both built before the timed loop, so neither adds to the figures.
  store_vrfs(n);
  run_edits(state, enable_of(n), n);
  sysdb_standin::clear();
}

BENCHMARK(BM_Edit)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnableAddressFamilies)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
