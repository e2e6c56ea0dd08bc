/*
 * Runs the log file writer against a real temporary directory, from opening through rotation and
 * pruning to reopening and descriptor capture. The fixture passes in file operations whose fake
 * clock stands at a fixed minute, which makes backup names predictable. A test opens a writer,
 * writes, and then compares the directory listing and the file contents. Some tests replace
 * rename, glob or remove to watch or suppress one step of a rotation. Capture of standard output
 * and standard error is tried in child processes, since it redirects descriptors for the whole
 * process.
 */
#include "log/logfile/logfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/testsupport.h"

namespace lk::logfile {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using lk::testing::ReadFile;
using lk::testing::WriteFile;

TimePoint Utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  return TimePoint(sys_days(year(y) / month(mo) / day(d)).time_since_epoch() + hours(h) +
                   minutes(mi) + seconds(s));
}

class LogFileTest : public ::testing::Test {
 protected:
  // ops_ keeps a pointer to a member of the same fixture, so the clock stays valid for as long as
  // the test body runs.
  LogFileTest() { ops_.clock = &clock_; }

  // Uses EXPECT because a fatal assertion can't be used in a function that returns a value. After
  // a failed open the result is null, as NewReportsTheOpenError checks.
  std::unique_ptr<LogFileWriter> Open(Options opts) {
    std::unique_ptr<LogFileWriter> w;
    const Error err = New(file_, opts, w, ops_);
    EXPECT_FALSE(err) << err.text();
    return w;
  }

  // Names of the files in the directory, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(e.path().filename().string());
    }
    // A directory iterator has no defined order, so the names are sorted to make exact comparisons
    // possible.
    std::sort(names.begin(), names.end());
    return names;
  }

  lk::testing::TempDir dir_;
  // Built from dir_, which therefore has to be declared before it.
  const std::string file_ = dir_ / "app.log";
  FakeClock clock_{Utc(2024, 1, 5, 13, 42, 10)};
  FileOps ops_;
};

TEST_F(LogFileTest, NewCreatesTheFileWithMode0640) {
  auto w = Open({});
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The umask can be read only by setting it, so it is set to 0 and put back at once. The expected
  // mode follows from it: 0640 stays 0640 under 022 but becomes 0600 under 077.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0640 & ~mask);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(LogFileTest, AppendsToAnExistingFile) {
  WriteFile(file_, "old\n");
  auto w = Open({});
  EXPECT_FALSE(w->Write("new\n"));
  EXPECT_EQ(ReadFile(file_), "old\nnew\n");
}

TEST_F(LogFileTest, NewReportsTheOpenError) {
  // The parent directory does not exist, and New is expected to report that instead of making it.
  const std::string path = dir_ / "missing/app.log";
  std::unique_ptr<LogFileWriter> w;
  const Error err = New(path, {}, w, ops_);
  EXPECT_EQ(err.text(), "open " + path + ": no such file or directory");
  EXPECT_EQ(w, nullptr);
}

TEST_F(LogFileTest, RotatesBeforeAWriteThatWouldExceedMaxSize) {
  const struct {
    const char* name;
    int64_t max_size;
    size_t existing, write;
    bool rotates;
  } cases[] = {
      {"600 + 500 exceeds 1000", 1000, 600, 500, true},
      {"600 + 400 fits 1000 exactly", 1000, 600, 400, false},
      {"a single write larger than the limit rotates an empty file", 1000, 0, 1500, true},
      {"0 disables rotation", 0, 600, 5000, false},
      {"negative disables rotation", -1, 600, 5000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Backups left by the previous case would spoil the listing, so each case starts with an empty
    // directory.
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    // These bytes were not written by the writer under test but must still count: 600 found at
    // opening plus 500 makes 1100, above 1000.
    WriteFile(file_, std::string(c.existing, 'o'));
    auto w = Open({.MaxSize = c.max_size});
    ASSERT_FALSE(w->Write(std::string(c.write, 'n')));
    if (c.rotates) {
      // A write is never split: the backup holds exactly the old bytes and the live file exactly
      // the new ones. For the empty file this means a backup of size 0.
      EXPECT_THAT(Files(), ElementsAre("app.log", "app.log.20240105.1342"));
      EXPECT_EQ(ReadFile(file_ + ".20240105.1342"), std::string(c.existing, 'o'));
      EXPECT_EQ(ReadFile(file_), std::string(c.write, 'n'));
    } else {
      EXPECT_THAT(Files(), ElementsAre("app.log"));
      EXPECT_EQ(ReadFile(file_), std::string(c.existing, 'o') + std::string(c.write, 'n'));
    }
  }
}

TEST_F(LogFileTest, RotationsWithinOneMinuteAreNumberedAcrossRestarts) {
  // With a limit of 10, one line of 8 bytes fits and a second would make 16, so each write after
  // the first rotates.
  const std::string line(8, 'x');
  {
    auto w = Open({.MaxSize = 10});
    ASSERT_FALSE(w->Write(line));
    ASSERT_FALSE(w->Write(line));  // rotates
    ASSERT_FALSE(w->Write(line));  // rotates again in the same minute
    EXPECT_THAT(Files(),
                ElementsAre("app.log", "app.log.20240105.1342", "app.log.20240105.1342.1"));
  }
  // A restarted writer learns the last index from the newest backup.
  auto w = Open({.MaxSize = 10});
  // The live file still holds 8 bytes, so the first write after the restart rotates at once. The
  // newest backup has index 1, which makes this one 2.
  ASSERT_FALSE(w->Write(line));
  EXPECT_THAT(Files(), ElementsAre("app.log", "app.log.20240105.1342", "app.log.20240105.1342.1",
                                   "app.log.20240105.1342.2"));
  // A new minute starts the numbering again: the first backup has no index and the second gets 1.
  clock_.Advance(std::chrono::minutes(1));
  ASSERT_FALSE(w->Write(line));
  ASSERT_FALSE(w->Write(line));
  EXPECT_THAT(Files(), ElementsAre("app.log", "app.log.20240105.1342", "app.log.20240105.1342.1",
                                   "app.log.20240105.1342.2", "app.log.20240105.1343",
                                   "app.log.20240105.1343.1"));
}

TEST_F(LogFileTest, RotationPrunesAndNumbersBackups) {
  // The new backup counts towards the limit: five existing plus one makes six, so three go when
  // three are kept. Names that are not backups are neither counted nor removed. In the last case
  // index 0 is written out; removing a name rebuilt without it would leave the file behind.
  const struct {
    const char* name;
    std::vector<std::string> existing;  // suffixes behind "app.log."
    int max_backups;
    TimePoint now;
    std::vector<std::string> want;  // suffixes after one rotation, besides the live file
  } cases[] = {
      {"three kept: the oldest goes",
       {"20240105.1000", "20240105.1001", "20240105.1002"}, 3, Utc(2024, 1, 5, 10, 3, 0),
       {"20240105.1001", "20240105.1002", "20240105.1003"}},
      {"five with three kept: the oldest three go",
       {"20240105.1000", "20240105.1001", "20240105.1002", "20240105.1003", "20240105.1004"}, 3,
       Utc(2024, 1, 5, 10, 5, 0), {"20240105.1003", "20240105.1004", "20240105.1005"}},
      {"fewer than the limit: none goes", {"20240105.1000"}, 3, Utc(2024, 1, 5, 10, 3, 0),
       {"20240105.1000", "20240105.1003"}},
      {"0 keeps all", {"20240105.1000", "20240105.1001"}, 0, Utc(2024, 1, 5, 10, 3, 0),
       {"20240105.1000", "20240105.1001", "20240105.1003"}},
      {"foreign names are never touched",
       {"2024010.1342", "20240105.1342.x", "20240105.1000", "old"}, 1, Utc(2024, 1, 5, 13, 42, 0),
       {"2024010.1342", "20240105.1342", "20240105.1342.x", "old"}},
      {"same minute continues at the highest index, compared as numbers",
       {"20240105.1342", "20240105.1342.3", "20240105.1342.10"}, 0, Utc(2024, 1, 5, 13, 42, 0),
       {"20240105.1342", "20240105.1342.10", "20240105.1342.11", "20240105.1342.3"}},
      {"a pruned backup is removed by the name it was listed under",
       {"20240105.1000.0"}, 1, Utc(2024, 1, 5, 10, 1, 0), {"20240105.1001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    for (const auto& s : c.existing) WriteFile(file_ + "." + s, s);
    // Declared before the writer, so that it is destroyed after it.
    FakeClock clock(c.now);
    ops_.clock = &clock;
    auto w = Open({.MaxSize = 1, .MaxBackups = c.max_backups});
    // Two bytes against a limit of 1 cause exactly one rotation.
    ASSERT_FALSE(w->Write("xx"));
    std::vector<std::string> want = {"app.log"};
    for (const auto& s : c.want) want.push_back("app.log." + s);
    // Files() sorts as text, where 1342.10 comes before 1342.3, so the expected names get the same
    // order.
    std::sort(want.begin(), want.end());
    EXPECT_THAT(Files(), ElementsAreArray(want));
  }
}

TEST_F(LogFileTest, FailedRenameKeepsAppendingToTheSameFile) {
  std::vector<std::pair<std::string, std::string>> renames;
  // Only records the call and has no result, so the writer isn't told that the file stayed in
  // place. It must go on appending at the same path; truncating there would lose the first 8
  // bytes.
  ops_.rename = [&](const std::string& from, const std::string& to) {
    renames.emplace_back(from, to);
  };
  auto w = Open({.MaxSize = 10});
  ASSERT_FALSE(w->Write("12345678"));
  ASSERT_FALSE(w->Write("abcdefgh"));
  EXPECT_EQ(ReadFile(file_), "12345678abcdefgh");
  EXPECT_THAT(renames, ElementsAre(std::pair(file_, file_ + ".20240105.1342")));
}

TEST_F(LogFileTest, RotationUsesTheReplaceableOperations) {
  std::vector<std::string> removed, patterns;
  // Reports two backups that are not on disk. Together with the new one they make three, so with
  // two kept only the oldest, 1340, may be handed to remove. Rename stays real, which is why 1342
  // shows up in the directory.
  ops_.glob = [&](const std::string& pattern) {
    patterns.push_back(pattern);
    return std::vector<std::string>{file_ + ".20240105.1340", file_ + ".20240105.1341"};
  };
  ops_.remove = [&](const std::string& path) { removed.push_back(path); };
  auto w = Open({.MaxSize = 1, .MaxBackups = 2});
  ASSERT_FALSE(w->Write("xx"));
  EXPECT_THAT(patterns, ElementsAre(file_ + ".????????.????*"));
  EXPECT_THAT(removed, ElementsAre(file_ + ".20240105.1340"));
  EXPECT_THAT(Files(), ElementsAre("app.log", "app.log.20240105.1342"));
}

TEST_F(LogFileTest, FileRemovedOrMovedFromOutsideIsCreatedAgain) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> outside;
    std::vector<std::string> files;
  } cases[] = {
      {"removed", [](const std::string& f) { std::filesystem::remove(f); }, {"app.log"}},
      {"moved away", [](const std::string& f) { std::filesystem::rename(f, f + ".moved"); },
       {"app.log", "app.log.moved"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    auto w = Open({});
    ASSERT_FALSE(w->Write("before\n"));
    // An open descriptor would go on accepting writes to the removed or renamed file. The writer
    // has to notice that the path no longer leads to its file and create a new one.
    c.outside(file_);
    ASSERT_FALSE(w->Write("after\n"));
    EXPECT_EQ(ReadFile(file_), "after\n");
    EXPECT_THAT(Files(), ElementsAreArray(c.files));
  }
}

TEST_F(LogFileTest, CloseTwiceIsAnInvalidArgumentAndWriteReopens) {
  auto w = Open({});
  // An Error converts to true when it holds an error, so EXPECT_FALSE means success here.
  EXPECT_FALSE(w->Close());
  EXPECT_EQ(w->Close().text(), "invalid argument");
  EXPECT_FALSE(w->Write("again\n"));
  EXPECT_EQ(ReadFile(file_), "again\n");
}

TEST_F(LogFileTest, WriteReportsAnOpenError) {
  auto w = Open({});
  std::filesystem::remove_all(dir_.path());  // the directory is gone: reopening fails
  const Error err = w->Write("lost\n");
  EXPECT_EQ(err.text(), "open " + file_ + ": no such file or directory");
}

// Runs in a child process: the captured descriptors are the child's own.
TEST_F(LogFileTest, CaptureHandsDescriptorsOneAndTwoToTheLiveFile) {
  // The regex for an empty text demands that nothing reaches the child's real standard error.
  // Leaving through _exit skips destructors, so the temporary directory is still there for the
  // parent to read.
  EXPECT_EXIT(
      {
        auto w = Open({.CaptureStderr = true, .CaptureStdout = true});
        ::write(1, "out 1\n", 6);
        ::write(2, "err 1\n", 6);
        std::filesystem::rename(file_, file_ + ".moved");
        w->Write("line\n");  // reopens the file and captures again
        ::write(1, "out 2\n", 6);
        ::write(2, "err 2\n", 6);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
  // Descriptors follow the open file, not its name, so the first pair is in the moved file. The
  // second pair reaches the new file only because the write in between redirected both descriptors
  // again.
  EXPECT_EQ(ReadFile(file_ + ".moved"), "out 1\nerr 1\n");
  EXPECT_EQ(ReadFile(file_), "line\nout 2\nerr 2\n");
}

TEST_F(LogFileTest, OnlyTheRequestedDescriptorIsCaptured) {
  // Descriptor 1 points to /dev/null first, so the uncaptured text does not mix with the test's
  // own output.
  EXPECT_EXIT(
      {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        auto w = Open({.CaptureStderr = true});
        ::write(1, "out\n", 4);
        ::write(2, "err\n", 4);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
  EXPECT_EQ(ReadFile(file_), "err\n");
}

}  // namespace
}  // namespace lk::logfile
