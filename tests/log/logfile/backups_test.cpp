/*
 * Checks how rotated log files are named and found again: a time becomes a stamp, a suffix is
 * accepted or refused as a stamp with an optional index, and a listing becomes an ordered list of
 * backups. ListBackups takes its listing function as an argument, so two tests feed it fixed
 * names, while the last one runs the real Glob over files in a temporary directory. The expected
 * order is by stamp and then by index, both descending.
 */
#include "log/logfile/backups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "log/logfile/logfile.h"
#include "support/testsupport.h"

namespace lk::logfile {
namespace {

// Adds up the days since the epoch and the time of day; no time zone enters, so the result is the
// same on every machine.
TimePoint Utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  return TimePoint(sys_days(year(y) / month(mo) / day(d)).time_since_epoch() + hours(h) +
                   minutes(mi) + seconds(s));
}

TEST(BackupStamp, IsUtcMinute) {
  // Seconds are dropped, not rounded: 13:42:59 still gives 1342. Single-digit parts are padded, so
  // 9:09 on 9 September gives 0909.0909 at the end.
  const struct {
    TimePoint t;
    const char* want;
  } cases[] = {
      {Utc(2024, 1, 5, 13, 42, 59), "20240105.1342"},
      {Utc(2024, 12, 31, 23, 59, 0), "20241231.2359"},
      {Utc(2024, 2, 29, 0, 0, 0), "20240229.0000"},
      {Utc(1999, 9, 9, 9, 9, 9), "19990909.0909"},
  };
  for (const auto& c : cases) EXPECT_EQ(BackupStamp(c.t), c.want);
}

TEST(IsBackupSuffix, AcceptsOnlyStampAndOptionalIndex) {
  const struct {
    const char* suffix;
    bool want;
  } cases[] = {
      {"20240105.1342", true},   {"20240105.1342.1", true},   {"20240105.1342.123", true},
      {"20240105.1342.0", true}, {"2024010.1342", false},     {"20240105.1342.x", false},
      {"20240105.1342.", false}, {"20240105.134", false},     {"20240105.13421", false},
      {"20240105x1342", false},  {"2024a105.1342", false},    {"20240105.1342.1.2", false},
      {"20240105.1342.1a", false}, {"", false},               {"20240105.1342 ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBackupSuffix(c.suffix), c.want) << c.suffix;
}

MATCHER_P3(Backup, ts, index, path, "") {
  return arg.ts == ts && arg.index == index && arg.path == path;
}

TEST(ListBackups, KeepsBackupNamesNewestFirst) {
  const std::vector<std::string> listed = {
      "/logs/app.log.20240105.1342",     "/logs/app.log.20240105.1342.10",
      "/logs/app.log.20240105.1342.3",   "/logs/app.log.20231231.2359.7",
      "/logs/app.log.20240106.0001",     "/logs/app.log.2024010.13420",  // seven digits
      "/logs/app.log.20240105.1342.x",   "/logs/app.log.20240105.1342.99999999999",
      "/logs/app.log.20240105.1342.99999999999999999999",  // beyond 64 bits: not an integer
      "\\logs\\app.log.20240105.1343.1",  // listed with backslashes
  };
  const std::vector<std::string> prefixes = {"/logs/app.log", "\\logs\\app.log"};
  // Both spellings must give the same pattern and the same paths, so the name passed in and the
  // names listed are each brought to forward slashes.
  for (const std::string& name : prefixes) {
    std::string pattern;
    const auto list = ListBackups(name, [&](const std::string& p) {
      pattern = p;
      return listed;
    });
    // The pattern is only a coarse filter: it also lets 20240105.1342.x through, which the suffix
    // check then has to drop.
    EXPECT_EQ(pattern, "/logs/app.log.????????.????*") << name;
    // Indexes compare as numbers, so 10 comes before 3. A name without an index counts as 0 and
    // ends its minute.
    EXPECT_THAT(list, ::testing::ElementsAre(
                          Backup("20240106.0001", 0, "/logs/app.log.20240106.0001"),
                          Backup("20240105.1343", 1, "/logs/app.log.20240105.1343.1"),
                          Backup("20240105.1342", 99999999999,  // above 32 bits
                                 "/logs/app.log.20240105.1342.99999999999"),
                          Backup("20240105.1342", 10, "/logs/app.log.20240105.1342.10"),
                          Backup("20240105.1342", 3, "/logs/app.log.20240105.1342.3"),
                          Backup("20240105.1342", 0, "/logs/app.log.20240105.1342"),
                          Backup("20231231.2359", 7, "/logs/app.log.20231231.2359.7")))
        << name;
  }
}

TEST(ListBackups, EmptyWhenNothingMatches) {
  EXPECT_TRUE(ListBackups("/logs/app.log", [](const std::string&) {
                return std::vector<std::string>{};
              }).empty());
}

TEST(ListBackups, BackslashPathFindsTheSameFiles) {
  lk::testing::TempDir dir;
  const std::string file = dir / "app.log";
  for (const char* suffix : {".20240105.1342", ".20240105.1342.1", ".20240105.1342.x", ".old"}) {
    lk::testing::WriteFile(file + suffix, "");
  }
  // On POSIX a backslash does not separate directories, so this path finds the files only if it is
  // converted first.
  std::string backslashed = file;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');

  const auto with_slashes = ListBackups(file, Glob);
  const auto with_backslashes = ListBackups(backslashed, Glob);
  EXPECT_THAT(with_slashes,
              ::testing::ElementsAre(Backup("20240105.1342", 1, file + ".20240105.1342.1"),
                                     Backup("20240105.1342", 0, file + ".20240105.1342")));
  // Fatal on a mismatch, because the loop below indexes both lists with one counter.
  ASSERT_EQ(with_backslashes.size(), with_slashes.size());
  for (size_t i = 0; i < with_slashes.size(); ++i) {
    EXPECT_EQ(with_backslashes[i].path, with_slashes[i].path);
  }
}

}  // namespace
}  // namespace lk::logfile
