// Where a tool finds its files: from its own place when it runs installed, the trees' own otherwise.
#include "install_paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Owns a fresh temporary directory for one test; the destructor removes the whole tree, also when
// an expectation has failed.
struct Scratch {
  fs::path dir;
  Scratch() {
    // mkdtemp overwrites the six X's in place, so the template has to be a writable string, not a
    // temporary path.
    std::string tmpl = (fs::temp_directory_path() / "ocni-paths-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
  }
  ~Scratch() { fs::remove_all(dir); }
};

TEST(InstallPaths, InstalledLayoutFromTheBinarysPlaceElseTheTrees) {
  Scratch s;
  const std::string prefix = s.dir.string();
  fs::create_directories(s.dir / "bin");
  // This directory alone marks the layout as installed: the deviations, bindings, datastore and
  // plug-in expected below are never created here.
  fs::create_directories(s.dir / "share/ocni/yang");
  fs::create_directories(s.dir / "bare/bin");
  // An empty binary path gives the build tree's paths, the baseline for the fallback cases.
  const ocni_paths::Paths built = ocni_paths::paths_for("");
  EXPECT_EQ(ocni_paths::paths().yang, built.yang) << "the test runs from the build tree";
  EXPECT_TRUE(fs::is_directory(built.yang)) << built.yang;
  EXPECT_TRUE(fs::exists(built.plugin)) << built.plugin;

  const ocni_paths::Paths in = ocni_paths::paths_for(prefix + "/bin/ocni-map");
  const struct {
    int line;
    // got passes through weakly_canonical where the layout is installed, since that folds any ".."
    // and accepts a path whose last parts don't exist.
    std::string got, want;
  } cases[] = {
      {__LINE__, fs::weakly_canonical(in.yang).string(), prefix + "/share/ocni/yang"},
      {__LINE__, fs::weakly_canonical(in.deviations).string(), prefix + "/share/ocni/deviations"},
      {__LINE__, fs::weakly_canonical(in.bindings).string(), prefix + "/share/ocni/bindings.txt"},
      {__LINE__, fs::weakly_canonical(in.datastore).string(), prefix + "/share/ocni/samples/datastore.json"},
      {__LINE__, fs::weakly_canonical(in.plugin).string(),
       prefix + "/lib/ocni/" + fs::path(built.plugin).filename().string()},
      // Without the data directory beside it, a binary is the build tree's.
      {__LINE__, ocni_paths::paths_for(prefix + "/bare/bin/ocni-map").yang, built.yang},
      {__LINE__, ocni_paths::paths_for("ocni-map").plugin, built.plugin},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
