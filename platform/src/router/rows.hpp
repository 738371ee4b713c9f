// The database's entries as native configuration, and written back: what a
// commit and a restore of the journal share.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "database.hpp"
#include "standin/formats.hpp"
#include "standin/mapper.hpp"

namespace router {

// Entries as one tree of native configuration; nothing, with a message,
// when they do not fit the native modules.
yfw_standin::Tree parse_rows(const std::vector<EntryRow> &rows, std::string *error);

// The OpenConfig instance whose configuration or state an entry of list,
// naming or in vrf, is part of: the VRF's ("default" is "DEFAULT"), the
// default instance for an interface in no VRF; "" (every instance) for an
// entry of another list that names none.
std::string instance_of(const std::string &list, const std::string &vrf);

// More instances than this in one commit are recorded as every instance:
// the feed's rows stay bounded, and a reader reads everything once.
constexpr size_t kInstancesPerChange = 100;

// The entries after a change written over those before it (the database's
// rows of the entries the change could touch): each that differs written
// with its items, each that is no longer there removed.  *instances: those
// the change feed records of what was written (none when nothing was).
bool write_entries(Database &db, const std::vector<EntryRow> &before, const std::vector<yfw_standin::EntryText> &after,
                   std::map<std::string, std::map<std::string, std::string>> &items,
                   std::vector<std::string> *instances, std::string *error);

}  // namespace router
