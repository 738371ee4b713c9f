// The change feed as a watcher polls it: the latest commit's number, and
// what the commits after one changed, on a database whose feed is full.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "router/commit.hpp"
#include "router/router.hpp"
#include "standin/formats.hpp"

namespace {

struct Feed {
  std::string file = "/tmp/ocni-change-feed-bench-" + std::to_string(getpid()) + ".db";
  std::unique_ptr<yfw_standin::Plugin> plugin;
  std::unique_ptr<router::Router> router;
  uint64_t latest = 0;

  Feed() {
    std::string err;
    plugin = yfw_standin::Plugin::load(OCNI_PLUGIN, OCNI_BINDINGS, &err);
    if (!plugin || plugin->init() != 0 || !router::init_database(file, "", &err) ||
        !(router = router::Router::open(*plugin, file, &err))) {
      std::fprintf(stderr, "no database: %s\n", err.c_str());
      std::abort();
    }
    // More commits than the feed keeps, each of a new instance.
    for (int i = 0; i < 1100; ++i) {
      const std::string name = "v" + std::to_string(i);
      yfw_standin::Tree t = yfw_standin::parse_request(
          "{\"openconfig-network-instance:network-instances\":{\"network-instance\":[{\"name\":\"" + name +
              "\",\"config\":{\"name\":\"" + name + "\"}}]}}",
          yfw_standin::Format::json, &err);
      router::Outcome o = router->commit(std::move(t), {}, false);
      if (o.kind != router::Outcome::Kind::committed) {
        std::fprintf(stderr, "commit %d: %s\n", i, o.message.c_str());
        std::abort();
      }
      latest = o.change;
    }
  }
  ~Feed() {
    router.reset();
    for (const char *end : {"", "-wal", "-shm"}) std::remove((file + end).c_str());
  }
};

Feed &feed() {
  static Feed f;
  return f;
}

void BM_LatestChange(benchmark::State &state) {
  Feed &f = feed();
  std::string err;
  for (auto _ : state) {
    uint64_t seq = 0;
    if (!f.router->latest_change(&seq, &err) || seq != f.latest) state.SkipWithError("wrong latest");
    benchmark::DoNotOptimize(seq);
  }
}
BENCHMARK(BM_LatestChange)->Unit(benchmark::kMicrosecond);

// The commits after one, that many behind the last.
void BM_ChangesAfter(benchmark::State &state) {
  Feed &f = feed();
  std::string err;
  for (auto _ : state) {
    router::Changes c;
    if (!f.router->changes_after(f.latest - static_cast<uint64_t>(state.range(0)), &c, &err) || c.fell_behind)
      state.SkipWithError("no changes");
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_ChangesAfter)->Arg(1)->Arg(100)->Arg(999)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
