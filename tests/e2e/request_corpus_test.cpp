// Every input kept in the request fuzz corpus, seeds and fault inputs alike,
// replayed through the normal build, under its sanitizers, against the
// sample store.  Inputs whose faults are mended on other branches wait in
// fuzz/corpus/request-pending/, which is not replayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "request_property.hpp"

namespace {

class RequestCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string err;
    ASSERT_TRUE(sysdb_standin::load_file(OCNI_SAMPLES "/store.txt", &err)) << err;
    plugin_ = yfw_standin::Plugin::load(OCNI_PLUGIN, OCNI_BINDINGS, &err);
    ASSERT_NE(plugin_, nullptr) << err;
    ASSERT_EQ(plugin_->init(), 0);
  }
  static void TearDownTestSuite() { plugin_.reset(); }
  static std::unique_ptr<yfw_standin::Plugin> plugin_;
};

std::unique_ptr<yfw_standin::Plugin> RequestCorpus::plugin_;

TEST_F(RequestCorpus, EveryKeptInputHolds) {
  ASSERT_NE(plugin_, nullptr);
  std::vector<std::filesystem::path> inputs;
  for (const auto &entry : std::filesystem::directory_iterator(OCNI_REQUEST_CORPUS))
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  for (const auto &path : inputs) {
    SCOPED_TRACE(path.filename().string());
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(request_property::violation(*plugin_, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), "");
  }
  EXPECT_GT(inputs.size(), 0u) << "no corpus in " << OCNI_REQUEST_CORPUS;
}

}  // namespace
