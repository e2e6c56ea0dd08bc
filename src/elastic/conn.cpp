/*
 * Keeps a node connection's failure record under a reader-writer lock: the queries and String take
 * it shared, the Mark methods exclusively.
 */
#include "elastic/conn.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <mutex>

namespace lk::elastic {

bool conn::IsDead() const {
  std::shared_lock lk(mu_);
  return dead_;
}

int conn::Failures() const {
  std::shared_lock lk(mu_);
  return failures_;
}

std::optional<TimePoint> conn::DeadSince() const {
  std::shared_lock lk(mu_);
  return deadSince_;
}

void conn::MarkAsDead(TimePoint now) {
  std::unique_lock lk(mu_);
  dead_ = true;
  // MarkAsAlive leaves this time in place, so a fresh connection marked dead at t1, alive, then
  // dead at t2 still reports t1, with two failures.
  if (!deadSince_) deadSince_ = now;
  ++failures_;
}

void conn::MarkAsAlive() {
  std::unique_lock lk(mu_);
  dead_ = false;
}

void conn::MarkAsHealthy() {
  std::unique_lock lk(mu_);
  dead_ = false;
  deadSince_.reset();
  failures_ = 0;
}

std::string conn::String() const {
  // The fields are read directly, because calling the getters here would lock mu_ twice in one
  // thread.
  std::shared_lock lk(mu_);
  std::string since = "<nil>";
  if (deadSince_) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(*deadSince_));
    std::tm tm{};
    gmtime_r(&secs, &tm);
    since = fmt::format("{:%Y-%m-%d %H:%M:%S} +0000 UTC", tm);
  }
  return fmt::format("{} [dead={},failures={},deadSince={}]", url_, dead_, failures_, since);
}

}  // namespace lk::elastic
