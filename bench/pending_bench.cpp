// The pending confirmed commit's figures on a generated router: how long a
// revert takes at 100,000 VRFs (a confirmed commit of one VRF cancelled), how
// long the cheap look of revert_due takes when nothing is due, and how late
// after its deadline a revert lands when another process asks every 10 ms.
// Prints the figures; judges nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "router/router.hpp"
#include "standin/formats.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "pending_bench: %s\n", what.c_str());
  std::exit(1);
}

// A native datastore of n VRFs, each with its IPv4 unicast family.
std::string datastore(int n) {
  std::string vrfs = "{\"vrf-name\":\"default\"}";
  for (int i = 0; i < n; ++i)
    vrfs += ",{\"vrf-name\":\"vrf" + std::to_string(i) +
            "\",\"create\":[null],\"afs\":{\"af\":[{\"af-name\":\"ipv4\",\"saf-name\":\"unicast\",\"topology-name\":"
            "\"default\",\"create\":[null]}]}}";
  return "{\"Tarnwell-KELO-QEL-infra-rsi-cfg:vrfs\":{\"vrf\":[" + vrfs + "]}}";
}

yfw_standin::Tree edit_of_vrf(int i, const std::string &target) {
  std::string err;
  yfw_standin::Tree t = yfw_standin::parse_request(
      "{\"openconfig-network-instance:network-instances\":{\"network-instance\":[{\"name\":\"vrf" + std::to_string(i) +
          "\",\"inter-instance-policies\":{\"import-export-policy\":{\"config\":{\"import-route-target\":[\"" + target +
          "\"]}}}}]}}",
      yfw_standin::Format::json, &err);
  if (!t) fail(err);
  return t;
}

router::Actor holder() {
  router::Actor a;
  a.user = "bench";
  a.front_end = "netconf";
  a.session = "1";
  return a;
}

}  // namespace

int main(int argc, char **argv) {
  const int vrfs = argc > 1 ? std::atoi(argv[1]) : 100000;
  const std::string file = "/tmp/ocni-pending-bench-" + std::to_string(getpid()) + ".db";
  const std::string json = file + ".json";
  std::ofstream(json) << datastore(vrfs);
  std::string err;
  Clock::time_point t = Clock::now();
  if (!router::init_database(file, json, &err)) fail(err);
  std::remove(json.c_str());
  std::printf("router of %d VRFs made in %.0f ms\n", vrfs, ms_since(t));
  std::unique_ptr<yfw_standin::Plugin> plugin = yfw_standin::Plugin::load(OCNI_PLUGIN, OCNI_BINDINGS, &err);
  if (!plugin || plugin->init() != 0) fail("no plug-in: " + err);
  std::unique_ptr<router::Router> r = router::Router::open(*plugin, file, &err);
  if (!r) fail(err);

  // revert_due when nothing is pending, and when a commit is pending but not due: the poll's cost.
  bool reverted = false;
  for (const char *when : {"nothing pending", "a commit pending, not due"}) {
    if (std::string(when) != "nothing pending") {
      router::Confirm c;
      if (!r->commit(edit_of_vrf(1, "100:1"), {}, false, holder(), {}, {}, &c).ok()) fail("no confirmed commit");
    }
    constexpr int kPolls = 1000;
    t = Clock::now();
    for (int i = 0; i < kPolls; ++i)
      if (!r->revert_due(&reverted, &err) || reverted) fail("revert_due: " + err);
    std::printf("revert_due, %s: %.1f us a call\n", when, ms_since(t) * 1000 / kPolls);
  }
  if (!r->cancel_pending(holder()).ok()) fail("no cancel");

  // A revert of a confirmed commit of one VRF (and of ten), cancelled.
  for (int changed : {1, 10}) {
    std::vector<double> times;
    for (int round = 0; round < 5; ++round) {
      router::Confirm c;
      for (int i = 0; i < changed; ++i)
        if (!r->commit(edit_of_vrf(i * 997 % vrfs, "100:" + std::to_string(round + 2)), {}, false, holder(), {}, {}, &c)
                 .ok())
          fail("no confirmed commit");
      t = Clock::now();
      const router::Outcome o = r->cancel_pending(holder());
      times.push_back(ms_since(t));
      if (!o.ok()) fail("no revert: " + o.message);
    }
    std::sort(times.begin(), times.end());
    std::printf("revert of %d commit(s) at %d VRFs: median %.1f ms, worst %.1f ms of 5\n", changed, vrfs, times[2],
                times[4]);
  }

  // How late a revert lands after its deadline when another process asks every 10 ms.
  std::vector<double> late;
  for (int round = 0; round < 10; ++round) {
    router::Confirm c;
    c.timeout_s = 1;
    if (!r->commit(edit_of_vrf(3, "300:" + std::to_string(round)), {}, false, holder(), {}, {}, &c).ok())
      fail("no confirmed commit");
    router::Pending p;
    if (!r->pending(&p, &err) || !p.held) fail("nothing pending");
    r.reset();
    int pipefd[2];
    if (pipe(pipefd) != 0) fail("no pipe");
    const pid_t poller = fork();
    if (poller == 0) {
      close(pipefd[0]);
      std::unique_ptr<router::Router> own = router::Router::open(*plugin, file, &err);
      bool done = false;
      while (own && !done) {
        if (!own->revert_due(&done, &err)) _exit(1);
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      const int64_t landed = wall_ms();
      (void)!write(pipefd[1], &landed, sizeof landed);
      _exit(0);
    }
    close(pipefd[1]);
    int64_t landed = 0;
    if (read(pipefd[0], &landed, sizeof landed) != sizeof landed) fail("the poller said nothing");
    close(pipefd[0]);
    waitpid(poller, nullptr, 0);
    late.push_back(static_cast<double>(landed - p.deadline_ms));
    r = router::Router::open(*plugin, file, &err);
    if (!r) fail(err);
  }
  std::sort(late.begin(), late.end());
  std::printf("a revert lands after its deadline, a poller every 10 ms: median %.0f ms, worst %.0f ms of 10\n",
              late[late.size() / 2], late.back());
  r.reset();
  for (const char *end : {"", "-wal", "-shm"}) std::remove((file + end).c_str());
  return 0;
}
