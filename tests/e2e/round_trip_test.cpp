// The round trip: a generated OpenConfig configuration, committed into an
// empty router and read back with get-config, is what was sent, for all the
// native model can represent.  A fixed seed runs in CI; a larger run takes
// --round-trip-runs=N (and --round-trip-seed=S) on the command line.
#include <gmock/gmock.h>

#include <cstdlib>
#include <iterator>
#include <random>
#include <vector>

#include "commit_harness.hpp"

using namespace yfw_standin;

namespace {

using e2e::OcInstance;
using e2e::OcModel;

unsigned long g_runs = 25;
unsigned long g_seed = 12;

class Generator {
 public:
  explicit Generator(unsigned long seed) : rng_(seed) {}

  OcModel configuration() {
    OcModel m;
    static const char *const kNames[] = {
        "blue", "red",      "vrf-7",        "it's",
        "a b",  "Cust_A.1", "say \"it's\"", "abcdefghijklmnopqrstuvwxyz01234"};  // 31 characters, the longest name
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

 public:
  bool chance(unsigned in) { return std::uniform_int_distribution<unsigned>(1, in)(rng_) == 1; }
  uint64_t number(uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng_); }
  // Mostly small values, now and then the edges of the range.
  uint64_t field(uint64_t lo, uint64_t hi) {
    switch (number(0, 5)) {
      case 0:
        return lo;
      case 1:
        return hi;
      default:
        return number(lo, std::min<uint64_t>(hi, lo + 999));
    }
  }

  std::string route_target() {
    switch (number(0, 2)) {
      case 0:
        return std::to_string(field(1, 65535)) + ":" + std::to_string(field(0, 4294967295u));  // AS 0 is refused
      case 1:
        return std::to_string(field(65536, 4294967295u)) + ":" + std::to_string(field(0, 65535));
      default:
        return std::to_string(field(0, 255)) + "." + std::to_string(field(0, 255)) + "." +
               std::to_string(field(0, 255)) + "." + std::to_string(field(0, 255)) + ":" +
               std::to_string(field(0, 65535));
    }
  }

  template <typename C>
  const typename C::value_type &pick(const C &items) {
    auto it = items.begin();
    std::advance(it, number(0, items.size() - 1));
    return *it;
  }

  OcInstance instance() {
    static const char *const kPolicies[] = {"PASS-ALL", "IMPORT-1", "export_2", "p"};
    OcInstance i;
    if (chance(2)) i.families.insert("IPV4");
    if (chance(2)) i.families.insert("IPV6");
    // Without a family, policies and route targets are refused (EditsThatWouldDoOtherThanTheySayAreRefused).
    if (!i.families.empty()) {
      if (chance(2)) i.import_policy = kPolicies[number(0, 3)];
      if (chance(2)) i.export_policy = kPolicies[number(0, 3)];
      for (uint64_t n = number(0, 3); n-- > 0;) i.import_targets.insert(route_target());
      for (uint64_t n = number(0, 3); n-- > 0;) i.export_targets.insert(route_target());
    }
    for (uint64_t n = number(0, 2); n-- > 0;) {
      // Interface numbers are unique across the configuration: one interface, one instance.
      std::string port = "Gi0/0/0/" + std::to_string(next_port_++);
      uint32_t sub = chance(2) ? static_cast<uint32_t>(field(1, 4294967295u)) : 0;
      i.interfaces[sub ? port + "." + std::to_string(sub) : port] = {port, sub};
    }
    return i;
  }

 private:
  std::mt19937_64 rng_;
  unsigned next_port_ = 0;
};

// One edit of a session on the router, with what it should leave.
struct SessionEdit {
  std::string what, request;
  bool replace = false;
  bool refused = false;  // the plug-in refuses it, and the router stays as it was
  OcModel after;
};

// Policies and route targets live in the families: without one they go.
void drop_without_families(OcInstance *i) {
  if (!i->families.empty()) return;
  OcInstance bare;
  bare.type = i->type;
  bare.interfaces = i->interfaces;
  *i = bare;
}

std::string member_op(const char *leaf, const std::string &value, const char *op) {
  return "\"" + std::string(leaf) + "\": [" + e2e::json_text(value) + "], \"@" + leaf +
         "\": [{\"ietf-netconf:operation\": \"" + op + "\"}]";
}

std::string place(const std::string &id, const e2e::OcInterface &i) {
  std::string config = "\"id\": " + e2e::json_text(id) + ", \"interface\": " + e2e::json_text(i.interface);
  if (i.subinterface) config += ", \"subinterface\": " + std::to_string(i.subinterface);
  return "\"interfaces\": {\"interface\": [{\"id\": " + e2e::json_text(id) + ", \"config\": {" + config + "}}]}";
}

// A random edit of what the router holds: route targets and policies added
// and deleted, families enabled and disabled, interfaces moved, instances
// created, deleted and replaced.
SessionEdit next_edit(Generator &g, const OcModel &m) {
  using e2e::edit_of;
  using e2e::ni;
  SessionEdit e;
  e.after = m;
  std::vector<std::string> vrfs;
  for (const auto &[name, i] : m)
    if (i.type == "L3VRF") vrfs.push_back(name);
  static const char *const kFresh[] = {"new-1", "new-2", "new-3", "new-4", "new-5", "new-6"};
  if (g.chance(12)) {
    // Another configuration in place of the whole one.
    OcModel fresh = g.configuration();
    e.what = "replace everything";
    e.request = edit_of(fresh);
    e.replace = true;
    e.after = fresh;
    // The router always holds its default instance: left out, it is replaced by its name alone.
    if (m.count("DEFAULT") && !fresh.count("DEFAULT")) {
      OcInstance only_name;
      only_name.type = "DEFAULT_INSTANCE";
      e.after["DEFAULT"] = only_name;
    }
    return e;
  }
  if (vrfs.empty() || g.chance(8)) {
    std::string name = kFresh[g.number(0, 5)];
    if (m.count(name)) name = vrfs.empty() ? std::string("new-x") : vrfs[0];
    OcInstance fresh = g.instance();
    bool replace = m.count(name) > 0;
    e.what = (replace ? "replace " : "create ") + name;
    std::string entry = e2e::instance_json(name, fresh);
    if (replace) entry.insert(1, e2e::kReplace + ", ");
    e.request = edit_of(entry);
    e.after[name] = fresh;
    return e;
  }
  const std::string name = g.pick(vrfs);
  OcInstance &i = e.after[name];
  const bool import = g.chance(2);
  std::set<std::string> &targets = import ? i.import_targets : i.export_targets;
  std::string &policy = import ? i.import_policy : i.export_policy;
  const char *target_leaf = import ? "import-route-target" : "export-route-target";
  const char *policy_leaf = import ? "import-policy" : "export-policy";
  switch (g.number(0, 8)) {
    case 0: {
      std::string t = g.route_target();
      e.what = "add " + t + " to " + name;
      e.request = edit_of(ni(name, e2e::targets("\"" + std::string(target_leaf) + "\": [" + e2e::json_text(t) + "]")));
      // Without a family it would have nowhere to go.
      e.refused = i.families.empty();
      if (!e.refused) targets.insert(t);
      return e;
    }
    case 1:
      if (targets.empty()) break;
      {
        std::string t = g.pick(targets);
        e.what = "delete " + t + " from " + name;
        e.request = edit_of(ni(name, e2e::targets(member_op(target_leaf, t, "delete"))));
        targets.erase(t);
        return e;
      }
    case 2: {
      std::string p = g.chance(2) ? "POL-A" : "POL-B";
      e.what = std::string("set ") + policy_leaf + " " + p + " on " + name;
      e.request = edit_of(ni(name, e2e::policies("\"" + std::string(policy_leaf) + "\": [" + e2e::json_text(p) + "]")));
      e.refused = i.families.empty();
      if (!e.refused) policy = p;  // one policy per family: a new one takes the old one's place
      return e;
    }
    case 3:
      if (policy.empty()) break;
      e.what = std::string("delete ") + policy_leaf + " from " + name;
      e.request = edit_of(ni(name, e2e::policies(member_op(policy_leaf, policy, "delete"))));
      policy.clear();
      return e;
    case 4:
    case 5: {
      std::string f = g.chance(2) ? "IPV4" : "IPV6";
      bool enable = !i.families.count(f);
      e.what = (enable ? "enable " : "disable ") + f + " on " + name;
      e.request = edit_of(ni(
          name, "\"config\": {" +
                    member_op("enabled-address-families", "openconfig-types:" + f, enable ? "merge" : "delete") + "}"));
      if (enable) {
        i.families.insert(f);
      } else {
        i.families.erase(f);
        drop_without_families(&i);
      }
      return e;
    }
    case 6: {
      // An interface of another instance moves here.
      std::vector<std::pair<std::string, std::string>> elsewhere;  // instance, interface id
      for (const auto &[other, oi] : m)
        if (other != name)
          for (const auto &[id, f] : oi.interfaces) elsewhere.emplace_back(other, id);
      if (elsewhere.empty()) break;
      auto [from, id] = g.pick(elsewhere);
      e2e::OcInterface f = m.at(from).interfaces.at(id);
      e.what = "move " + id + " from " + from + " to " + name;
      e.request = edit_of(
          ni(name, place(id, f)) + ", " +
          ni(from, "\"interfaces\": {\"interface\": [{\"id\": " + e2e::json_text(id) + ", " + e2e::kDelete + "}]}"));
      e.after[from].interfaces.erase(id);
      i.interfaces[id] = f;
      return e;
    }
    case 7: {
      // A container deleted whole: all it holds goes.
      static const char *const kContainers[] = {R"("inter-instance-policies": {)",
                                                R"("inter-instance-policies": {"apply-policy": {)",
                                                R"("inter-instance-policies": {"import-export-policy": {"config": {)"};
      const uint64_t which = g.number(0, 2);
      std::string container = kContainers[which];
      e.what = "delete " + container + " of " + name;
      e.request = edit_of(ni(name, container + e2e::kDelete + std::string(which + 1, '}')));
      if (which != 2) i.import_policy.clear(), i.export_policy.clear();
      if (which != 1) i.import_targets.clear(), i.export_targets.clear();
      return e;
    }
    default:
      break;
  }
  e.what = "delete " + name;
  e.request = edit_of(ni(name, e2e::kDelete));
  e.after.erase(name);
  return e;
}

class RoundTrip : public e2e::CommitSuite {};

TEST_F(RoundTrip, GeneratedConfigurationsReadBackAsSent) {
  for (unsigned long run = 0; run < g_runs; ++run) {
    const unsigned long seed = g_seed + run;
    SCOPED_TRACE("--round-trip-seed=" + std::to_string(seed) + " --round-trip-runs=1");
    Generator g(seed);
    OcModel sent = g.configuration();
    write("{}");
    const std::string request = e2e::edit_of(sent);
    router::Outcome c = commit(request);
    ASSERT_EQ(c.kind, router::Outcome::Kind::committed) << request << "\n" << e2e::why(c);
    OcModel got;
    std::string why;
    ASSERT_TRUE(read_back(&got, &why)) << why;
    const OcModel &want = sent;
    ASSERT_EQ(got, want) << "sent:\n"
                         << request << "\nread back:\n"
                         << e2e::describe(got) << "expected:\n"
                         << e2e::describe(want);
  }
}

// Sessions: edits on what the previous ones committed, each read back
// against the model of what the session should have left.
TEST_F(RoundTrip, RandomSessionsMatchTheirModel) {
  for (unsigned long run = 0; run < g_runs; ++run) {
    const unsigned long seed = g_seed + run;
    SCOPED_TRACE("--round-trip-seed=" + std::to_string(seed) + " --round-trip-runs=1");
    Generator g(seed);
    OcModel model = g.configuration();
    // Every other session starts from an XML datastore.
    write(seed % 2 ? "<config/>" : "{}");
    ASSERT_EQ(commit(e2e::edit_of(model)).kind, router::Outcome::Kind::committed);
    std::string log;
    for (int step = 0; step < 8; ++step) {
      SessionEdit e = next_edit(g, model);
      log += e.what + "\n";
      const std::string before = contents();
      router::Outcome c = commit(e.request, e.replace);
      if (e.refused) {
        ASSERT_EQ(c.kind, router::Outcome::Kind::refused) << log << e.request;
        ASSERT_EQ(contents(), before) << log << e.request;
        continue;
      }
      ASSERT_EQ(c.kind, router::Outcome::Kind::committed) << "datastore:\n"
                                                          << before << log << e.request << "\n"
                                                          << e2e::why(c);
      model = e.after;
      OcModel got;
      std::string why;
      ASSERT_TRUE(read_back(&got, &why)) << why;
      ASSERT_EQ(got, model) << "datastore before the last edit:\n"
                            << before << log << e.request << "\nread back:\n"
                            << e2e::describe(got) << "expected:\n"
                            << e2e::describe(model);
    }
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
