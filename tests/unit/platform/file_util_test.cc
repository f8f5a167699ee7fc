#include "platform/file_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "gtest/gtest.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

std::string Read(const std::string& path) {
  std::string bytes;
  ReadWholeFile(path, &bytes);
  return bytes;
}

// An operator removes or moves the open log: lines of the same second may
// still reach the old file, but from the next check on they go to the path.
TEST(AppendingFileTest, RemovedOrMovedFileIsCreatedAgainAtTheNextCheck) {
  struct Case {
    const char* name;
    bool move;
  };
  for (const Case& c : {Case{"removed", false}, Case{"moved", true}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.File("VexloSMS.log");
    AppendingFile file;
    ASSERT_TRUE(file.Prepare(path, 0600, 5000));
    ASSERT_TRUE(file.Append("one\n"));
    if (c.move) {
      ASSERT_EQ(std::rename(path.c_str(), dir.File("old.log").c_str()), 0);
    } else {
      ASSERT_EQ(unlink(path.c_str()), 0);
    }
    ASSERT_TRUE(file.Prepare(path, 0600, 5000 + AppendingFile::kRecheckMs - 1));
    ASSERT_TRUE(file.Append("two\n"));
    ASSERT_TRUE(file.Prepare(path, 0600, 5000 + AppendingFile::kRecheckMs));
    ASSERT_TRUE(file.Append("three\n"));
    EXPECT_EQ(Read(path), "three\n");
    EXPECT_EQ(file.size(), 6);
    if (c.move) EXPECT_EQ(Read(dir.File("old.log")), "one\ntwo\n");
    struct stat entry {};
    ASSERT_EQ(stat(path.c_str(), &entry), 0);
    EXPECT_EQ(entry.st_mode & 0777, 0600u);
  }
}

TEST(AppendingFileTest, SizeCountsTheFileAsFoundAndEveryAppend) {
  testing::TempDir dir;
  const std::string path = dir.File("a.log");
  ASSERT_TRUE(testing::WriteFile(path, "12345"));
  AppendingFile file;
  ASSERT_TRUE(file.Prepare(path, 0600, 0));
  EXPECT_EQ(file.size(), 5);
  ASSERT_TRUE(file.Append("678"));
  EXPECT_EQ(file.size(), 8);
  // Cut in place by another program: seen at the next check.
  ASSERT_EQ(truncate(path.c_str(), 2), 0);
  ASSERT_TRUE(file.Prepare(path, 0600, AppendingFile::kRecheckMs));
  EXPECT_EQ(file.size(), 2);
  ASSERT_TRUE(file.Append("x"));
  EXPECT_EQ(Read(path), "12x");
}

}  // namespace
}  // namespace vexlo
