// Every input kept in the NETCONF client fuzz corpus, seeds and fault inputs
// alike, replayed through the normal build with the fuzzer's own property.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "netconf_client_property.hpp"

namespace {

TEST(NetconfClientCorpus, EveryKeptInputHolds) {
  std::vector<std::filesystem::path> inputs;
  for (const auto &entry : std::filesystem::directory_iterator(OCNI_NETCONF_CLIENT_CORPUS))
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  for (const auto &path : inputs) {
    SCOPED_TRACE(path.filename().string());
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(netconf_client_property::violation(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), "");
  }
  EXPECT_GT(inputs.size(), 0u) << "no corpus in " << OCNI_NETCONF_CLIENT_CORPUS;
}

}  // namespace
