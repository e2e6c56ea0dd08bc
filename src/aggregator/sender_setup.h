// What the two top-level senders share: creating their client and the
// sender-exited token. Internal to the aggregator library.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "aggregator/client.h"
#include "aggregator/logger.h"
#include "core/chan.h"
#include "core/clock.h"

namespace lk::aggregator {

inline constexpr Duration kStatisticsPeriod = std::chrono::seconds(600);

// Puts one token (1) into the sender-exited queue when it goes away, on
// every way out of the sender, an exception included. Does not wait: a
// full queue already holds a token that stands for this one.
class ExitedToken {
 public:
  explicit ExitedToken(std::optional<Chan<int>> ch) : ch_(std::move(ch)) {}
  ~ExitedToken() {
    if (ch_) ch_->try_send(1);
  }
  ExitedToken(const ExitedToken&) = delete;
  ExitedToken& operator=(const ExitedToken&) = delete;

 private:
  std::optional<Chan<int>> ch_;
};

// Closes the client when it goes away.
class ClosingClient {
 public:
  explicit ClosingClient(std::unique_ptr<Client> c) : c_(std::move(c)) {}
  ~ClosingClient() { c_->Close(); }
  ClosingClient(const ClosingClient&) = delete;
  ClosingClient& operator=(const ClosingClient&) = delete;
  Client& operator*() const { return *c_; }
  Client* operator->() const { return c_.get(); }

 private:
  std::unique_ptr<Client> c_;
};

// NewClient("auto", uri). On failure: logger->Fatalln("unable to create
// client for", uri, ":", err), or without a logger throws
// std::runtime_error "unable to create client".
std::unique_ptr<Client> CreateClient(const std::string& uri, Logger* logger);

}  // namespace lk::aggregator
