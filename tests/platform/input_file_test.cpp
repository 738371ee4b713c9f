// Whole input files: regular files only, within the limit, every byte read.
#include "standin/input_file.hpp"

#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "standin/sysdb_standin.hpp"

using ::testing::HasSubstr;

namespace {

// The text holds a newline and a NUL, so a reader that stops at either would fail the comparison.
// Its 10 bytes pass a limit of 10 and fail a limit of 9, which makes the limit inclusive.
TEST(InputFile, ARegularFileIsReadWholeUpToTheLimit) {
  const std::string file = testing::TempDir() + "input-file.txt";
  const std::string text = std::string("/a 1\n\0/b 2", 10);
  std::ofstream(file, std::ios::binary) << text;
  std::string out, err;
  ASSERT_TRUE(standin::read_input_file(file, &out, &err, text.size())) << err;
  EXPECT_EQ(out, text);
  EXPECT_FALSE(standin::read_input_file(file, &out, &err, text.size() - 1));
  EXPECT_EQ(err, "cannot read " + file + ": larger than 9 bytes");
  // The earlier success left the text in out, so the empty string shows that a refused read clears
  // it.
  EXPECT_EQ(out, "");
  std::remove(file.c_str());
}

// A file whose size the system does not give is read up to the limit, not beyond it.
TEST(InputFile, AFileWithoutSizeStopsAtTheLimit) {
  std::string out, err;
  // Procfs reports a size of 0 for this file although it has content, so the limit must be checked
  // against the bytes read.
  ASSERT_TRUE(standin::read_input_file("/proc/self/status", &out, &err)) << err;
  EXPECT_THAT(out, HasSubstr("Name:"));
  EXPECT_FALSE(standin::read_input_file("/proc/self/status", &out, &err, 16));
  EXPECT_THAT(err, HasSubstr("larger than 16 bytes"));
}

TEST(InputFile, AStoreThatCannotBeReadWholeLoadsNothing) {
  sysdb_standin::clear();
  struct Row {
    const char *file;
    const char *message;
  };
  // The rows fail at different points: two by the kind of file, the last one during the read
  // itself, as nothing is mapped at address 0.
  const Row rows[] = {
      {"/", "cannot read /: a directory"},
      {"/dev/null", "cannot read /dev/null: a character device"},
      {"/proc/self/mem", "cannot read /proc/self/mem: Input/output error"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.file);
    std::string err;
    EXPECT_FALSE(sysdb_standin::load_file(r.file, &err));
    EXPECT_EQ(err, r.message);
  }
  std::string err;
  EXPECT_FALSE(sysdb_standin::load_text(std::string("/a 1\n/b 2\0/c 3\n", 14), &err));
  EXPECT_EQ(err, "line 2: a NUL byte");
  EXPECT_EQ(sysdb_standin::item_count(), 0u);
}

}  // namespace
