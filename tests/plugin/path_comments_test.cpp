// The path comment above every exported callback names exactly the schema
// nodes that the bindings table gives it, so a reader who finds a node in
// the table finds its callback by that comment, and the other way round.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Paths = std::set<std::string>;

// Callback -> schema nodes, from the table's rows that name a callback.
std::map<std::string, Paths> table_rows(const std::string &file) {
  std::ifstream in(file);
  std::map<std::string, Paths> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string direction, kind, path, callback;
    if (!(words >> direction >> kind >> path >> callback) || direction[0] == '#') continue;
    if (kind == "none" || kind == "through") continue;
    rows[callback].insert(path);
  }
  return rows;
}

// Callback -> the paths of the comment lines right above its definition
// ("// /a/b"), for every exported function of the sources.
std::map<std::string, Paths> commented_callbacks(const std::string &dir) {
  static const std::regex kExport(R"(^OCNI_EXPORT .*?\b(\w+)\()");
  static const std::regex kPathComment(R"(^// (/\S+)$)");
  std::map<std::string, Paths> found;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path());
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // A declaration may wrap: the name is on the line of OCNI_EXPORT or the next.
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind("OCNI_EXPORT ", 0) != 0) continue;
      std::string head = lines[i] + (i + 1 < lines.size() ? " " + lines[i + 1] : "");
      std::smatch m;
      if (!std::regex_search(head, m, kExport)) continue;
      Paths &paths = found[m[1]];
      for (size_t j = i; j > 0 && std::regex_match(lines[j - 1], m, kPathComment); --j) paths.insert(m[1]);
    }
  }
  return found;
}

std::string joined(const Paths &paths) {
  std::string s;
  for (const std::string &p : paths) s += "\n  " + p;
  return s.empty() ? " (none)" : s;
}

TEST(PathCommentsTest, EveryBoundCallbackCommentsExactlyItsRows) {
  const auto rows = table_rows(OCNI_BINDINGS);
  const auto sources = commented_callbacks(OCNI_PLUGIN_SRC);
  ASSERT_FALSE(rows.empty());
  for (const auto &[callback, paths] : rows) {
    SCOPED_TRACE(callback);
    auto it = sources.find(callback);
    ASSERT_NE(it, sources.end()) << "no exported definition in the sources";
    EXPECT_EQ(it->second, paths) << "comment:" << joined(it->second) << "\ntable:" << joined(paths);
  }
}

// A path comment above a function that the table does not bind would send a
// reader to code that never runs for that node.
TEST(PathCommentsTest, NoUnboundFunctionCarriesAPathComment) {
  const auto rows = table_rows(OCNI_BINDINGS);
  for (const auto &[function, paths] : commented_callbacks(OCNI_PLUGIN_SRC)) {
    if (rows.count(function)) continue;
    EXPECT_TRUE(paths.empty()) << function << " comments" << joined(paths);
  }
}

}  // namespace
