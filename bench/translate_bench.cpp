// The whole road of an edit (parse, walk, callbacks, merge, print) for edits
// of many instances, each with two interfaces.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "standin/mapper.hpp"
#include "standin/sysdb_standin.hpp"

using namespace yfw_standin;

namespace {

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

Plugin &plugin() {
  static Plugin *p = [] {
    std::string err;
    Plugin *loaded = Plugin::load(OCNI_PLUGIN, OCNI_BINDINGS, &err).release();
    if (!loaded || loaded->init() != 0) {
      std::fprintf(stderr, "cannot start the plug-in: %s\n", err.c_str());
      std::abort();
    }
    return loaded;
  }();
  return *p;
}

void BM_Edit(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const std::string text = edit_of(n);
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
    bool printed = request && r.status == 0 && print_tree(r.native.get(), Format::json, true, &out, &err);
    auto t3 = clock::now();
    if (!printed) {
      state.SkipWithError("the edit failed");
      break;
    }
    parse += std::chrono::duration<double>(t1 - t0).count();
    walk += std::chrono::duration<double>(t2 - t1).count();
    print += std::chrono::duration<double>(t3 - t2).count();
  }
  double per = 1e6 / static_cast<double>(state.iterations()) / n;  // seconds -> microseconds per instance
  state.counters["us_per_instance"] = (parse + walk + print) * per;
  state.counters["parse_us"] = parse * per;
  state.counters["walk_us"] = walk * per;
  state.counters["print_us"] = print * per;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_mb"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_Edit)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
