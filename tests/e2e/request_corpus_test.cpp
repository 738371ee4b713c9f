// Every input kept in the request fuzz corpus, seeds and fault inputs alike,
// replayed through the normal build, under its sanitizers, against the
// sample store.  Inputs whose faults are mended on other branches wait in
// fuzz/corpus/request-pending/, which is not replayed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corpus_inputs.hpp"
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
  const std::vector<corpus::Input> inputs = corpus::inputs(OCNI_REQUEST_CORPUS);
  for (const corpus::Input &input : inputs) {
    SCOPED_TRACE(input.name);
    EXPECT_EQ(request_property::violation(*plugin_, corpus::data(input), input.bytes.size()), "");
  }
  EXPECT_GT(inputs.size(), 0u) << "no corpus in " << OCNI_REQUEST_CORPUS;
}

}  // namespace
