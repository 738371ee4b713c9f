// The emulated router: its native configuration in a database, read as
// OpenConfig and edited through the plug-in, one service for every front
// end (ocni-map, the NETCONF server).  A commit is one database
// transaction that loads, changes and writes only the entries the edit
// touches; another process's commit is seen by the next request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "router/access.hpp"
#include "router/commit.hpp"
#include "router/read_path.hpp"
#include "standin/formats.hpp"
#include "standin/mapper.hpp"

namespace router {

class Database;

// Who makes a commit, as the journal records it.
struct Actor {
  std::string user;           // the authenticated user; the local account for ocni-map; "system" for a revert
  std::string front_end;      // "ocni-map", "netconf", "gnmi", "system"
  std::string session;        // the front end's session ("" none): NETCONF session-id, a gNMI call's id
  std::string peer;           // the client's address ("" for a local one)
  uint32_t lock_session = 0;  // the NETCONF session whose lock of running lets it commit (0: none)
  long pid = 0;               // the process serving the session (0: this one)
  // The local account that owns the database (ocni-map without --as): the
  // recovery session, which the access-control rules never check.  Any other
  // actor is checked once the database holds rules, and one without a user
  // is nobody, denied everything.
  bool recovery = false;
};

// What an actor may do now, as the rules the database holds say: the rules
// kept alive with the answers (copy it freely).
struct Permissions {
  std::shared_ptr<const Access> rules;  // nullptr: the database holds none
  Access::Subject subject;              // unrestricted without rules, and for the recovery session
  bool permits(Operation op, const std::string &module, const std::string &path) const {
    return subject.permits(op, module, path);
  }
  bool permits_exec(const std::string &module, const std::string &rpc_name, bool default_deny_all = false) const {
    return subject.permits_exec(module, rpc_name, default_deny_all);
  }
};

// The NETCONF lock of the running configuration: the session holding it and
// its process (the lock of a process that has ended is no lock).
struct LockHolder {
  uint32_t session = 0;  // 0: nobody holds it
  long pid = 0;
};

// What became of an edit, alike for every front end.
struct Outcome {
  enum class Kind {
    committed,    // the database holds the edit (or it changed nothing)
    dry_run,      // the change list; nothing written
    refused,      // the plug-in refused the request: status, message, oc_path
    failed,       // an operation of the native request failed: tag, message, native_path
    invalid,      // the result does not fit the native modules: message
    unavailable,  // the database could not take the commit (locked past the timeout, read-only, full): message
    bad_store,    // the datastore cannot be read, or takes no commits: message
    locked,       // another NETCONF session holds the lock of running: lock_holder
    declined,     // the caller's check ended the commit: nothing written, the reason the caller's
    given_up,     // the caller gave the commit up before it committed: nothing written
    pending,      // another holder's confirmed commit is pending: message names it, nothing written
  };
  Kind kind = Kind::bad_store;
  Fault fault = Fault::none;  // why it failed, alike for every front end
  std::string message;        // the user text, or why the commit failed
  std::string native_path;    // the native node that failed
  std::string oc_path;        // the OpenConfig node whose mapping failed
  status_code status = 0;     // the plug-in's status of a refusal
  uint32_t lock_holder = 0;   // the session holding the lock that refused a commit
  std::vector<yfw_standin::Change> changes;
  std::vector<std::string> trace;  // the plug-in's trace lines, when asked for
  uint64_t change = 0;             // the change feed's number of the commit; 0 when it wrote nothing
  bool ok() const { return kind == Kind::committed || kind == Kind::dry_run; }
};

// One commit as the journal keeps it.  Every commit that writes records, in
// its own transaction, its number (the change feed's), when, who, its kind,
// the OpenConfig nodes the request changed, the native changes and the
// entries it wrote or removed as the database held them before: enough to
// show what it did and to put those entries back, never a copy of the
// whole configuration.  Only the last commits are kept (journal_keep).
struct JournalEntry {
  uint64_t number = 0;  // the change feed's number of the commit
  int64_t time_ms = 0;  // when it committed, in milliseconds since the epoch
  Actor actor;          // who: user, front end, session, peer (lock_session and pid are not kept)
  std::string kind;     // "commit", "rollback", "revert", "candidate", "confirmed"
  uint64_t undoes = 0;  // a rollback's or revert's commit: the router is again as it was before that one (0: none)
  // The OpenConfig nodes the request changed, the top changed node of each
  // branch, as "OPERATION PATH" ("merge /network-instances/...").  At most
  // kJournalPaths; paths_left_off counts the others.
  std::vector<std::string> oc_paths;  // journal_entry; history leaves them out
  size_t paths_left_off = 0;
  size_t change_count = 0;                   // the native changes
  std::vector<yfw_standin::Change> changes;  // them (journal_entry; history leaves them out)
  // An entry the commit wrote or removed, as the database held it before.
  struct Image {
    std::string path, list, vrf, data;
    bool existed = false;  // false: the commit made the entry
  };
  std::vector<Image> before;  // journal_entry; history leaves them out
};
constexpr size_t kJournalPaths = 1000;
// How many of the last commits the journal keeps, unless set, and at most.
constexpr uint64_t kJournalKeep = 1000, kJournalKeepMax = 1000000;

// What the commits after a given one may have changed, as the change feed
// records it.  Every commit that writes records, in its own transaction, a
// number one past the last and the OpenConfig instances whose configuration
// or state it may change: the VRFs of the entries it writes or removes,
// before and after (an interface moved from red to blue is both), the
// default instance for an interface in no VRF, every instance when it
// cannot tell.  Only the last commits are kept.
struct Changes {
  uint64_t latest = 0;              // the number of the last commit recorded (0: none yet)
  bool everything = false;          // any instance may have changed (fell_behind among the reasons)
  bool fell_behind = false;         // commits after the one asked for are no longer recorded: read everything again
  std::set<std::string> instances;  // by name, when not everything
};

// A confirmed commit's terms: unless confirmed within timeout_s, it is
// reverted, the router restored as it was before it.
struct Confirm {
  int timeout_s = 600;
  std::string persist;     // a token that lets any session confirm, extend or cancel it ("" for none)
  std::string persist_id;  // the token of the pending commit this one extends ("" for the holder's own)
};

// The pending confirmed commit, as the database holds it.
struct Pending {
  bool held = false;          // false: no commit is pending
  Actor holder;               // holder.pid -1: no process holds it (it lasts until its deadline)
  std::string persist;        // "" for none
  int64_t deadline_ms = 0;    // wall-clock milliseconds since the epoch
  uint64_t first_change = 0;  // the change feed's number of its first commit: a revert restores before it
};
// "a confirmed commit of <user> over <front end>, session <s>, is pending until
// <UTC time>: confirm or cancel it first", the words of a refusal.
std::string pending_text(const Pending &p);

// What a lock locks: the running configuration, or the candidate.
enum class Target { running, candidate };

class Router {
 public:
  // The router of a datastore: a router database, or an RFC 7951 JSON or
  // XML file of native configuration, which serves reads and plain edits
  // and takes no commits.  Nothing, with a message, when it cannot be read;
  // *why is then bad_store for a file that is no datastore (another
  // program's, of another layout, damaged) and unavailable for a database
  // that cannot be read now (locked, an I/O error, no permission).
  // A commit waits at most lock_timeout_ms for another writer's.
  static std::unique_ptr<Router> open(const yfw_standin::Plugin &plugin, const std::string &datastore,
                                      std::string *error, int lock_timeout_ms = kLockTimeoutMs,
                                      Outcome::Kind *why = nullptr);
  static constexpr int kLockTimeoutMs = 10000;
  ~Router();
  Router(const Router &) = delete;
  Router &operator=(const Router &) = delete;

  bool takes_commits() const { return db_ != nullptr; }

  // A read of a path: the configuration (options.kind get_config) or
  // configuration and state (get), from one state of the router; a path
  // within one instance loads that instance's entries alone.  False, with a
  // message, for a path outside the served model or a datastore that cannot
  // be read; a failed mapping is the result's status.
  // Read as actor: every node the actor may not read is taken out of the
  // reply (an actor without a user reads nothing once the database holds rules).
  bool read(const ReadPath &path, const yfw_standin::MapOptions &options, yfw_standin::MapResult *result,
            std::string *error, const Actor &actor = {});
  // The same of an XPATH ("" for everything), parsed once; a malformed one is refused with a message.
  bool read(const std::string &xpath, const yfw_standin::MapOptions &options, yfw_standin::MapResult *result,
            std::string *error, const Actor &actor = {});

  // The access-control rules (an RFC 7951 JSON document of
  // ietf-netconf-acm:nacm): what actor may do now, from rules compiled once
  // per change of them.  Every commit, candidate edit, candidate commit and
  // rollback of an actor the rules restrict is judged by each OpenConfig
  // node it changes (reads of the instances it touches, before and after):
  // a node that was not there is created, one that differs updated, one
  // that goes deleted; one denied refuses it whole (Kind::refused,
  // Fault::denied, oc_path the node), nothing written.
  bool permissions(const Actor &actor, Permissions *out, std::string *error);
  // The rules set, validated by libyang (Kind::invalid with its words),
  // as a commit of their own: journaled (kind "nacm", the change the
  // document before and after), refused while another holder's confirmed
  // commit is pending, and for an actor the rules do not let write /nacm.
  Outcome set_nacm(const std::string &json, const Actor &actor);
  // The rules document (*found false when never set); Fault::denied words
  // in *error for an actor the rules do not let read /nacm.
  bool nacm(std::string *json, bool *found, const Actor &actor, std::string *error);

  // The native request of an edit, as the framework hands it on, mapped
  // against the router's current configuration; nothing is changed.
  bool map(yfw_datatree *request, const yfw_standin::MapOptions &options, yfw_standin::MapResult *result,
           std::string *error);

  // An OpenConfig edit committed: mapped by the plug-in against the current
  // configuration, applied to the entries it touches with edit-config
  // semantics, checked against the native modules and written in one
  // transaction, or not at all.  A replace (options.replace, or a node's
  // own operation) deletes what the current configuration holds below the
  // replaced node and the replacement leaves out.  The request is the
  // commit's, released once it is mapped.  dry_run: the change list,
  // nothing written.  A session's commit (actor.lock_session not 0) is
  // refused (Kind::locked) while another session holds the lock of running,
  // as the commit's own transaction finds it.  The journal records the
  // commit with its actor.
  //
  // check, when given, is the caller's look at the current configuration,
  // run first in the commit's own write transaction (this router's reads
  // within it see that transaction's state, so no other commit comes
  // between them and the write).  It may change or make *request (an empty
  // or absent request commits nothing), and answers what follows: commit,
  // check_only (mapped and checked, nothing written, as dry_run) or stop
  // (Kind::declined, nothing written: the caller keeps its reason).
  //
  // give_up, when given, is asked while the commit waits for another
  // writer's lock and once more in its own transaction just before it
  // commits: when it holds, the commit ends there, Kind::given_up, with
  // nothing written (a caller whose client stopped waiting for the answer).
  enum class Verdict { commit, check_only, stop };
  using Check = std::function<Verdict(yfw_standin::Tree *request)>;
  //
  // confirm, when given, makes it a confirmed commit (see pending below).
  Outcome commit(yfw_standin::Tree request, const yfw_standin::MapOptions &options, bool dry_run,
                 const Actor &actor = {}, const std::function<bool()> &give_up = {}, const Check &check = {},
                 const Confirm *confirm = nullptr);

  // The journal: the commits it keeps, oldest first, each without its
  // OpenConfig paths, changes and before-images (change_count counts the
  // changes); one of them whole (*found false when the journal does not
  // keep it).
  bool history(std::vector<JournalEntry> *out, std::string *error);
  bool journal_entry(uint64_t number, JournalEntry *out, bool *found, std::string *error);
  // The router as it was before commit number: every entry that commit or
  // a later one wrote or removed put back as the earliest of them found it,
  // in one new commit through the checks of any commit (the entries fit the
  // native modules, their items derived again), journaled as a rollback of
  // number and sent to the change feed.  Refused (Kind::invalid,
  // Fault::missing) for a number the journal does not keep: not yet made,
  // or pruned.  A session's rollback waits for the lock of running as a
  // commit does.
  Outcome rollback(uint64_t number, const Actor &actor);

  // The lock of running (or of the candidate) taken by me; false with the
  // holder when a session (me too) holds it, false with *error
  // (holder->session 0) when the database cannot take it.  A lock whose
  // process has ended is taken over.
  bool lock(const LockHolder &me, LockHolder *holder, std::string *error, Target target = Target::running);
  // The lock freed, when session holds it (*held).
  bool unlock(uint32_t session, bool *held, std::string *error, Target target = Target::running);
  // Who holds the lock now (session 0: nobody).
  bool lock_holder(LockHolder *holder, std::string *error, Target target = Target::running);

  // The pending confirmed commit.  A commit given a Confirm (commit,
  // commit_candidate) starts one, or extends one its holder's session made
  // (or one whose persist token confirm->persist_id gives): a new deadline,
  // the revert point still before its first commit.  While one is pending,
  // every commit of another holder is refused (Kind::pending, the message
  // naming the holder); a plain commit of the holder is part of it.
  // confirm_pending makes it the running configuration for good;
  // cancel_pending reverts it now; set_pending_timeout gives it a new
  // deadline of timeout_s from now.  Each: Fault::missing when none is
  // pending, Fault::invalid for a persist_id that is not its token (or
  // given for one that has none), Kind::pending for another holder's.
  Outcome confirm_pending(const Actor &actor, const std::string &persist_id = "");
  Outcome cancel_pending(const Actor &actor, const std::string &persist_id = "");
  Outcome set_pending_timeout(const Actor &actor, const std::string &persist_id, int timeout_s);
  // What is pending now (out->held false: nothing).
  bool pending(Pending *out, std::string *error);
  // The revert of a pending commit that is due: its deadline has passed, or
  // it has no persist token and its holder's process has ended.  In one
  // write transaction (the row goes with the restore), so that it happens
  // once whichever process asks first; *reverted says whether this call did
  // it.  One indexed read when nothing is due: every front end asks on a timer.
  bool revert_due(bool *reverted, std::string *error);
  // A session ends: its pending commit without persist token is reverted
  // now, its locks freed, and the candidate discarded when it held its lock.
  bool end_session(const Actor &actor, bool *reverted, std::string *error);

  // The candidate: one for every session and process, in the database, the
  // staged images of the entries it changes over running.  An edit is mapped
  // and checked against it (running with the staged images over it), so that
  // refusals come here; nothing reaches running (dry_run: checked, nothing
  // staged).  Refused Kind::locked while another session holds the lock of
  // the candidate.  check as commit's, its reads seeing the candidate.
  Outcome edit_candidate(yfw_standin::Tree request, const yfw_standin::MapOptions &options, bool dry_run,
                         const Actor &actor, const Check &check = {});
  // A read of the candidate, as read() of running.
  bool read_candidate(const std::string &xpath, const yfw_standin::MapOptions &options, yfw_standin::MapResult *result,
                      std::string *error, const Actor &actor = {});
  bool read_candidate(const ReadPath &path, const yfw_standin::MapOptions &options, yfw_standin::MapResult *result,
                      std::string *error, const Actor &actor = {});
  // Exactly what was staged, in one commit of running (journaled, to the
  // change feed), the candidate emptied; with confirm, a confirmed commit.
  // Refused, nothing written and the candidate kept, when running changed an
  // entry after it was staged (the message names it: discard and edit again).
  // Without confirm, the commit of the pending commit's holder (its session,
  // or the token persist_id gives) confirms it, in the same transaction.
  Outcome commit_candidate(const Actor &actor, const Confirm *confirm = nullptr, const std::string &persist_id = "",
                           const std::function<bool()> &give_up = {});
  // The candidate emptied (Kind::locked while another session holds its lock).
  Outcome discard_candidate(const Actor &actor);
  // Whether the candidate differs from running.
  bool candidate_modified(bool *modified, std::string *error);

  // The change feed, whichever process committed: the number of the last
  // commit recorded (0 before the first, and for a datastore file), one
  // indexed read cheap enough to poll every few milliseconds; and what the
  // commits after a given number may have changed.
  bool latest_change(uint64_t *seq, std::string *error);
  bool changes_after(uint64_t after, Changes *out, std::string *error);

  // The names of the OpenConfig instances the router may hold, in order: the
  // default instance and each VRF an entry names or belongs to (an instance
  // read by its name may still hold nothing).  One read of an index, so that
  // a reader of every instance can read them one at a time.
  bool instance_names(std::vector<std::string> *out, std::string *error);

 private:
  Router() = default;
  const yfw_standin::Plugin *plugin_ = nullptr;
  // The pending commit confirmed (timeout_s < 0), given a new deadline, or cancelled (revert).
  Outcome settle_pending(const Actor &actor, const std::string &persist_id, int timeout_s, bool revert);
  std::unique_ptr<Database> db_;
  yfw_standin::Tree file_data_;  // a JSON or XML datastore, read whole
  // The rules as the database holds them, within a transaction: compiled
  // again only when their version (the change number that set them) moved.
  bool rules_now(std::shared_ptr<const Access> *out, std::string *error);
  bool permissions_in(const Actor &actor, Permissions *out, std::string *error);
  std::mutex rules_mutex_;
  std::shared_ptr<const Access> rules_;
  uint64_t rules_version_ = 0;
  bool rules_cached_ = false;
  std::map<std::string, Access::Subject> subjects_;  // by user, for rules_
  static constexpr size_t kSubjectsKept = 1024;
};

// The change feed read alone, on a database connection of its own: a
// watcher's, beside the router that serves requests in the same process.
class ChangeFeed {
 public:
  // Nothing, with a message, for a datastore that is no router database.
  // A router of this process may have it open.
  static std::unique_ptr<ChangeFeed> open(const std::string &db, std::string *error);
  ~ChangeFeed();
  ChangeFeed(const ChangeFeed &) = delete;
  ChangeFeed &operator=(const ChangeFeed &) = delete;
  // As Router::latest_change and Router::changes_after.
  bool latest(uint64_t *seq, std::string *error);
  bool after(uint64_t seq, Changes *out, std::string *error);

 private:
  ChangeFeed() = default;
  std::unique_ptr<Database> db_;
};

// The locks of running and of the candidate freed when the process pid
// holds them (the candidate's changes discarded with its lock): its holder
// has ended, and a new process given the same pid must not inherit them.
bool release_lock_of(const std::string &db, long pid, std::string *error);

// Router::revert_due on the router database db, for a reader of it that
// runs no router (the export of a database): a pending commit that is due
// is reverted first.
bool revert_due_of(const std::string &db, bool *reverted, std::string *error);

// Whether a file is a router database (by its header; it is checked whole when opened).
bool is_database(const std::string &file);

// What a refusal's user text, kept as the plug-in words it, leaves unsaid:
// the forms an accepted value takes.  "" when the text says it all.
std::string refusal_detail(const std::string &message);
// A new router database at db (which must not exist, and is made owner-only),
// empty or holding the native configuration of an RFC 7951 JSON or XML file.
bool init_database(const std::string &db, const std::string &from, std::string *error);
// How many of the last commits the journal of the router database db keeps
// (a setting of the database, kJournalKeep until set); set to n (1 to
// kJournalKeepMax), which prunes the older commits at once.
bool journal_keep(const std::string &db, uint64_t *n, std::string *error);
bool set_journal_keep(const std::string &db, uint64_t n, std::string *error);
// The native configuration of a datastore as a JSON or XML datastore file holds it.
bool export_datastore(const std::string &datastore, yfw_standin::Format format, std::string *text, std::string *error);

}  // namespace router
