// The system-database connections: bound only once the client library is
// readable, and the client is looked for again until it is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "standin/sysdb_standin.hpp"
#include "sysdb.h"
#include "ymap_ocni_nibase.h"

namespace fs = std::filesystem;

TEST(InfraRsiInit, BindsOnlyOnceTheClientIsReadable) {
  fs::path client = OCNI_TEST_CLIENT;
  fs::remove(client);

  EXPECT_EQ(yfw_infrarsi_init(), -1);
  EXPECT_EQ(infra_rsi_sysdb_connid, 0u);
  EXPECT_EQ(infra_rsi_gl_sysdb_connid, 0u);

  fs::create_directories(client.parent_path());
  std::ofstream(client) << "client\n";
  ASSERT_EQ(yfw_infrarsi_init(), 0);
  EXPECT_NE(infra_rsi_sysdb_connid, 0u);
  EXPECT_NE(infra_rsi_gl_sysdb_connid, 0u);

  // Each connection reads below its own root.
  sysdb_standin::set("/cfg/if/act/Gi0_0_0_1/rsi/vrf", "red");
  sysdb_standin::set("/cfg/gl/rsi/vrf/red/ord_a/create", "1");
  char *value = nullptr;
  ASSERT_EQ(sysdb_item_get(infra_rsi_sysdb_connid, "Gi0_0_0_1/rsi/vrf", nullptr, &value, nullptr, 0), 0u);
  EXPECT_STREQ(value, "red");
  free(value);
  ASSERT_EQ(sysdb_item_get(infra_rsi_gl_sysdb_connid, "vrf/red/ord_a/create", nullptr, &value, nullptr, 0), 0u);
  free(value);

  // Once found, the client is not looked for again.
  fs::remove(client);
  EXPECT_EQ(yfw_infrarsi_init(), 0);
}
