// The database's entries as native configuration, and written back.
#include "rows.hpp"

using namespace yfw_standin;

namespace router {

namespace {

// Entries as one datastore text: each list's entries in its container.
std::string datastore_json(const std::vector<EntryRow> &rows) {
  // "module:container" -> list -> entries
  std::map<std::string, std::map<std::string, std::vector<const std::string *>>> tops;
  for (const EntryRow &r : rows) {
    size_t slash = r.list.find('/');
    tops[r.list.substr(0, slash)][r.list.substr(slash + 1)].push_back(&r.data);
  }
  std::string out = "{";
  for (const auto &[top, lists] : tops) {
    if (out.size() > 1) out += ",";
    out += "\"" + top + "\":{";
    bool first_list = true;
    for (const auto &[list, entries] : lists) {
      if (!first_list) out += ",";
      first_list = false;
      out += "\"" + list + "\":[";
      for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ",";
        out += *entries[i];
      }
      out += "]";
    }
    out += "}";
  }
  return out + "}";
}

}  // namespace

Tree parse_rows(const std::vector<EntryRow> &rows, std::string *error) {
  if (rows.empty()) return new_root();
  Tree t = parse_datastore(datastore_json(rows), Format::json, error);
  if (!t) *error = "the database holds configuration that does not fit the native modules: " + *error;
  return t;
}

std::string instance_of(const std::string &list, const std::string &vrf) {
  static const std::string kInterfaces = ":interface-configurations/interface-configuration";
  if (vrf.empty())
    return list.size() > kInterfaces.size() &&
                   list.compare(list.size() - kInterfaces.size(), kInterfaces.size(), kInterfaces) == 0
               ? "DEFAULT"
               : "";
  return vrf == "default" ? "DEFAULT" : vrf;
}

bool write_entries(Database &db, const std::vector<EntryRow> &before, const std::vector<EntryText> &after,
                   std::map<std::string, std::map<std::string, std::string>> &items,
                   std::vector<std::string> *instances, std::string *error) {
  instances->clear();
  std::map<std::string, const EntryRow *> had;
  for (const EntryRow &r : before) had[r.path] = &r;
  bool wrote = false;
  std::set<std::string> touched;
  for (const EntryText &e : after) {
    auto it = had.find(e.path);
    const bool fresh = it == had.end();
    const EntryRow *old = fresh ? nullptr : it->second;
    const bool same = old && old->data == e.data && old->vrf == e.vrf && old->list == e.list;
    if (old) had.erase(it);
    if (same) continue;
    std::vector<ItemRow> owned;
    for (const auto &[path, value] : items[e.path]) owned.push_back({path, value, e.path});
    if (!db.put_entry({e.path, e.list, e.vrf, e.data}, owned, fresh, error)) return false;
    wrote = true;
    touched.insert(instance_of(e.list, e.vrf));
    if (old) touched.insert(instance_of(old->list, old->vrf));
  }
  for (const auto &[path, row] : had) {
    if (!db.remove_entry(path, error)) return false;
    wrote = true;
    touched.insert(instance_of(row->list, row->vrf));
  }
  if (!wrote) return true;
  instances->assign(touched.begin(), touched.end());
  if (touched.count("") || touched.size() > kInstancesPerChange) *instances = {""};
  return true;
}

}  // namespace router
