/*
 * Derives the tools' paths from the running binary's directory, or falls back to paths fixed at
 * build time.
 */
#include "install_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace ocni_paths {

namespace {

bool is_dir(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Paths paths_for(const std::string &exe) {
  const size_t slash = exe.rfind('/');
  if (slash != std::string::npos) {
    // Keeps the slash: "/opt/bin/tool" gives "/opt/bin/".
    const std::string bin = exe.substr(0, slash + 1);
    const std::string data = bin + OCNI_BIN_TO_DATA;
    // Only the yang directory is probed; the other installed paths are returned unchecked.
    if (is_dir(data + "/yang"))
      return {bin + OCNI_BIN_TO_LIB "/ocni/" OCNI_PLUGIN_NAME, data + "/bindings.txt", data + "/yang",
              data + "/deviations", data + "/samples/datastore.json"};
  }
  return {OCNI_BUILD_PLUGIN, OCNI_BUILD_BINDINGS, OCNI_BUILD_YANG_DIR, OCNI_BUILD_DEVIATIONS_DIR, OCNI_BUILD_DATASTORE};
}

const Paths &paths() {
  static const Paths found = [] {
    std::array<char, 4096> buf{};
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    // readlink does not report truncation, so a full 4095 bytes counts as cut; the empty string
    // has no slash and selects the build paths.
    return paths_for(n > 0 && static_cast<size_t>(n) < buf.size() - 1 ? std::string(buf.data(), n) : std::string());
  }();
  return found;
}

}  // namespace ocni_paths
