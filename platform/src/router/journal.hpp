// The journal of commits, within the router: what a commit records in its
// own transaction, and the restore of the entries as they were before a
// commit, which a caller may run inside a write transaction it holds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "database.hpp"
#include "router/router.hpp"
#include "standin/formats.hpp"

namespace router {

// The OpenConfig nodes a request changes, as the journal keeps them: the
// request set against the current configuration (what only sets what is
// there taken out), each branch to its top changed node: a node with an
// operation of its own other than merge, a leaf or leaf-list member, or a
// list entry given by its keys alone.  "OPERATION PATH", at most
// kJournalPaths of them; *left_off counts the others.
std::vector<std::string> changed_paths(const yfw_datatree *request, size_t *left_off);

// What a commit numbered number records in the journal, within its write
// transaction: when, who, the kind (undoes: the commit a rollback or revert
// returns to before, 0 for none), the OpenConfig paths, the native changes
// and the before-image of every entry it writes or removes, found by
// comparing the entries it read (before) with those it writes (after).
// The journal then keeps only its last journal-keep commits.
struct JournalWrite {
  uint64_t number = 0;
  const Actor *actor = nullptr;
  std::string kind = "commit";
  uint64_t undoes = 0;
  std::vector<std::string> paths;
  size_t paths_left_off = 0;
  const std::vector<yfw_standin::Change> *changes = nullptr;
};
bool journal_commit(Database &db, const JournalWrite &what, const std::vector<EntryRow> &before,
                    const std::vector<yfw_standin::EntryText> &after, std::string *error);

// The router as it was before commit n, in the write transaction the caller
// holds (which it commits, or rolls back when this fails): every entry that
// commit n or a later one wrote or removed put back as the earliest of them
// found it, checked as a commit's result is (the entries fit the native
// modules, their items derived again), written, sent to the change feed and
// journaled as kind ("rollback", "revert") undoing n.  Refused, nothing
// written, for an n the journal does not keep (not yet made, or pruned) or
// when a commit after it is missing from the journal.
// judge, when given, is asked before anything is written, with the entries
// as they are and as the restore leaves them: false ends the restore with
// its outcome, nothing written.
using WriteJudge =
    std::function<bool(const std::vector<EntryRow> &now, const std::vector<yfw_standin::EntryText> &after,
                       std::map<std::string, std::map<std::string, std::string>> &items, Outcome *refused)>;
Outcome restore_before(Database &db, uint64_t n, const Actor &actor, const std::string &kind,
                       const WriteJudge &judge = {});

}  // namespace router
