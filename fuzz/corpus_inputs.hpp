// The inputs kept in a fuzz corpus directory, in the order of their names,
// for the tests that replay them with the fuzzer's own property.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace corpus {

struct Input {
  std::string name;   // the file's name, for the test's trace
  std::string bytes;  // the file whole
};

inline std::vector<Input> inputs(const std::filesystem::path &dir) {
  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<Input> out;
  for (const auto &file : files) {
    std::ifstream in(file, std::ios::binary);
    out.push_back({file.filename().string(),
                   std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
  }
  return out;
}

inline const uint8_t *data(const Input &input) { return reinterpret_cast<const uint8_t *>(input.bytes.data()); }

}  // namespace corpus
