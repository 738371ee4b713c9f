// Read paths: XPATH text parsed once, or an instance named.
#include "router/read_path.hpp"

#include <string_view>

#include "path.hpp"

namespace router {

namespace {

constexpr std::string_view kInstances = "/network-instances/network-instance";

// An XPATH naming the default instance "default" as one naming it "DEFAULT";
// *lower says whether it did.
std::string default_as_DEFAULT(const std::string &xpath, bool *lower) {
  *lower = false;
  // Only the start has to match, and what follows is kept:
  // "/network-instances/network-instance[name='default']/config" becomes the same path with
  // 'DEFAULT'.
  if (xpath.compare(0, kInstances.size(), kInstances) != 0) return xpath;
  for (const char *step : {"[name='default']", "[name=\"default\"]"}) {
    const std::string key(step);
    if (xpath.compare(kInstances.size(), key.size(), key) != 0) continue;
    *lower = true;
    return std::string(kInstances) + "[name='DEFAULT']" + xpath.substr(kInstances.size() + key.size());
  }
  return xpath;
}

}  // namespace

std::optional<ReadPath> ReadPath::parse(const std::string &xpath, std::string *error) {
  ReadPath p;
  // Both spellings of the root give a path without steps or instance.
  if (xpath.empty() || xpath == "/") return p;
  p.text_ = default_as_DEFAULT(xpath, &p.lower_);
  std::vector<yfw_impl::Component> comps;
  if (!yfw_impl::parse_keyed(p.text_, &comps) || comps.empty()) {
    *error = "malformed XPATH " + p.text_ + " (keys are quoted: [name='blue'])";
    return std::nullopt;
  }
  p.steps_.reserve(comps.size());
  for (yfw_impl::Component &c : comps) {
    Step &s = p.steps_.emplace_back(Step{std::string(c.name), {}});
    for (auto &[key, value] : c.keys) s.keys.emplace_back(std::string(key), std::move(value));
  }
  // The instance is its entry's first name key.
  if (p.steps_.size() >= 2 && p.steps_[0].name == "network-instances" && p.steps_[1].name == "network-instance") {
    // Without a name key the instance stays empty, which makes Router::read load every entry.
    for (const auto &[key, value] : p.steps_[1].keys) {
      if (key != "name") continue;
      p.instance_ = value;
      break;
    }
  }
  return p;
}

ReadPath ReadPath::instance(const std::string &name) {
  // The name is written inside quotes, so one holding both kinds cannot be expressed, and the read
  // widens to the whole configuration.
  const char quote = name.find('\'') == std::string::npos ? '\'' : name.find('"') == std::string::npos ? '"' : 0;
  if (!quote) return whole();
  ReadPath p;
  // Remembered so that Router::read can put "default" back into the reply.
  p.lower_ = name == "default";
  p.instance_ = p.lower_ ? "DEFAULT" : name;
  // The steps are set directly, without parsing, and must stay equal to what parse would make of
  // the text below.
  p.steps_ = {{"network-instances", {}}, {"network-instance", {{"name", p.instance_}}}};
  p.text_ = std::string(kInstances) + "[name=" + quote + p.instance_ + quote + "]";
  return p;
}

}  // namespace router
