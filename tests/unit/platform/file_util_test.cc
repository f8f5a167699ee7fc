#include "platform/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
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
    ASSERT_TRUE(file.Prepare(path, 5000));
    ASSERT_TRUE(file.Append("one\n"));
    if (c.move) {
      ASSERT_EQ(std::rename(path.c_str(), dir.File("old.log").c_str()), 0);
    } else {
      ASSERT_EQ(unlink(path.c_str()), 0);
    }
    ASSERT_TRUE(file.Prepare(path, 5000 + AppendingFile::kRecheckMs - 1));
    ASSERT_TRUE(file.Append("two\n"));
    ASSERT_TRUE(file.Prepare(path, 5000 + AppendingFile::kRecheckMs));
    ASSERT_TRUE(file.Append("three\n"));
    EXPECT_EQ(Read(path), "three\n");
    EXPECT_EQ(file.size(), 6);
    if (c.move) {
      EXPECT_EQ(Read(dir.File("old.log")), "one\ntwo\n");
    }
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
  ASSERT_TRUE(file.Prepare(path, 0));
  EXPECT_EQ(file.size(), 5);
  ASSERT_TRUE(file.Append("678"));
  EXPECT_EQ(file.size(), 8);
  // Cut in place by another program: seen at the next check.
  ASSERT_EQ(truncate(path.c_str(), 2), 0);
  ASSERT_TRUE(file.Prepare(path, AppendingFile::kRecheckMs));
  EXPECT_EQ(file.size(), 2);
  ASSERT_TRUE(file.Append("x"));
  EXPECT_EQ(Read(path), "12x");
}

using testing::Lstat;

// What a local user (or a file from before) may have left at a path the
// gateway writes: none of it is written through, nothing outside changes,
// and the file opened is the gateway's alone.
TEST(OpenPrivateFileTest, OpensOnlyAFileOfItsOwnUserAlone) {
  testing::TempDir dir;
  const std::string victim = dir.File("victim");
  const std::string path = dir.File("VexloSVR.log");
  const struct Case {
    const char* name;
    std::function<void()> plant;
    const char* kept;  // What the file holds once opened.
  } cases[] = {
      {"missing", [] {}, ""},
      {"own file readable by others",
       [&] {
         ASSERT_TRUE(testing::WriteFile(path, "old lines\n"));
         ASSERT_EQ(chmod(path.c_str(), 0644), 0);
       },
       "old lines\n"},
      {"link to another file", [&] { ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0); }, ""},
      {"dangling link", [&] { ASSERT_EQ(symlink(dir.File("nowhere").c_str(), path.c_str()), 0); },
       ""},
      {"second name of another file", [&] { ASSERT_EQ(link(victim.c_str(), path.c_str()), 0); },
       ""},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testing::WriteFile(victim, "victim\n"));
    ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
    std::filesystem::remove(path);
    c.plant();
    FileDescriptor fd = OpenPrivateFile(path, O_WRONLY | O_APPEND);
    ASSERT_TRUE(fd.valid()) << strerror(errno);
    ASSERT_TRUE(WriteAll(fd.get(), "new\n"));
    EXPECT_EQ(Read(path), std::string(c.kept) + "new\n");
    EXPECT_EQ(Read(victim), "victim\n");
    EXPECT_EQ(Lstat(victim).st_mode & 0777, 0644u);
    const struct stat entry = Lstat(path);
    EXPECT_TRUE(IsOwnPrivateFile(entry)) << std::oct << entry.st_mode;
    EXPECT_EQ(entry.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere")));
  }
}

TEST(OpenPrivateFileTest, AnotherUsersFileIsReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  testing::TempDir dir;
  const std::string path = dir.File("VexloSMS.log");
  ASSERT_TRUE(testing::WriteFile(path, "theirs\n"));
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  // They could keep a descriptor open and read what comes later.
  FileDescriptor theirs(open(path.c_str(), O_RDONLY));
  FileDescriptor fd = OpenPrivateFile(path, O_WRONLY | O_APPEND);
  ASSERT_TRUE(fd.valid());
  ASSERT_TRUE(WriteAll(fd.get(), "ours\n"));
  EXPECT_TRUE(IsOwnPrivateFile(Lstat(path)));
  EXPECT_EQ(Read(path), "ours\n");
  char buffer[64];
  EXPECT_EQ(read(theirs.get(), buffer, sizeof(buffer)), 7) << "only their own old bytes";
}

// A file left or planted under the old temporary name is neither followed
// nor written; a failed write (a full disk) leaves the old file and no
// temporary one.
TEST(ReplaceFileAtomicallyTest, NeitherFollowsAPlantedNameNorLeavesATemporaryFile) {
  testing::TempDir dir;
  const std::string path = dir.File("Parlanto.ini");
  const std::string victim = dir.File("victim");
  ASSERT_TRUE(testing::WriteFile(victim, "victim\n"));
  ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
  ASSERT_TRUE(ReplaceFileAtomically(path, "record", 0600));
  EXPECT_EQ(Read(path), "record");
  EXPECT_TRUE(IsOwnPrivateFile(Lstat(path)));
  EXPECT_EQ(Read(victim), "victim\n");
  EXPECT_TRUE(S_ISLNK(Lstat(path + ".tmp").st_mode));

  // The record is saved over a link as a file of its own.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  ASSERT_TRUE(ReplaceFileAtomically(path, "second", 0600));
  EXPECT_EQ(Read(path), "second");
  EXPECT_TRUE(IsOwnPrivateFile(Lstat(path)));
  EXPECT_EQ(Read(victim), "victim\n");

  bool saved;
  int saved_errno;
  {
    testing::ScopedFileSizeLimit full_disk(3);
    saved = ReplaceFileAtomically(path, "a longer record", 0600);
    saved_errno = errno;
  }
  EXPECT_FALSE(saved);
  EXPECT_EQ(saved_errno, EFBIG);
  EXPECT_EQ(Read(path), "second");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 3) << "Parlanto.ini, the victim and the planted link";
}

// Where a service that runs as root may be installed from.
TEST(WhoElseCanChangeTest, OnlyRootMayChangeTheFileItsDirectoryAndThoseAbove) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own the directories";
  testing::TempDir top;  // Under /tmp: sticky, writable by all, root's.
  const std::string dir = top.File("vexlo");
  const std::string program = dir + "/vexlo-sms-server";
  const struct Case {
    const char* name;
    std::function<void()> change;
    std::string says;  // Empty: only root can change it.
  } cases[] = {
      {"root's, 0755", [] {}, ""},
      {"program writable by its group", [&] { chmod(program.c_str(), 0775); },
       program + " is writable by group 0"},
      {"directory of another user", [&] { chown(dir.c_str(), 65534, 65534); },
       dir + " is owned by user 65534"},
      {"directory writable by all", [&] { chmod(dir.c_str(), 0777); },
       dir + " is writable by every user"},
      {"directory writable by all, sticky", [&] { chmod(dir.c_str(), 01777); },
       dir + " is writable by every user"},
      {"directory above of another user", [&] { chown(top.path().c_str(), 65534, 0); },
       top.path() + " is owned by user 65534"},
      {"directory above writable by all, sticky", [&] { chmod(top.path().c_str(), 01777); }, ""},
      {"directory above writable by all", [&] { chmod(top.path().c_str(), 0777); },
       top.path() + " is writable by every user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_TRUE(testing::WriteFile(program, "#!"));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    ASSERT_EQ(chown(top.path().c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
    c.change();
    EXPECT_EQ(WhoElseCanChange(program), c.says);
  }
  EXPECT_EQ(WhoElseCanChange("vexlo-sms-server"), "vexlo-sms-server is no absolute path");
}

TEST(AppendingFileTest, LinkPutInTheFilesPlaceIsNotFollowed) {
  testing::TempDir dir;
  const std::string path = dir.File("VexloSVR.log");
  const std::string victim = dir.File("victim");
  ASSERT_TRUE(testing::WriteFile(victim, "victim\n"));
  AppendingFile file;
  ASSERT_TRUE(file.Prepare(path, 0));
  ASSERT_TRUE(file.Append("one\n"));
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  EXPECT_FALSE(file.OpenForRewrite().valid()) << "a trim never rewrites through the link";
  ASSERT_TRUE(file.Prepare(path, AppendingFile::kRecheckMs));
  ASSERT_TRUE(file.Append("two\n"));
  EXPECT_EQ(Read(path), "two\n");
  EXPECT_TRUE(IsOwnPrivateFile(Lstat(path)));
  EXPECT_EQ(Read(victim), "victim\n");
}

}  // namespace
}  // namespace vexlo
