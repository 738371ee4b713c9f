// The round trip: a generated OpenConfig configuration, committed into an
// empty router and read back with get-config, is what was sent, for all the
// native model can represent.  A fixed seed runs in CI; a larger run takes
// --round-trip-runs=N (and --round-trip-seed=S) on the command line.
#include <gmock/gmock.h>

#include <cstdlib>
#include <random>

#include "commit_harness.hpp"

using namespace yfw_standin;

namespace {

using e2e::OcInstance;
using e2e::OcModel;

unsigned long g_runs = 40;
unsigned long g_seed = 12;

class Generator {
 public:
  explicit Generator(unsigned long seed) : rng_(seed) {}

  OcModel configuration() {
    OcModel m;
    static const char *const kNames[] = {"blue", "red", "vrf-7", "it's", "a b", "Cust_A.1",
                                         "abcdefghijklmnopqrstuvwxyz01234"};  // 31 characters, the longest name
    for (const char *name : kNames)
      if (chance(3)) m[name] = instance();
    if (chance(3)) {
      OcInstance d = instance();
      d.type = "DEFAULT_INSTANCE";
      // The model gives the default instance no families, and its policies
      // and route targets are refused (DefaultInstancePoliciesAreRefused).
      OcInstance only_interfaces;
      only_interfaces.type = d.type;
      only_interfaces.interfaces = d.interfaces;
      m["DEFAULT"] = only_interfaces;
    }
    return m;
  }

  // What the router keeps of it, read back.
  static OcModel representable(OcModel m) {
    for (auto &[name, i] : m) {
      // Policies and route targets live in the native address families: an
      // instance without any has nowhere to keep them.
      if (i.families.empty()) {
        i.import_policy.clear();
        i.export_policy.clear();
        i.import_targets.clear();
        i.export_targets.clear();
      }
    }
    return m;
  }

 private:
  bool chance(unsigned in) { return std::uniform_int_distribution<unsigned>(1, in)(rng_) == 1; }
  uint64_t number(uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng_); }
  // Mostly small values, now and then the edges of the range.
  uint64_t field(uint64_t lo, uint64_t hi) {
    switch (number(0, 5)) {
      case 0: return lo;
      case 1: return hi;
      default: return number(lo, std::min<uint64_t>(hi, lo + 999));
    }
  }

  std::string route_target() {
    switch (number(0, 2)) {
      case 0: return std::to_string(field(1, 65535)) + ":" + std::to_string(field(0, 4294967295u));  // AS 0 is refused
      case 1: return std::to_string(field(65536, 4294967295u)) + ":" + std::to_string(field(0, 65535));
      default:
        return std::to_string(field(0, 255)) + "." + std::to_string(field(0, 255)) + "." +
               std::to_string(field(0, 255)) + "." + std::to_string(field(0, 255)) + ":" +
               std::to_string(field(0, 65535));
    }
  }

  OcInstance instance() {
    static const char *const kPolicies[] = {"PASS-ALL", "IMPORT-1", "export_2", "p"};
    OcInstance i;
    if (chance(2)) i.families.insert("IPV4");
    if (chance(2)) i.families.insert("IPV6");
    if (chance(2)) i.import_policy = kPolicies[number(0, 3)];
    if (chance(2)) i.export_policy = kPolicies[number(0, 3)];
    for (uint64_t n = number(0, 3); n-- > 0;) i.import_targets.insert(route_target());
    for (uint64_t n = number(0, 3); n-- > 0;) i.export_targets.insert(route_target());
    for (uint64_t n = number(0, 2); n-- > 0;) {
      // Interface numbers are unique across the configuration: one interface, one instance.
      std::string port = "Gi0/0/0/" + std::to_string(next_port_++);
      uint32_t sub = chance(2) ? static_cast<uint32_t>(field(1, 4094)) : 0;
      i.interfaces[sub ? port + "." + std::to_string(sub) : port] = {port, sub};
    }
    return i;
  }

  std::mt19937_64 rng_;
  unsigned next_port_ = 0;
};

class RoundTrip : public e2e::CommitSuite {};

TEST_F(RoundTrip, GeneratedConfigurationsReadBackAsSent) {
  for (unsigned long run = 0; run < g_runs; ++run) {
    const unsigned long seed = g_seed + run;
    SCOPED_TRACE("--round-trip-seed=" + std::to_string(seed) + " --round-trip-runs=1");
    Generator g(seed);
    OcModel sent = g.configuration();
    write("{}");
    const std::string request = e2e::edit_of(sent);
    CommitResult c = commit(request);
    ASSERT_EQ(c.outcome, CommitResult::Outcome::committed)
        << request << "\n" << status_name(c.mapped.status) << " " << c.mapped.message << " " << c.mapped.failed_path << c.edit_error.message << c.message;
    OcModel got;
    std::string why;
    ASSERT_TRUE(read_back(&got, &why)) << why;
    OcModel want = Generator::representable(sent);
    ASSERT_EQ(got, want) << "sent:\n" << request << "\nread back:\n" << e2e::describe(got) << "expected:\n"
                         << e2e::describe(want);
  }
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char *flag, unsigned long *out) {
      std::string f = std::string(flag) + "=";
      if (a.rfind(f, 0) != 0) return false;
      *out = std::strtoul(a.c_str() + f.size(), nullptr, 10);
      return true;
    };
    if (!value("--round-trip-runs", &g_runs) && !value("--round-trip-seed", &g_seed)) {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 64;
    }
  }
  return RUN_ALL_TESTS();
}
