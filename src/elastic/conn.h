// conn: one node connection of a client with its dead/alive bookkeeping.
// Thread-safe: the state is guarded by the connection's own lock.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>

#include "core/clock.h"

namespace lk::elastic {

class conn {
 public:
  conn(std::string nodeID, std::string url) : nodeID_(std::move(nodeID)), url_(std::move(url)) {}
  conn(const conn&) = delete;
  conn& operator=(const conn&) = delete;

  // Both are fixed at creation.
  const std::string& NodeID() const { return nodeID_; }
  const std::string& URL() const { return url_; }

  bool IsDead() const;
  int Failures() const;
  std::optional<TimePoint> DeadSince() const;

  // Marks the connection dead and counts a failure; `now` becomes the time
  // of death unless the connection has been dead since an earlier failure.
  void MarkAsDead(TimePoint now);
  // Clears the dead flag only.
  void MarkAsAlive();
  // Clears the dead flag, the time of death and the failure count.
  void MarkAsHealthy();

  // "url [dead=false,failures=0,deadSince=<nil>]"; the time of death is
  // written in UTC as "2006-01-02 15:04:05 +0000 UTC".
  std::string String() const;

 private:
  mutable std::shared_mutex mu_;
  const std::string nodeID_;
  const std::string url_;
  int failures_ = 0;
  bool dead_ = false;
  std::optional<TimePoint> deadSince_;
};

}  // namespace lk::elastic
