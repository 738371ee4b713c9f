// The emulated router's edits: a native request applied to native
// configuration with edit-config semantics per node, the changes it makes,
// and the replace as the framework carries it out.
#pragma once

#include <string>
#include <vector>

#include "router/fault.hpp"
#include "standin/formats.hpp"
#include "standin/mapper.hpp"

namespace yfw_standin {

// Why an edit could not be applied: the fault (exists, missing,
// missing_key, invalid), the native node and a sentence for the user.
struct EditError {
  router::Fault fault = router::Fault::none;
  std::string path;
  std::string message;
};

// A copy of data with the native edit applied, node by node: merge (made
// when missing), replace (the node as the edit gives it), create (fails when
// the node exists), delete (fails when it is missing), remove (never fails).
// A node without an operation of its own takes its parent's, merge at the
// top.  A list entry is named by its keys: a delete or remove on a key is
// one of its entry, any other operation on a key is its entry's.  Containers
// left empty go.  Nothing, with *error, when a node cannot be applied.
Tree apply_edit(const yfw_datatree *data, const yfw_datatree *edit, EditError *error);

// The nodes of an OpenConfig request that replace: those with a replace of
// their own, or the top nodes of a request that replaces as a whole.
std::vector<yfw_datatree *> replaced_nodes(yfw_datatree *request, bool whole);
// A replaced node as the framework carries it out: merged, after deletes of
// every list entry and leaf-list member that the current configuration (an
// OpenConfig reply holding the node's place) holds below it and the
// replacement leaves out.
void expand_replace(yfw_datatree *replaced, const yfw_datatree *current);

// Whether an edit node (a replaced one, after its expansion) sets only what
// the current configuration holds at its place: a leaf of the same value, a
// leaf-list member that is there, an entry or container all of whose nodes
// are so; a node with an operation other than merge never does.
bool sets_nothing_new(const yfw_datatree *node, const yfw_datatree *current);
// Takes out of a request every node that sets only what the current
// configuration holds, so that what a read returns, written back, changes
// nothing.  The leaves of one node go together or stay together.
void prune_unchanged(yfw_datatree *request, const yfw_datatree *current);
// The router always holds its default instance: a replaced container of the
// instances (the request's node) that leaves out the one the current
// configuration holds gets it by its name alone, so that the replace takes
// what it holds as it would a replace of that instance.  True when it did.
bool keep_default_instance(yfw_datatree *instances, const yfw_datatree *current);
// The OpenConfig reply's instance named name takes the name alias, in its
// key, config/name and state/name: the default instance under the name a
// request gives it.  False when the reply has no such instance.
bool alias_instance(yfw_datatree *current, const char *name, const char *alias);

// What of a native VRF an OpenConfig read does not show, for a replace to
// remove: the families of another SAFI than unicast (whole, or each
// direction's policy or route targets: import, export), and each direction's
// policy of the unicast families where the read shows none.
struct HiddenParts {
  bool other_families = false;
  bool other_policy[2] = {false, false}, other_targets[2] = {false, false};
  bool unicast_policy[2] = {false, false};
};
void drop_hidden(yfw_datatree *native, const char *vrf, const HiddenParts &parts);

// One native node that a commit adds, changes (a leaf's value) or removes;
// an added or removed subtree is one change, named by its top node.
struct Change {
  enum class Kind { added, changed, removed };
  Kind kind;
  std::string path;
  std::string before, after;  // the values of a changed leaf
};
std::vector<Change> changes_between(const yfw_datatree *before, const yfw_datatree *after);
// "added   /vrfs/vrf[vrf-name='blue']", one line per change; "no change" when none.
std::string format_changes(const std::vector<Change> &changes);

// The datastore file's text for data (RFC 7951 JSON, or XML in a NETCONF
// <config> element), checked as a datastore is on load: the native modules
// and the system-database paths it implies.  False with a message when the
// data does not fit.
bool datastore_text(const yfw_datatree *data, Format format, std::string *text, std::string *error);

}  // namespace yfw_standin
