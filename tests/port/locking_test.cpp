#include "port/locking.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/testsupport.h"

namespace lk::locking {
namespace {

// The lock excludes another process; the first process keeps it until it ends.
TEST(LockProcess, OneHolderAtATime) {
  lk::testing::TempDir dir;
  const std::string lockDir = dir / "a/b";  // made with its parents
  ASSERT_FALSE(LockProcess(lockDir, "lk-es-metrics_42"));

  struct stat st {};
  ASSERT_EQ(::stat((lockDir + "/lk-es-metrics_42").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(::stat(lockDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);

  // Another process: the same name is held, another name is free.
  const pid_t child = ::fork();
  if (child == 0) {
    const Error held = LockProcess(lockDir, "lk-es-metrics_42");
    const Error other = LockProcess(lockDir, "lk-es-metrics_43");
    ::_exit(held && held.text() == "Cannot lock file" && !other ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A second call in the same process (start-up run again) takes the lock anew.
TEST(LockProcess, ASecondCallReplacesTheFirst) {
  lk::testing::TempDir dir;
  ASSERT_FALSE(LockProcess(dir.path().string(), "x_1"));
  EXPECT_FALSE(LockProcess(dir.path().string() + "/", "x_1"));
}

TEST(LockProcess, OpenErrorIsReturned) {
  lk::testing::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "x_1").c_str(), 0755), 0);  // a directory where the file should be
  const Error err = LockProcess(dir.path().string(), "x_1");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "open " + (dir / "x_1") + ": is a directory");
}

TEST(LockProcessDeathTest, LockDirectoryThatCannotBeMade) {
  lk::testing::TempDir dir;
  const std::string file = dir / "file";
  lk::testing::WriteFile(file, "");
  EXPECT_EXIT(LockProcess(file + "/locks", "x_1"), ::testing::ExitedWithCode(1),
              "\\[FATAL\\] pid\\[[0-9]+\\] error creating locking directory \\(" + file +
                  "/locks\\): mkdir " + file + ": not a directory\n");
}

}  // namespace
}  // namespace lk::locking
