// The router database as ocni-map uses it, under what befalls a file on a
// real machine: a process killed mid-commit, writers and readers side by
// side, files that are not ours, locks held too long, read-only files and
// directories, a full disk.  Every case checks what the database holds
// afterwards, and that the next commit works.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "standin/formats.hpp"
#include "standin/yfw_standin.hpp"

extern char **environ;

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kSamples = OCNI_SAMPLES "/";

std::string slurp(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const std::string &file, const std::string &text) { std::ofstream(file, std::ios::binary) << text; }

bool exists(const std::string &file) { return access(file.c_str(), F_OK) == 0; }

// Whether a file holds these bytes, without printing either when it does not.
bool holds(const std::string &file, const std::string &bytes) { return slurp(file) == bytes; }

// How a child runs: the largest file it may write (a full disk), and as
// whom (the owner of the files, when the test runs as root).
struct Limits {
  rlim_t file_size = RLIM_INFINITY;
  uid_t uid = 0;
  gid_t gid = 0;
};

struct Result {
  int status = -1;  // the exit status; -1 when the tool did not exit
  int signal = 0;   // the signal that ended it
  std::string out, err;
  double seconds = 0;
};

// One ocni-map process, its streams caught in files of their own.
class Child {
 public:
  Child(const std::vector<std::string> &args, const std::string &stem, const Limits &limits = {})
      : out_(stem + ".out"), err_(stem + ".err"), start_(Clock::now()) {
    std::vector<std::string> all = {OCNI_MAP};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ != 0) return;
    // Only what is safe after a fork, up to the exec.
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    if (limits.file_size != RLIM_INFINITY) {
      // A full disk fails the write (ENOSPC) and sends no signal: the
      // file-size limit stands for it with its signal ignored.
      struct rlimit r = {limits.file_size, limits.file_size};
      struct sigaction ignore = {};
      ignore.sa_handler = SIG_IGN;
      if (setrlimit(RLIMIT_FSIZE, &r) != 0 || sigaction(SIGXFSZ, &ignore, nullptr) != 0) _exit(126);
    }
    if (limits.uid != 0 && (setgroups(0, nullptr) != 0 || setgid(limits.gid) != 0 || setuid(limits.uid) != 0))
      _exit(126);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  Child(Child &&o) noexcept : pid_(o.pid_), out_(o.out_), err_(o.err_), start_(o.start_) { o.pid_ = -1; }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  void kill_now() const { kill(pid_, SIGKILL); }
  Result wait() { return finish(waitpid(pid_, &status_, 0) == pid_); }
  // Whether the child has ended, without waiting; its result in *r if so.
  bool ended(Result *r) {
    if (waitpid(pid_, &status_, WNOHANG) != pid_) return false;
    *r = finish(true);
    return true;
  }

 private:
  Result finish(bool reaped) {
    Result r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    if (reaped && WIFEXITED(status_)) r.status = WEXITSTATUS(status_);
    if (reaped && WIFSIGNALED(status_)) r.signal = WTERMSIG(status_);
    pid_ = -1;
    r.out = slurp(out_);
    r.err = slurp(err_);
    return r;
  }
  pid_t pid_ = -1;
  int status_ = 0;
  std::string out_, err_;
  Clock::time_point start_;
};

// The import route targets 65001:N of VRF red in a native export, by address family.
std::map<std::string, std::set<int>> red_targets(const std::string &exported) {
  using yfw_standin::Tree;
  std::string err;
  Tree data = yfw_standin::parse_datastore(exported, yfw_standin::Format::json, &err);
  EXPECT_TRUE(data) << err;
  auto children = [](const yfw_datatree *n, const char *name) {
    std::vector<const yfw_datatree *> out;
    for (uint32_t i = 0; n && i < n->child_count; ++i)
      if (std::string(n->children[i]->name) == name) out.push_back(n->children[i]);
    return out;
  };
  auto one = [&](const yfw_datatree *n, const char *name) -> const yfw_datatree * {
    auto c = children(n, name);
    return c.empty() ? nullptr : c[0];
  };
  auto value = [&](const yfw_datatree *n, const char *name) {
    const yfw_datatree *c = one(n, name);
    return c && c->value ? std::string(c->value) : std::string();
  };
  std::map<std::string, std::set<int>> out;
  for (const yfw_datatree *vrf : children(one(data.get(), "vrfs"), "vrf")) {
    if (value(vrf, "vrf-name") != "red") continue;
    for (const yfw_datatree *af : children(one(vrf, "afs"), "af")) {
      std::set<int> &got = out[value(af, "af-name")];
      const yfw_datatree *rts = one(one(one(af, "bgp"), "import-route-targets"), "route-targets");
      for (const yfw_datatree *rt : children(rts, "route-target"))
        for (const yfw_datatree *as : children(rt, "as-or-four-byte-as"))
          if (value(as, "as") == "65001") got.insert(std::stoi(value(as, "as-index")));
    }
  }
  return out;
}

// The route targets 65001:N of an OpenConfig read.
std::set<int> targets_read(const std::string &reply) {
  static const std::regex rt("\"65001:([0-9]+)\"");
  std::set<int> out;
  for (auto m = std::sregex_iterator(reply.begin(), reply.end(), rt); m != std::sregex_iterator(); ++m)
    out.insert(std::stoi((*m)[1]));
  return out;
}

// A statement run on a connection of the test's own, standing for another program.
void sql(sqlite3 *db, const char *statement) {
  char *err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << ": " << statement;
}

struct CloseDb {
  void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
Db connect(const std::string &file) {
  sqlite3 *raw = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
  return Db(raw);
}

// A directory of its own per test, with a router database made from the sample router.
class RouterDb : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/ocni-router-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // an unprivileged child reaches what is in it
    db_ = dir_ + "/router.db";
    Result r = run({"datastore", "init", db_, kSamples + "datastore.json"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir_, ec))
      if (e.is_directory()) chmod(e.path().c_str(), 0700);
    std::filesystem::remove_all(dir_, ec);
  }

  std::string stem() { return dir_ + "/run" + std::to_string(++runs_); }
  Result run(const std::vector<std::string> &args, const Limits &limits = {}) {
    return Child(args, stem(), limits).wait();
  }
  // A request adding the import route target 65001:n to VRF red.
  std::string add_target(int n, const std::string &dir = "") {
    const std::string file = (dir.empty() ? dir_ : dir) + "/rt" + std::to_string(n) + ".json";
    spit(file, R"({"openconfig-network-instance:network-instances": {"network-instance": [{"name": "red",
      "inter-instance-policies": {"import-export-policy": {"config": {"import-route-target": ["65001:)" +
                   std::to_string(n) + R"("]}}}}]}})");
    return file;
  }
  // Import route targets 65002:1 to 65002:count on red: a commit of many pages.
  std::string add_targets(int count) {
    const std::string file = dir_ + "/many.json";
    std::string list;
    for (int i = 1; i <= count; ++i) list += (i > 1 ? ", \"65002:" : "\"65002:") + std::to_string(i) + "\"";
    spit(file, R"({"openconfig-network-instance:network-instances": {"network-instance": [{"name": "red",
      "inter-instance-policies": {"import-export-policy": {"config": {"import-route-target": [)" +
                   list + R"(]}}}}]}})");
    return file;
  }
  std::vector<std::string> commit(const std::string &request, const std::string &db = "") {
    return {"edit", "--commit", "--datastore", db.empty() ? db_ : db, request};
  }
  std::string exported(const std::string &db = "") {
    Result r = run({"datastore", "export", db.empty() ? db_ : db});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  std::string integrity() {
    Db db = connect(db_);
    std::string verdict;
    sqlite3_exec(
        db.get(), "PRAGMA integrity_check",
        [](void *v, int, char **values, char **) {
          *static_cast<std::string *>(v) += values[0] ? values[0] : "";
          return 0;
        },
        &verdict, nullptr);
    return verdict;
  }

  std::string dir_, db_;
  int runs_ = 0;
};

// Commits killed at random moments: each is in the database wholly (in
// every address family) or not at all, each acknowledged one is there, and
// the database opens, exports and takes the next commit.
TEST_F(RouterDb, CommitsKilledAtRandomMomentsAreWholeOrAbsent) {
  // How long a whole commit takes here, so that the kills fall across it.
  Result first = run(commit(add_target(1000)));
  ASSERT_EQ(first.status, 0) << first.err;
  const double span = first.seconds;
  std::mt19937 random(19);
  std::uniform_real_distribution<double> moment(0.2 * span, 1.1 * span);

  std::set<int> acknowledged = {1000}, killed;
  int wal_left = 0;
  for (int n = 1; n <= 45; ++n) {
    Child c(commit(add_target(n)), stem());
    std::this_thread::sleep_for(std::chrono::duration<double>(moment(random)));
    c.kill_now();  // no effect on one that has ended: it is not yet reaped
    Result r = c.wait();
    if (r.signal == SIGKILL) {
      killed.insert(n);
      if (exists(db_ + "-wal")) ++wal_left;
    } else {
      ASSERT_EQ(r.status, 0) << "commit " << n << " after a killed one: " << r.err;
      acknowledged.insert(n);
    }
  }
  ASSERT_FALSE(killed.empty()) << "no commit was killed: the kills came too late";

  std::map<std::string, std::set<int>> held = red_targets(exported());
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held["ipv4"], held["ipv6"]) << "a commit in one address family only";
  for (int n : acknowledged) EXPECT_TRUE(held["ipv4"].count(n)) << "acknowledged commit " << n << " lost";
  for (int n : held["ipv4"]) EXPECT_TRUE(acknowledged.count(n) || killed.count(n)) << n;
  EXPECT_EQ(integrity(), "ok");

  Result next = run(commit(add_target(2000)));
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(red_targets(exported())["ipv6"].count(2000));
  size_t landed = 0;
  for (int n : killed) landed += held["ipv4"].count(n);
  std::printf("%zu commits killed (%d leaving a -wal file), %zu of them committed; %zu acknowledged\n", killed.size(),
              wal_left, landed, acknowledged.size());
}

// Commits killed at random moments leave the journal matching what landed:
// a journal row for each commit the change feed has and for no other, each
// naming the route target its commit added and holding red's entry as it
// was; a rollback after it all gives the database as it was made.
TEST_F(RouterDb, KilledCommitsLeaveTheJournalMatchingWhatLanded) {
  const std::string made = exported();
  Result first = run(commit(add_target(1000)));
  ASSERT_EQ(first.status, 0) << first.err;
  const double span = first.seconds;
  std::mt19937 random(23);
  std::uniform_real_distribution<double> moment(0.2 * span, 1.1 * span);
  int killed = 0;
  for (int n = 1; n <= 24; ++n) {
    Child c(commit(add_target(n)), stem());
    std::this_thread::sleep_for(std::chrono::duration<double>(moment(random)));
    c.kill_now();
    Result r = c.wait();
    killed += r.signal == SIGKILL;
    if (r.signal != SIGKILL) {
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  ASSERT_GT(killed, 0) << "no commit was killed: the kills came too late";

  const std::set<int> held = red_targets(exported())["ipv4"];
  Db db = connect(db_);
  auto numbers = [&](const char *query) {
    std::vector<std::pair<long long, std::string>> out;
    sqlite3_exec(
        db.get(), query,
        [](void *v, int, char **values, char **) {
          static_cast<decltype(out) *>(v)->emplace_back(std::stoll(values[0]), values[1] ? values[1] : "");
          return 0;
        },
        &out, nullptr);
    return out;
  };
  std::set<long long> changes, journaled;
  for (const auto &[seq, ignored] : numbers("SELECT DISTINCT seq, '' FROM change")) changes.insert(seq);
  std::set<int> targets;
  static const std::regex rt("65001:([0-9]+)");
  for (const auto &[seq, paths] : numbers("SELECT seq, paths FROM journal")) {
    journaled.insert(seq);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(paths, m, rt)) << paths;
    targets.insert(std::stoi(m[1]));
  }
  EXPECT_EQ(journaled, changes);
  EXPECT_EQ(targets, held);
  EXPECT_EQ(journaled.size(), held.size());
  for (const auto &[seq, entry] : numbers("SELECT seq, group_concat(path) FROM journal_before GROUP BY seq"))
    EXPECT_EQ(entry, "/vrfs/vrf[vrf-name='red']") << "commit " << seq;
  db.reset();
  EXPECT_EQ(integrity(), "ok");

  Result back = run({"rollback", "--datastore", db_, "1"});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(exported(), made);
  std::printf("%d of 24 commits killed, %zu landed and journaled\n", killed, journaled.size());
}

// Writers side by side wait for each other's lock, and none is lost;
// readers meanwhile are not held up and see one state at a time, never
// going back.
TEST_F(RouterDb, WritersSideBySideAndReadersMeanwhile) {
  constexpr int kWriters = 4, kCommits = 10, kReaders = 2;
  struct Slot {
    std::vector<Child> running;  // at most one
    int done = 0;
    std::set<int> seen;  // what the reader read last
  };
  std::vector<Slot> writers(kWriters), readers(kReaders);
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kCommits; ++i) add_target(w * 100 + i);
  const std::string red = "/network-instances/network-instance[name='red']/inter-instance-policies";

  auto start_writer = [&](int w) {
    writers[w].running.emplace_back(commit(dir_ + "/rt" + std::to_string(w * 100 + writers[w].done) + ".json"), stem());
  };
  // The readers take turns: an OpenConfig read of red, and a native export.
  auto start_reader = [&](int r) {
    std::vector<std::string> args = readers[r].done % 2
                                        ? std::vector<std::string>{"datastore", "export", db_}
                                        : std::vector<std::string>{"get-config", "--datastore", db_, red};
    readers[r].running.emplace_back(args, stem());
  };
  for (int w = 0; w < kWriters; ++w) start_writer(w);
  for (int r = 0; r < kReaders; ++r) start_reader(r);
  int writing = kWriters;
  double slowest_read = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  auto reading = [&] {
    return std::any_of(readers.begin(), readers.end(), [](const Slot &s) { return !s.running.empty(); });
  };
  while ((writing > 0 || reading()) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (int w = 0; w < kWriters; ++w) {
      Result res;
      if (writers[w].running.empty() || !writers[w].running[0].ended(&res)) continue;
      writers[w].running.clear();
      EXPECT_EQ(res.status, 0) << "writer " << w << ": " << res.err;
      if (++writers[w].done < kCommits)
        start_writer(w);
      else
        --writing;
    }
    for (int r = 0; r < kReaders; ++r) {
      Result res;
      if (readers[r].running.empty() || !readers[r].running[0].ended(&res)) continue;
      readers[r].running.clear();
      ASSERT_EQ(res.status, 0) << "reader " << r << ": " << res.err;
      slowest_read = std::max(slowest_read, res.seconds);
      std::set<int> now;
      if (readers[r].done % 2) {
        std::map<std::string, std::set<int>> held = red_targets(res.out);
        EXPECT_EQ(held["ipv4"], held["ipv6"]) << "a read between a commit's address families";
        now = held["ipv4"];
      } else {
        now = targets_read(res.out);
      }
      EXPECT_TRUE(std::includes(now.begin(), now.end(), readers[r].seen.begin(), readers[r].seen.end()))
          << "reader " << r << " went back to an earlier state";
      readers[r].seen = now;
      ++readers[r].done;
      if (writing > 0) start_reader(r);
    }
  }
  ASSERT_EQ(writing, 0) << "the writers did not finish";
  // No read waits for the writers' lock, which each holds for the length of one commit.
  EXPECT_LT(slowest_read, 5.0);
  EXPECT_GE(readers[0].done, 2) << "the readers did not run beside the writers";

  std::map<std::string, std::set<int>> held = red_targets(exported());
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kCommits; ++i)
      for (const char *af : {"ipv4", "ipv6"}) EXPECT_TRUE(held[af].count(w * 100 + i)) << w * 100 + i << " " << af;
}

// Files that are not a router database we read: refused as bad input
// (exit 2) by every command, each left byte for byte as it was.
TEST_F(RouterDb, FilesNotOursAreRefusedAndLeftAlone) {
  const std::string ours = slurp(db_);
  struct Case {
    const char *name;
    std::function<void(const std::string &)> make;
    const char *says;
  };
  const std::vector<Case> cases = {
      // Neither a database nor a datastore file of native configuration.
      {"text", [](const std::string &f) { spit(f, "router red\n"); }, "expected a JSON value"},
      {"truncated", [&](const std::string &f) { spit(f, ours.substr(0, ours.size() / 2)); }, "malformed"},
      {"header only", [&](const std::string &f) { spit(f, ours.substr(0, 100)); }, "malformed"},
      {"another program's",
       [](const std::string &f) {
         Db db = connect(f);
         sql(db.get(), "CREATE TABLE entry (path TEXT PRIMARY KEY); INSERT INTO entry VALUES ('x')");
       },
       "another program"},
      {"another program's, its commits in the -wal file",
       [](const std::string &f) {
         Db db = connect(f);
         sql(db.get(), "PRAGMA journal_mode = WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1)");
         // Copied while the writer is open: a closing writer would fold its -wal into the file.
         spit(f + ".copy", slurp(f));
         spit(f + ".copy-wal", slurp(f + "-wal"));
         db.reset();
         std::filesystem::rename(f + ".copy", f);
         std::filesystem::rename(f + ".copy-wal", f + "-wal");
       },
       "another program"},
      {"a newer layout",
       [&](const std::string &f) {
         spit(f, ours);
         Db db = connect(f);
         sql(db.get(), "PRAGMA user_version = 2");
       },
       "layout version 2; this program reads version 1"},
  };
  int i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_ + "/case" + std::to_string(++i) + ".db";
    c.make(file);
    const std::string bytes = slurp(file), wal = exists(file + "-wal") ? slurp(file + "-wal") : "";
    for (const std::vector<std::string> &args :
         {commit(add_target(1), file), {"get-config", "--datastore", file}, {"datastore", "export", file}}) {
      Result r = run(args);
      EXPECT_EQ(r.status, 2) << args[0];
      EXPECT_THAT(r.err, HasSubstr(c.says)) << args[0];
      EXPECT_THAT(r.err, HasSubstr(file)) << args[0];
    }
    // Nor is a database made over it.
    Result init = run({"datastore", "init", file});
    EXPECT_EQ(init.status, 2);
    EXPECT_THAT(init.err, HasSubstr("File exists"));
    EXPECT_TRUE(holds(file, bytes));
    if (!wal.empty()) {
      EXPECT_TRUE(holds(file + "-wal", wal));
    }
  }
  Result init = run({"datastore", "init", db_});
  EXPECT_EQ(init.status, 2);
  EXPECT_TRUE(holds(db_, ours));
}

// A writer that holds the lock past the timeout: the commit is not taken
// (exit 1) and changes nothing, readers go on, and once the lock is let go
// the commit is.
TEST_F(RouterDb, LockHeldPastTheTimeout) {
  const std::string request = add_target(1), before = exported();
  struct Holder {
    const char *name, *take;
    bool reads;  // whether readers go on meanwhile
  };
  for (const Holder &h : {Holder{"a writer", "BEGIN IMMEDIATE", true},
                          Holder{"an exclusive owner", "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE", false}}) {
    SCOPED_TRACE(h.name);
    // Read before the lock is taken: a file closed in this process would let
    // go of the locks this process holds on it.
    const std::string bytes = slurp(db_);
    Db other = connect(db_);
    sql(other.get(), h.take);
    sql(other.get(), "SELECT count(*) FROM entry");  // an exclusive owner takes its lock at the first read
    std::vector<std::string> args = commit(request);
    args.insert(args.begin() + 2, {"--lock-timeout", "200"});
    Result r = run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("not committed"));
    EXPECT_THAT(r.err, HasSubstr("locked (by another process, for longer than the lock timeout of 200 ms)"));
    EXPECT_GE(r.seconds, 0.2);
    Result read = run({"get-config", "--lock-timeout", "200", "--datastore", db_});
    EXPECT_EQ(read.status, h.reads ? 0 : 1) << read.err;
    sql(other.get(), "ROLLBACK");
    other.reset();
    EXPECT_TRUE(holds(db_, bytes));
  }
  EXPECT_EQ(exported(), before);
  Result r = run(commit(request));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(red_targets(exported())["ipv4"].count(1));
}

// A full disk: the commit fails with a message (exit 1) wherever the write
// fails, the database holds what it held, and the next commit works.  A
// database made on it is not left half made.
TEST_F(RouterDb, FullDisk) {
  const std::string before = exported();
  // Beyond the database file the writes go to its -shm (32 KiB) and -wal
  // files: a commit of many pages fails in the -wal file, at its write or
  // at the commit.
  const std::string many = add_targets(120);
  for (rlim_t limit : {rlim_t{8192}, rlim_t{36000}, rlim_t{48000}}) {
    SCOPED_TRACE(limit);
    Limits full;
    full.file_size = limit;
    Result r = run(commit(limit == 8192 ? add_target(1) : many), full);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("not committed"));
    EXPECT_THAT(r.err, testing::AnyOf(HasSubstr("File too large"), HasSubstr("full")));
    EXPECT_EQ(exported(), before);
  }
  Result r = run(commit(add_target(1)));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(red_targets(exported())["ipv6"].count(1));
  EXPECT_EQ(integrity(), "ok");

  Limits full;
  full.file_size = 20000;
  const std::string made = dir_ + "/new.db";
  Result init = run({"datastore", "init", made, kSamples + "datastore.json"}, full);
  EXPECT_EQ(init.status, 2);
  EXPECT_THAT(init.err, HasSubstr("cannot"));
  for (const char *end : {"", "-wal", "-shm"}) EXPECT_FALSE(exists(made + end)) << end;
}

// A database the user may read and not write: the file read-only, or its
// directory (where a commit makes the -wal file).  Reads work; a commit
// says why it is not taken (exit 1) and changes nothing.
TEST_F(RouterDb, ReadOnlyFileAndDirectory) {
  // Root writes whatever the permissions say: the tool then runs as nobody.
  Limits user;
  if (geteuid() == 0) {
    const passwd *nobody = getpwnam("nobody");
    user.uid = nobody ? nobody->pw_uid : 65534;
    user.gid = nobody ? nobody->pw_gid : 65534;
  }
  struct Case {
    const char *name;
    mode_t file_mode, dir_mode;
    const char *says;
  };
  for (const Case &c : {Case{"read-only file", 0400, 0700, "router.db is read-only"},
                        Case{"read-only directory", 0600, 0500, "in a directory that takes no new files"}}) {
    SCOPED_TRACE(c.name);
    const std::string dir = dir_ + "/" + (c.file_mode == 0400 ? "file" : "dir"), db = dir + "/router.db";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::filesystem::copy_file(db_, db);
    const std::string request = add_target(1, dir), bytes = slurp(db);
    for (const std::string &f : {dir, db, request})
      ASSERT_EQ(chown(f.c_str(), user.uid ? user.uid : geteuid(), user.uid ? user.gid : getegid()), 0);
    ASSERT_EQ(chmod(db.c_str(), c.file_mode), 0);
    ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0);

    Result read =
        run({"get-config", "--datastore", db, "/network-instances/network-instance[name='red']/config"}, user);
    if (user.uid != 0 && (read.status == 126 || read.status == 127))
      GTEST_SKIP() << "the tool cannot run as user " << user.uid << " here";
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_THAT(read.out, HasSubstr("\"name\": \"red\""));
    Result all = run({"datastore", "export", db}, user);
    EXPECT_EQ(all.status, 0) << all.err;
    Result r = run(commit(request, db), user);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("not committed"));
    EXPECT_THAT(r.err, HasSubstr(c.says));
    EXPECT_TRUE(holds(db, bytes));
  }
}

}  // namespace
