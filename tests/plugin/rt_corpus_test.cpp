// Every input kept in the route-target fuzz corpus, seeds and crash inputs
// alike, replayed through the normal build, under its sanitizers.
#include <gtest/gtest.h>

#include <string>

#include "corpus_inputs.hpp"
#include "harness.hpp"
#include "rt_extract_property.hpp"

namespace {

class RtCorpus : public harness::PluginTest {};

TEST_F(RtCorpus, EveryKeptInputHolds) {
  const std::vector<corpus::Input> inputs = corpus::inputs(OCNI_RT_CORPUS);
  for (const corpus::Input &input : inputs) {
    SCOPED_TRACE(input.name);
    EXPECT_TRUE(rt_property::holds(ctx(), corpus::data(input), input.bytes.size()));
  }
  EXPECT_GT(inputs.size(), 0u) << "no corpus in " << OCNI_RT_CORPUS;
}

}  // namespace
