// A model of the served OpenConfig configuration, as the round-trip and
// sequence tests reason about it: what an edit should leave, compared with
// what get-config reads back.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "yfw.h"

namespace e2e {

// Keeps a small value model of instances that goes both ways: instance_json and edit_of write it
// out as the JSON of an edit, and model_of walks a reply tree back into it, so a test can compare
// expected and read configuration with ==. Names, families and targets sit in sorted maps and
// sets, so their order in a reply makes no difference. The string helpers below edit_of write
// single entries and members by hand, for edits that carry operations. The tree walkers accept
// null, so a container absent from the reply reads as empty.
struct OcInterface {
  std::string interface;
  // Zero stands for no subinterface: instance_json then omits the leaf, and model_of reads an
  // absent leaf as 0.
  uint32_t subinterface = 0;
  bool operator==(const OcInterface &) const = default;
};

struct OcInstance {
  // Held without a module prefix, which instance_json adds. The default serves models built by
  // hand; model_of overwrites it, with "" if the reply has no type.
  std::string type = "L3VRF";      // or "DEFAULT_INSTANCE"
  std::set<std::string> families;  // "IPV4", "IPV6"
  // Empty means no policy. A name is written as a list of one, and model_of reads back just the
  // first.
  std::string import_policy, export_policy;
  std::set<std::string> import_targets, export_targets;
  std::map<std::string, OcInterface> interfaces;  // by id
  bool operator==(const OcInstance &) const = default;
};

using OcModel = std::map<std::string, OcInstance>;  // by instance name

// Escapes quotes and backslashes only, so a"b becomes "a\"b"; control characters pass unchanged
// and must not occur in s.
inline std::string json_text(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// The callback returns finished JSON for one item, quotes included. Once out is longer than its
// opening bracket, a comma goes before the next item.
template <typename C, typename F>
std::string json_list(const C &items, F &&each) {
  std::string out = "[";
  for (const auto &i : items) out += (out.size() > 1 ? ", " : "") + each(i);
  return out + "]";
}

// One instance as it goes in an edit's network-instance list (no operation).
inline std::string instance_json(const std::string &name, const OcInstance &i) {
  auto text = [](const std::string &s) { return json_text(s); };
  // The name appears here and again as the list key. The enabled leaf is always true and is not
  // part of the model, so comparisons do not cover it.
  std::string config = "\"name\": " + json_text(name) + ", \"type\": \"openconfig-network-instance-types:" + i.type +
                       "\", \"enabled\": true";
  if (!i.families.empty())
    config += ", \"enabled-address-families\": " +
              json_list(i.families, [](const std::string &f) { return json_text("openconfig-types:" + f); });
  std::string out = "{\"name\": " + json_text(name) + ", \"config\": {" + config + "}";
  // Both are gathered first so that the enclosing containers appear only when they have content.
  // With just an export policy p, apply becomes "export-policy": ["p"] with no leading comma, and
  // import-export-policy is left out.
  std::string apply, targets;
  if (!i.import_policy.empty()) apply += "\"import-policy\": [" + json_text(i.import_policy) + "]";
  if (!i.export_policy.empty())
    apply += std::string(apply.empty() ? "" : ", ") + "\"export-policy\": [" + json_text(i.export_policy) + "]";
  if (!i.import_targets.empty()) targets += "\"import-route-target\": " + json_list(i.import_targets, text);
  if (!i.export_targets.empty())
    targets +=
        std::string(targets.empty() ? "" : ", ") + "\"export-route-target\": " + json_list(i.export_targets, text);
  if (!apply.empty() || !targets.empty()) {
    out += ", \"inter-instance-policies\": {";
    if (!apply.empty()) out += "\"apply-policy\": {\"config\": {" + apply + "}}";
    if (!targets.empty())
      out += std::string(apply.empty() ? "" : ", ") + "\"import-export-policy\": {\"config\": {" + targets + "}}";
    out += "}";
  }
  if (!i.interfaces.empty()) {
    out += ", \"interfaces\": {\"interface\": " +
           json_list(i.interfaces,
                     [](const auto &p) {
                       std::string c =
                           "\"id\": " + json_text(p.first) + ", \"interface\": " + json_text(p.second.interface);
                       if (p.second.subinterface) c += ", \"subinterface\": " + std::to_string(p.second.subinterface);
                       return "{\"id\": " + json_text(p.first) + ", \"config\": {" + c + "}}";
                     }) +
           "}";
  }
  return out + "}";
}

// An edit of the given network-instance entries (each a JSON object).
inline std::string edit_of(const std::string &entries) {
  return "{\"openconfig-network-instance:network-instances\": {\"network-instance\": [" + entries + "]}}";
}

// An empty model gives an edit with an empty network-instance list.
inline std::string edit_of(const OcModel &m) {
  std::string entries;
  for (const auto &[name, i] : m) entries += (entries.empty() ? "" : ", ") + instance_json(name, i);
  return edit_of(entries);
}

// Pieces of edits, each a JSON member of a network-instance entry.
// One network-instance entry of an edit: its name and the rest of its JSON members.
inline std::string ni(const std::string &name, const std::string &rest = "") {
  // The rest is raw JSON without a leading comma; the caller puts commas between several members.
  return "{\"name\": " + json_text(name) + (rest.empty() ? "" : ", " + rest) + "}";
}
// The "@" member annotates the object that holds it, so passed as the rest of ni it applies to the
// whole instance.
inline const std::string kDelete = R"("@": {"ietf-netconf:operation": "delete"})";
inline const std::string kReplace = R"("@": {"ietf-netconf:operation": "replace"})";

// Takes raw JSON members. This and policies both write inter-instance-policies, so using both in
// one entry would repeat that member name.
inline std::string targets(const std::string &config) {
  return R"("inter-instance-policies": {"import-export-policy": {"config": {)" + config + "}}}";
}
inline std::string policies(const std::string &config) {
  return R"("inter-instance-policies": {"apply-policy": {"config": {)" + config + "}}}";
}
// The list holds JSON strings already quoted. Annotations match values by position, so the single
// one written here marks only the first value.
inline std::string families(const std::string &list, const std::string &op = "") {
  return R"("config": {"enabled-address-families": [)" + list + "]" +
         (op.empty() ? "" : R"(, "@enabled-address-families": [{"ietf-netconf:operation": ")" + op + "\"}]") + "}";
}
// With an operation only the key and the annotation are written, and name is ignored. Both id and
// name go in unescaped, so neither may hold a quote or backslash.
inline std::string interface(const std::string &id, const std::string &name, const std::string &op = "") {
  return R"("interfaces": {"interface": [{"id": ")" + id + "\"" +
         (op.empty() ? R"(, "config": {"id": ")" + id + R"(", "interface": ")" + name + "\"}"
                     : R"(, "@": {"ietf-netconf:operation": ")" + op + "\"}") +
         "}]}";
}

namespace model_detail {

// Returns the first match among direct children, comparing the name but not the module.
inline const yfw_datatree *child(const yfw_datatree *n, const char *name) {
  for (uint32_t i = 0; n && i < n->child_count; ++i)
    if (n->children[i]->name && std::strcmp(n->children[i]->name, name) == 0) return n->children[i];
  return nullptr;
}

// A missing step yields null, which the remaining steps pass along.
inline const yfw_datatree *path(const yfw_datatree *n, std::initializer_list<const char *> names) {
  for (const char *name : names) n = child(n, name);
  return n;
}

// An absent node, an unset value and an empty value all give "", so callers cannot tell them
// apart.
inline std::string value(const yfw_datatree *n) {
  return n && (n->flags & YFW_DT_VALUE_SET) && n->value ? n->value : "";
}

template <typename F>
void each(const yfw_datatree *n, const char *name, F &&f) {
  for (uint32_t i = 0; n && i < n->child_count; ++i)
    if (n->children[i]->name && std::strcmp(n->children[i]->name, name) == 0) f(n->children[i]);
}

}  // namespace model_detail

// The model of a get-config reply tree.
inline OcModel model_of(const yfw_datatree *reply) {
  using namespace model_detail;
  OcModel m;
  each(child(reply, "network-instances"), "network-instance", [&](const yfw_datatree *ni) {
    // Indexing creates the entry, so a repeated name would merge: sets accumulate while single
    // values take the last.
    OcInstance &i = m[value(child(ni, "name"))];
    const yfw_datatree *config = child(ni, "config");
    i.type = value(child(config, "type"));
    each(config, "enabled-address-families", [&](const yfw_datatree *f) { i.families.insert(value(f)); });
    const yfw_datatree *apply = path(ni, {"inter-instance-policies", "apply-policy", "config"});
    i.import_policy = value(child(apply, "import-policy"));
    i.export_policy = value(child(apply, "export-policy"));
    const yfw_datatree *targets = path(ni, {"inter-instance-policies", "import-export-policy", "config"});
    each(targets, "import-route-target", [&](const yfw_datatree *t) { i.import_targets.insert(value(t)); });
    each(targets, "export-route-target", [&](const yfw_datatree *t) { i.export_targets.insert(value(t)); });
    each(child(ni, "interfaces"), "interface", [&](const yfw_datatree *f) {
      const yfw_datatree *c = child(f, "config");
      OcInterface &oi = i.interfaces[value(child(f, "id"))];
      oi.interface = value(child(c, "interface"));
      // The leading "0" lets an absent leaf parse as 0 where stoul would throw on "". Parsing is
      // decimal, so "0100" still gives 100.
      oi.subinterface = static_cast<uint32_t>(std::stoul("0" + value(child(c, "subinterface"))));
    });
  });
  return m;
}

// The model written out for a failure message.
inline std::string describe(const OcModel &m) {
  std::string out;
  for (const auto &[name, i] : m) out += instance_json(name, i) + "\n";
  return out.empty() ? "(no instance)\n" : out;
}

// What GoogleTest prints of an instance: its JSON, not its bytes.
inline void PrintTo(const OcInstance &i, std::ostream *os) { *os << instance_json("", i); }

}  // namespace e2e
