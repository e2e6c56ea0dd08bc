/*
 * Makes the time stamps of backup names and finds existing backups by them. Listing is done in two
 * steps: a glob pattern gathers candidates, then a strict check of the suffix drops names that
 * merely resemble a backup. What remains is split into stamp and index and sorted newest first, so
 * callers can treat the tail of the list as the oldest.
 */
#include "log/logfile/backups.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/core.h>

namespace lk::logfile {
namespace {

constexpr size_t kStampLen = 13;  // YYYYMMDD.hhmm

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

std::string BackupStamp(TimePoint t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  // Zero padding gives the parts a fixed width, which lets ListBackups order stamps by comparing
  // them as text.
  return fmt::format("{:04}{:02}{:02}.{:02}{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count());
}

bool IsBackupSuffix(std::string_view s) {
  // The length test guards the fixed positions read below.
  if (s.size() < kStampLen || s[8] != '.') return false;
  if (!AllDigits(s.substr(0, 8)) || !AllDigits(s.substr(9, 4))) return false;
  if (s.size() == kStampLen) return true;
  // AllDigits rejects an empty string, so "20240105.1342." with nothing behind the last full stop
  // is no backup.
  return s[kStampLen] == '.' && AllDigits(s.substr(kStampLen + 1));
}

std::vector<BackupInfo> ListBackups(const std::string& fileName, const GlobFunc& glob) {
  const std::string prefix = Slashes(fileName + ".");
  std::vector<BackupInfo> list;
  // A question mark matches any character, not just digits, hence the check of each name below.
  for (const std::string& listed : glob(prefix + "????????.????*")) {
    BackupInfo b;
    b.path = Slashes(listed);
    std::string_view rest = b.path;
    if (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
    if (!IsBackupSuffix(rest)) continue;
    b.ts = std::string(rest.substr(0, kStampLen));
    if (rest.size() > kStampLen) {
      // For "20240105.1342.12" the digits are "12" and the index becomes 12; without this part it
      // stays 0.
      const std::string_view digits = rest.substr(kStampLen + 1);
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), b.index);
      if (ec != std::errc() || end != digits.data() + digits.size()) continue;  // out of range
    }
    list.push_back(std::move(b));
  }
  std::sort(list.begin(), list.end(), [](const BackupInfo& a, const BackupInfo& b) {
    if (a.ts != b.ts) return a.ts > b.ts;
    // Compared as numbers, so index 10 counts as newer than 9, which a text comparison would
    // reverse.
    return a.index > b.index;
  });
  return list;
}

}  // namespace lk::logfile
