// The ocni-map tool as a user runs it: its exit statuses, what goes to
// standard output and what to standard error, for good, refused, malformed
// and unreadable input.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "standin/input_file.hpp"

// Runs the built ocni-map binary as a child process and checks its exit status and the text on its
// two streams. ocni_map() catches the streams in files, waits for the tool to end and reads them
// back. The Tool fixture makes awkward inputs once for the whole suite, such as a FIFO and an
// oversized file. Tests of commits create a database with datastore init and then run command
// after command on it, so the order of their steps decides the commit numbers they expect. The
// statuses expected are 0 for success, 1 for a refusal, 2 for bad input, 3 for an internal failure
// and 64 for wrong usage.
extern char **environ;

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// A failed spawn leaves the default status, and so does a tool killed by a signal; as no exit
// status is negative, neither can pass for an expected one.
struct Outcome {
  int status = -1;  // the exit status; -1 when the tool did not exit
  std::string out, err;
};

// A file that can't be opened gives an empty string, not an error.
std::string slurp(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Where the tool's streams are caught: files of this process's own, as test
// programs of other checkouts run side by side.
std::string streams() { return testing::TempDir() + "ocni-map-" + std::to_string(getpid()); }

// ocni-map with the arguments, its two streams caught apart; standard output
// goes to the file given, if one is.
Outcome ocni_map(const std::vector<std::string> &args, std::string out = "") {
  // Successive runs use the same names, so two runs must not overlap within this process; the
  // Outcome holds copies of the text and outlives the files' next use.
  const std::string err = streams() + ".err";
  if (out.empty()) out = streams() + ".out";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // With /dev/null as standard input, a tool that reads it sees the end at once instead of waiting
  // on a terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // O_TRUNC matters as the file is reused: a short output would otherwise keep the tail of a
  // longer one before it.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The strings in all own the bytes argv points to, so the vector is complete before the first
  // pointer is taken and stays untouched until the spawn. The first entry is the program's own
  // name, as argv[0].
  std::vector<std::string> all = {OCNI_MAP};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Outcome r;
  pid_t pid = 0;
  // posix_spawn() takes the path as it is, without a PATH search, and returns an error number
  // instead of setting errno.
  int spawned = posix_spawn(&pid, OCNI_MAP, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) return r;
  int ws = 0;
  // Waiting for the exit means both files are complete when they are read below. A tool that tried
  // to read the test's FIFO would hang here, as nothing writes to it.
  if (waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  // Reading /dev/full yields zero bytes without end, so slurp() would never return.
  r.out = out == "/dev/full" ? "" : slurp(out);
  r.err = slurp(err);
  return r;
}

// The macro has to be a string literal, as it is joined to the slash at compile time.
const std::string kInputs = OCNI_TOOL_INPUTS "/";
const std::string kSamples = OCNI_SAMPLES "/";

class Tool : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, when no fixture object exists yet, which is why the
  // paths are static.
  static void SetUpTestSuite() {
    dir_ = testing::TempDir() + "ocni-map-tool-" + std::to_string(getpid());
    mkdir(dir_.c_str(), 0700);
    fifo_ = dir_ + "/fifo";
    // mkfifo() fails on a name that exists, so a FIFO left by an earlier run with the same process
    // id is removed first.
    unlink(fifo_.c_str());
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    // A file one byte over the limit, sparse: its size is refused before anything is read.
    huge_ = dir_ + "/huge.txt";
    std::FILE *f = std::fopen(huge_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // ftruncate() sets the length without writing data, so a file above the limit costs next to no
    // disk space.
    ASSERT_EQ(ftruncate(fileno(f), static_cast<off_t>(standin::kMaxInputBytes) + 1), 0);
    std::fclose(f);
    no_rows_ = dir_ + "/bindings-without-rows.txt";
    // The temporary stream is closed at the end of this statement, so the comment and the blank
    // line are on disk before a tool opens the file.
    std::ofstream(no_rows_) << "# direction kind schema-node callback\n\n";
  }
  static void TearDownTestSuite() {
    unlink(fifo_.c_str());
    unlink(huge_.c_str());
    unlink(no_rows_.c_str());
    rmdir(dir_.c_str());
    // The caught streams lie next to dir_, not in it, so they are removed by name.
    for (const char *end : {".out", ".err"}) unlink((streams() + end).c_str());
  }
  static std::string dir_, fifo_, huge_, no_rows_;
};

std::string Tool::dir_, Tool::fifo_, Tool::huge_, Tool::no_rows_;

TEST_F(Tool, ExitStatusAndMessageForEachKindOfInput) {
  // A good request, for the rows whose fault lies in another argument: the error they expect must
  // come from the store, the bindings or the plug-in.
  const std::string red = kSamples + "requests/delete-red.json";
  struct Row {
    int line;
    std::vector<std::string> args;
    int status;
    std::string message;  // on standard error
  };
  // /proc/self/mem passes as a regular file but fails on the first read, so its row covers a read
  // error, where the directory, FIFO and device rows cover files refused by their kind.
  const Row rows[] = {
      // Malformed or unknown requests.
      {__LINE__, {"edit", kInputs + "xml-null-namespace.xml"}, 2, "No module with namespace \"\""},
      {__LINE__, {"edit", kInputs + "xml-repeated-operation.xml"}, 2, "attribute nc:operation twice"},
      {__LINE__, {"edit", kInputs + "xml-operation-by-two-prefixes.xml"}, 2, "more than one operation"},
      {__LINE__, {"edit", kInputs + "json-two-operations.json"}, 2, "more than one operation"},
      {__LINE__, {"edit", kInputs + "json-trailing-text.json"}, 2, "text after the JSON request (line 11)"},
      {__LINE__, {"edit", kInputs + "xml-nul-byte.xml"}, 2, "a NUL byte in the request (line 8)"},
      {__LINE__,
       {"edit", kInputs + "native-vrfs-delete.json"},
       2,
       "the plug-in serves no node of module Tarnwell-KELO-QEL-infra-rsi-cfg"},
      // Requests, stores and bindings that are no regular file, or too large, are never read.
      {__LINE__, {"edit", dir_}, 2, "cannot read " + dir_ + ": a directory"},
      {__LINE__, {"edit", fifo_}, 2, "cannot read " + fifo_ + ": a FIFO"},
      {__LINE__, {"edit", "/dev/zero"}, 2, "cannot read /dev/zero: a character device"},
      {__LINE__, {"edit", huge_}, 2, "larger than 64 MiB"},
      {__LINE__, {"edit", dir_ + "/absent.json"}, 2, "No such file or directory"},
      {__LINE__, {"edit", "--store", dir_, red}, 2, "cannot read " + dir_ + ": a directory"},
      {__LINE__, {"edit", "--store", "/proc/self/mem", red}, 2, "cannot read /proc/self/mem: Input/output error"},
      {__LINE__, {"edit", "--store", "/dev/zero", red}, 2, "a character device"},
      {__LINE__, {"edit", "--store", fifo_, red}, 2, "a FIFO"},
      {__LINE__, {"edit", "--store", huge_, red}, 2, "larger than 64 MiB"},
      {__LINE__, {"edit", "--bindings", dir_, red}, 2, "a directory"},
      {__LINE__, {"edit", "--bindings", no_rows_, red}, 2, "bindings-without-rows.txt: no bindings"},
      {__LINE__, {"plugin", "--store", fifo_}, 2, "a FIFO"},
      // A name is shown with its control characters escaped: the message stays one line.
      {__LINE__, {"edit", dir_ + "/a\nb\x01.json"}, 2, "ocni-map: cannot read " + dir_ + "/a\\nb\\x01.json: No such"},
      // Refused, internal, usage.
      {__LINE__,
       {"edit", kSamples + "requests/delete-default.json"},
       1,
       "refused: 0xaaf2f400 YMAP_ERR_INVALID_REQUEST\n"
       "message: Invalid request : default network-instance can not be deleted\n"
       "at: /network-instances/network-instance[name='DEFAULT']\n"},
      {__LINE__, {"edit", "--plugin", dir_ + "/absent.so", red}, 3, "cannot load the plug-in"},
      {__LINE__, {"edit"}, 64, "usage:"},
      {__LINE__, {"edit", "--format", "yaml", red}, 64, "usage:"},
      {__LINE__, {}, 64, "usage:"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    Outcome run = ocni_map(r.args);
    EXPECT_EQ(run.status, r.status);
    EXPECT_EQ(run.out, "") << "standard output carries only the native request";
    EXPECT_THAT(run.err, HasSubstr(r.message));
    // The usage text may have several lines, so it isn't counted. A refusal has three, for the
    // error, the message and the place; the others have one, which for the name with a newline in
    // it proves the escaping.
    if (r.status != 64) {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), r.status == 1 ? 3 : 1) << run.err;
    }
  }
}

// No --commit is given, so this is a mapping alone. StartsWith pins the opening brace as the first
// byte, so nothing can precede the JSON.
TEST_F(Tool, TheNativeRequestAloneGoesToStandardOutput) {
  Outcome run = ocni_map({"edit", kSamples + "requests/delete-red.json"});
  EXPECT_EQ(run.status, 0);
  // Deleting red takes its interfaces out of it, then deletes the VRF.
  EXPECT_THAT(run.out, StartsWith("{\n  \"Tarnwell-KELO-QEL-ifmgr-cfg:interface-configurations\""));
  EXPECT_THAT(run.out, HasSubstr("\"Tarnwell-KELO-QEL-infra-rsi-cfg:vrfs\""));
  EXPECT_EQ(run.err, "");
}

// Requests whose plain mapping once did nothing, or refused what should
// work: on the sample router each either maps to what it says or is
// refused, naming the node.
TEST_F(Tool, EditsDoWhatTheySayOrAreRefused) {
  struct Row {
    int line;
    std::string instance;  // the members of red's entry, or of another entry
    int status;
    std::vector<std::string> out;  // parts of the native request
    std::string err;               // a part of standard error
  };
  // Under "@" the operation applies to the object that holds it, here whichever container a row
  // puts it in.
  const std::string op = R"("@": {"ietf-netconf:operation": "delete"})";
  // Deleting the policies container clears both policies to empty strings and removes the route
  // targets, while deleting red's config deletes its VRF. The same delete on DEFAULT is refused,
  // as is a policy on an instance that enables no address family.
  const Row rows[] = {
      {__LINE__,
       R"("name": "red", "inter-instance-policies": {)" + op + "}",
       0,
       {"\"import-route-policy\": \"\"", "\"export-route-policy\": \"\"", "\"type\": \"four-byte-as\"",
        "\"ietf-netconf:operation\": \"remove\""},
       ""},
      {__LINE__,
       R"("name": "red", "config": {)" + op + "}",
       0,
       {"\"vrf-name\": \"red\"", "\"ietf-netconf:operation\": \"delete\"", "Gi0/0/0/1"},
       ""},
      {__LINE__,
       R"("name": "DEFAULT", "config": {)" + op + "}",
       1,
       {},
       "message: Invalid request : default network-instance can not be deleted\n"
       "at: /network-instances/network-instance[name='DEFAULT']/config\n"},
      {__LINE__,
       R"("name": "red", "inter-instance-policies": {"import-export-policy": {"config": {"import-route-target": ["9:9"], "@import-route-target": [{"ietf-netconf:operation": "create"}]}}})",
       0,
       {"\"as\": 9", "\"ietf-netconf:operation\": \"create\""},
       ""},
      {__LINE__,
       R"("name": "cyan", "config": {"name": "cyan"}, "inter-instance-policies": {"apply-policy": {"config": {"import-policy": ["P"]}}})",
       1,
       {},
       "message: Invalid request : import-policy has no address family to hold it: network-instance cyan enables "
       "none\nat: /network-instances/network-instance[name='cyan']/inter-instance-policies/apply-policy/config/"
       "import-policy[.='P']\n"},
  };
  const std::string request = dir_ + "/request.json";
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    // The row's members are wrapped into a full request with one instance; the temporary stream
    // closes the file before the tool runs.
    std::ofstream(request) << R"({"openconfig-network-instance:network-instances": {"network-instance": [{)"
                           << r.instance << "}]}}";
    Outcome run = ocni_map({"edit", request});
    EXPECT_EQ(run.status, r.status) << run.err;
    for (const std::string &part : r.out) EXPECT_THAT(run.out, HasSubstr(part));
    // An empty string is part of every string, so rows without an expected error don't check
    // standard error here.
    EXPECT_THAT(run.err, HasSubstr(r.err));
  }
  // The "create" of the route target is its own entry's, not its stored family's.
  std::ofstream(request) << R"({"openconfig-network-instance:network-instances": {"network-instance": [{)"
                         << rows[3].instance << "}]}}";
  // rows[3] is the route target's create, so this line depends on the order of the table. An
  // "@af-name" member would put an operation on the family's key.
  EXPECT_THAT(ocni_map({"edit", request}).out, Not(HasSubstr("\"@af-name\"")));
  unlink(request.c_str());
}

TEST_F(Tool, AReadOfOneLeafPrintsIt) {
  struct Row {
    int line;
    std::string xpath;
    std::string printed;  // the leaf, as the reply prints it
  };
  const std::string red = "/network-instances/network-instance[name='red']/";
  // The second path has slashes and a dot inside a quoted key, which must not be taken for path
  // separators. The subinterface is printed as a bare number, the type as a quoted identity with
  // its module.
  const Row rows[] = {
      {__LINE__, red + "config/type", "\"type\": \"openconfig-network-instance-types:L3VRF\""},
      {__LINE__, red + "interfaces/interface[id='Gi0/0/0/2.100']/config/subinterface", "\"subinterface\": 100"},
  };
  // Both commands are expected to print these configuration leaves alike; the two traces name the
  // row and the command that failed.
  for (const Row &r : rows)
    for (const char *command : {"get-config", "get"}) {
      SCOPED_TRACE(r.line);
      SCOPED_TRACE(command);
      Outcome run = ocni_map({command, r.xpath});
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_THAT(run.out, HasSubstr(r.printed));
    }
}

// /dev/full opens normally and fails on writing with "No space left on device". Short output can
// sit in a buffer until it is flushed, so the tool must look at the result of the flush too before
// it reports success.
TEST_F(Tool, ANativeRequestThatCannotBeWrittenIsNoSuccess) {
  Outcome run = ocni_map({"edit", kSamples + "requests/delete-red.json"}, "/dev/full");
  EXPECT_EQ(run.status, 3);
  EXPECT_THAT(run.err, HasSubstr("standard output cannot be written: No space left on device"));
}

// The request is well formed, hence status 1 and not 2. The expected text is a backslash followed
// by the letter r; a raw carriage return would let a terminal overwrite the start of the line.
TEST_F(Tool, ARefusedNameIsShownEscapedOnItsLine) {
  Outcome run = ocni_map({"edit", kInputs + "json-name-with-carriage-return.json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, HasSubstr("[name='a\\rb']"));
  EXPECT_THAT(run.err, Not(HasSubstr("\r")));
}

// Confirmed commits through the tool: pending prints the holder, cancel
// reverts now, confirm keeps the change, and a commit whose time is up is
// reverted by the next command that opens the database (the export too).
TEST_F(Tool, ConfirmedCommitsOfTheTool) {
  const std::string db = dir_ + "/confirmed.db";
  // The database goes together with its two companion files, so init starts from nothing; a
  // missing file is no error here.
  for (const char *end : {"", "-wal", "-shm"}) unlink((db + end).c_str());
  ASSERT_EQ(ocni_map({"datastore", "init", db, kSamples + "datastore.json"}).status, 0);
  // Exporting opens the database, so it also reverts a commit whose time is up; the last step of
  // this test relies on that.
  auto exported = [&] { return ocni_map({"datastore", "export", db}); };
  const std::string before = exported().out;
  const std::string blue = kSamples + "requests/create-blue.json";
  const passwd *pw = getpwuid(geteuid());
  // A user id without an account entry gives null, and the name is needed for the expected output
  // below.
  ASSERT_NE(pw, nullptr);

  // --confirmed without a number takes the tool's own period, which has to outlast the pending and
  // cancel commands that follow.
  Outcome c = ocni_map({"edit", "--commit", "--confirmed", "--datastore", db, blue});
  ASSERT_EQ(c.status, 0) << c.err;
  Outcome p = ocni_map({"pending", "--datastore", db});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_THAT(p.out,
              StartsWith("a confirmed commit of " + std::string(pw->pw_name) + " over ocni-map is pending until"));
  EXPECT_EQ(ocni_map({"cancel", "--datastore", db}).status, 0);
  // The same text as before the edit shows that cancel undid the change and not merely the pending
  // state.
  EXPECT_EQ(exported().out, before);

  ASSERT_EQ(ocni_map({"edit", "--commit", "--confirmed=600", "--datastore", db, blue}).status, 0);
  EXPECT_EQ(ocni_map({"confirm", "--datastore", db}).out, "confirmed\n");
  EXPECT_EQ(ocni_map({"pending", "--datastore", db}).out, "no confirmed commit is pending\n");
  const std::string confirmed = exported().out;
  // Guards the final comparison: if creating blue changed nothing, comparing with this export
  // would prove little.
  EXPECT_NE(confirmed, before);
  // A second confirm finds nothing pending. That is a refusal with status 1, not a silent success.
  Outcome none = ocni_map({"confirm", "--datastore", db});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "not confirmed: data-missing\nmessage: no confirmed commit is pending\n");

  ASSERT_EQ(
      ocni_map({"edit", "--commit", "--confirmed=0", "--datastore", db, kSamples + "requests/enable-green-ipv6.json"})
          .status,
      0);
  // With a period of 0 the commit has run out by the time this export opens the database. The
  // result equals the confirmed state with blue in it: the revert goes back to just before this
  // commit, not to the initial data.
  Outcome late = exported();
  EXPECT_THAT(late.err, HasSubstr("the pending confirmed commit was reverted: its time was up"));
  EXPECT_EQ(late.out, confirmed);
}

// The journal's commands on a router database: history lists each commit
// with its actor, diff shows one in OpenConfig and native terms, rollback
// makes the database export as it did before a commit, journaled and
// undoable; journal-keep prunes; what is not kept is refused.
TEST_F(Tool, HistoryDiffAndRollbackOfCommits) {
  const std::string db = dir_ + "/journal.db";
  for (const char *end : {"", "-wal", "-shm"}) unlink((db + end).c_str());
  ASSERT_EQ(ocni_map({"datastore", "init", db, kSamples + "datastore.json"}).status, 0);
  auto exported = [&] { return ocni_map({"datastore", "export", db}).out; };
  const std::string before = exported();
  // The order fixes the numbers used below: creating blue is commit 1 and enabling IPv6 on green
  // is commit 2.
  for (const char *request : {"create-blue.json", "enable-green-ipv6.json"}) {
    Outcome c = ocni_map({"edit", "--commit", "--datastore", db, kSamples + "requests/" + request});
    ASSERT_EQ(c.status, 0) << c.err;
  }
  const std::string after = exported();
  const passwd *pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  // Copied, because getpwuid() returns storage that a later call may overwrite.
  const std::string user = pw->pw_name;

  Outcome history = ocni_map({"history", "--datastore", db});
  EXPECT_EQ(history.status, 0) << history.err;
  // The groups capture the number, the kind and the count of changes. The time has to be UTC with
  // milliseconds, and session and peer are dashes for a commit made by the tool.
  const std::regex line("([0-9]+)\t[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z\t" + user +
                        "\tocni-map\t-\t-\t(commit|rollback of [0-9]+)\t([0-9]+)");
  // Shortens a matching line to number, kind and changes, so the first commit's line becomes "1
  // commit 2" whatever its time. The header and any line that doesn't match stay whole, so a wrong
  // format shows up in the failure message.
  auto lines = [&](const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      out.push_back(std::regex_match(l, m, line) ? m[1].str() + " " + m[2].str() + " " + m[3].str() : l);
    }
    return out;
  };
  EXPECT_THAT(lines(history.out), testing::ElementsAre("NUMBER\tTIME\tUSER\tFRONT-END\tSESSION\tPEER\tKIND\tCHANGES",
                                                       "1 commit 2", "2 commit 1"));

  Outcome diff = ocni_map({"diff", "--datastore", db, "2"});
  EXPECT_EQ(diff.status, 0) << diff.err;
  EXPECT_THAT(diff.out, StartsWith("commit 2 at "));
  // Commit 2 is one change in both views: a single merge in OpenConfig terms and a single added
  // native entry, in line with "2 commit 1" in the history.
  EXPECT_THAT(diff.out, HasSubstr(" by " + user +
                                  " over ocni-map: commit\nopenconfig:\n  merge "
                                  "/network-instances/network-instance[name='green']/config/"
                                  "enabled-address-families[.='IPV6']\nnative:\n  added   /vrfs/vrf[vrf-name='green']"
                                  "/afs/af[af-name='ipv6'][saf-name='unicast'][topology-name='default']\nbefore:\n"
                                  "  /vrfs/vrf[vrf-name='green']: {\"vrf-name\":\"green\""));

  // Going back to before commit 1 undoes commit 2 as well, so the new commit 3 has 2 + 1 = 3
  // changes and the export equals the initial one.
  Outcome rollback = ocni_map({"rollback", "--datastore", db, "1"});
  EXPECT_EQ(rollback.status, 0) << rollback.err;
  EXPECT_THAT(rollback.out, StartsWith("commit 3: the router as it was before commit 1\nremoved "));
  EXPECT_EQ(exported(), before);
  // Rolling back commit 3 restores the state commit 2 left, and is itself journaled as commit 4.
  Outcome undo = ocni_map({"rollback", "--datastore", db, "3"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(exported(), after);
  EXPECT_THAT(lines(ocni_map({"history", "--datastore", db}).out),
              testing::ElementsAre(testing::_, "1 commit 2", "2 commit 1", "3 rollback of 1 3", "4 rollback of 3 3"));

  // Refusals: the commit is named, nothing is written.
  ASSERT_EQ(ocni_map({"datastore", "set", db, "journal-keep", "2"}).status, 0);
  // Of the four commits the limit of 2 leaves 3 and 4, so the rows below find 1 and 2 gone while 5
  // was never made.
  EXPECT_EQ(ocni_map({"datastore", "get", db, "journal-keep"}).out, "2\n");
  // Status 1 is for a commit that can't be found, 2 for a file that is no router database, and 64
  // for an argument refused by its form or range. The limits are tried from just outside, with 0
  // and 1000001.
  struct Row {
    int line;
    std::vector<std::string> args;
    int status;
    std::string err;
  } rows[] = {
      {__LINE__,
       {"rollback", "--datastore", db, "2"},
       1,
       "not rolled back: data-missing\nmessage: commit 2 is no longer kept: the journal keeps commits 3 to 4\n"},
      {__LINE__,
       {"rollback", "--datastore", db, "5"},
       1,
       "message: commit 5 has not been made: the last commit is 4\n"},
      {__LINE__, {"diff", "--datastore", db, "1"}, 1, "the journal keeps no commit 1"},
      {__LINE__, {"diff", "--datastore", db, "x1"}, 64, "N: takes a number from 1 to 9223372036854775807, not \"x1\""},
      {__LINE__, {"rollback", "--datastore", db, "0"}, 64, "takes a number from 1 to"},
      {__LINE__, {"rollback", "--datastore", kSamples + "datastore.json", "1"}, 2, "is not a router database"},
      {__LINE__, {"datastore", "set", db, "journal-keep", "0"}, 64, "takes a number from 1 to 1000000, not \"0\""},
      {__LINE__, {"datastore", "set", db, "journal-keep", "1000001"}, 64, "takes a number from 1 to 1000000"},
      {__LINE__, {"datastore", "set", db, "keep", "3"}, 64, "keep not in {journal-keep}"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    Outcome run = ocni_map(r.args);
    EXPECT_EQ(run.status, r.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr(r.err));
  }
  EXPECT_EQ(exported(), after);
  // Commits 1 and 2 are pruned, and there is no commit 5: neither the refused rollbacks nor the
  // change of journal-keep added an entry.
  EXPECT_THAT(lines(ocni_map({"history", "--datastore", db}).out),
              testing::ElementsAre(testing::_, "3 rollback of 1 3", "4 rollback of 3 3"));
  for (const char *end : {"", "-wal", "-shm"}) unlink((db + end).c_str());
}

// The access-control rules through the tool: set from a file as the local
// account (journaled; a document that does not fit refused, nothing
// written), printed, and --as reading and committing as another user would.
TEST_F(Tool, RulesSetPrintedAndJudgedAsAnotherUser) {
  const std::string db = dir_ + "/nacm.db";
  for (const char *end : {"", "-wal", "-shm"}) unlink((db + end).c_str());
  ASSERT_EQ(ocni_map({"datastore", "init", db, kSamples + "datastore.json"}).status, 0);
  const std::string rules = dir_ + "/rules.json", bad = dir_ + "/bad-rules.json";
  // The write default is opened because NACM denies writes unless told otherwise; without it bob's
  // commit to green would fail too. The one rule denies members of ops, here bob, every operation
  // on red.
  std::ofstream(rules) << R"({"ietf-netconf-acm:nacm": {"write-default": "permit",
    "groups": {"group": [{"name": "ops", "user-name": ["bob"]}]},
    "rule-list": [{"name": "ops", "group": ["ops"], "rule": [{"name": "no-red", "module-name": "openconfig-network-instance",
      "path": "/openconfig-network-instance:network-instances/network-instance[name='red']",
      "access-operations": "*", "action": "deny"}]}]}})";
  // The value is no member of the type's enumeration, so the document parses as JSON but not as
  // the model.
  std::ofstream(bad) << R"({"ietf-netconf-acm:nacm": {"write-default": "sometimes"}})";

  // A new database has no rules, and get prints that as an empty object instead of failing.
  EXPECT_EQ(ocni_map({"nacm", "get", "--datastore", db}).out, "{}\n");
  Outcome refused = ocni_map({"nacm", "set", "--datastore", db, bad});
  EXPECT_EQ(refused.status, 2);
  EXPECT_THAT(refused.err, HasSubstr("do not fit ietf-netconf-acm"));
  EXPECT_THAT(refused.err, HasSubstr("sometimes"));
  EXPECT_EQ(ocni_map({"nacm", "get", "--datastore", db}).out, "{}\n");
  Outcome set = ocni_map({"nacm", "set", "--datastore", db, rules});
  ASSERT_EQ(set.status, 0) << set.err;
  // Number 1 shows that the refused document above used up no commit.
  EXPECT_EQ(set.out, "commit 1: the access-control rules set\n");
  EXPECT_THAT(ocni_map({"nacm", "get", "--datastore", db}).out, HasSubstr("\"no-red\""));
  EXPECT_THAT(ocni_map({"history", "--datastore", db}).out, HasSubstr("\tnacm\t1"));
  // An empty file lifts no rule: only {} removes them.
  const std::string empty = dir_ + "/empty-rules.json";
  // The file holds just a newline, so it has content by size but no document.
  std::ofstream(empty) << "\n";
  Outcome nothing = ocni_map({"nacm", "set", "--datastore", db, empty});
  EXPECT_EQ(nothing.status, 2);
  EXPECT_THAT(nothing.err, HasSubstr("the rules document is empty: {} removes every rule"));
  EXPECT_THAT(ocni_map({"nacm", "get", "--datastore", db}).out, HasSubstr("\"no-red\""));

  // The local account reads everything; bob reads no red; a user in no group reads by the defaults.
  EXPECT_THAT(ocni_map({"get-config", "--datastore", db}).out, HasSubstr("\"red\""));
  Outcome bob = ocni_map({"get-config", "--datastore", db, "--as", "bob"});
  // Reading with a deny rule is no failure: the denied instance is left out and the status stays
  // 0.
  EXPECT_EQ(bob.status, 0) << bob.err;
  EXPECT_THAT(bob.out, Not(HasSubstr("\"red\"")));
  EXPECT_THAT(bob.out, HasSubstr("\"green\""));
  // dave is in no group, so the rule for ops doesn't reach him and the read default, not set in
  // the document, lets him see red.
  EXPECT_THAT(ocni_map({"get", "--datastore", db, "--as", "dave"}).out, HasSubstr("\"red\""));

  // Bob's commits: one of red refused as his, one of green taken.
  const std::string before = ocni_map({"datastore", "export", db}).out;
  // The request itself is valid and maps without --as, so the refusal comes from bob's rule. The
  // message names the user, the operation and the node.
  Outcome red = ocni_map({"edit", "--commit", "--datastore", db, "--as", "bob", kSamples + "requests/delete-red.json"});
  EXPECT_EQ(red.status, 1);
  EXPECT_EQ(red.err,
            "not committed: access-denied\nmessage: access denied: user bob may not delete "
            "/network-instances/network-instance[name='red']\nat: /network-instances/network-instance[name='red']\n");
  EXPECT_EQ(ocni_map({"datastore", "export", db}).out, before);
  Outcome green =
      ocni_map({"edit", "--commit", "--datastore", db, "--as", "bob", kSamples + "requests/enable-green-ipv6.json"});
  EXPECT_EQ(green.status, 0) << green.err;
  // The journal names bob, not the local account that ran the tool.
  EXPECT_THAT(ocni_map({"history", "--datastore", db}).out, HasSubstr("\tbob\tocni-map\t"));
  // A dry run is judged alike; a mapping alone, which reads nothing of the router, takes no --as.
  EXPECT_EQ(
      ocni_map({"edit", "--dry-run", "--datastore", db, "--as", "bob", kSamples + "requests/delete-red.json"}).status,
      1);
  // Without --commit or --dry-run there is nothing to judge bob's access against, so the option is
  // refused as wrong usage instead of being ignored.
  Outcome plain = ocni_map({"edit", "--datastore", db, "--as", "bob", kSamples + "requests/delete-red.json"});
  EXPECT_EQ(plain.status, 64);
  EXPECT_EQ(plain.err, "ocni-map: --as takes --commit or --dry-run\n");
  // An empty user name is refused too, and doesn't fall back to the local account.
  EXPECT_EQ(ocni_map({"get-config", "--datastore", db, "--as", ""}).status, 64);
  for (const char *end : {"", "-wal", "-shm"}) unlink((db + end).c_str());
  unlink(rules.c_str());
  unlink(bad.c_str());
}

}  // namespace
