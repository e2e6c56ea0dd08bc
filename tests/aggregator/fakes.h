// Test doubles of the sending loops: a client and a logger that record what
// they get, in one ordered event queue that tests can wait on, plus helpers
// to build samples and decode what was written.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "aggr-receiver/decode.h"
#include "aggregator/client.h"
#include "aggregator/logger.h"
#include "aggregator/side_work.h"
#include "core/chan.h"
#include "core/clock.h"
#include "core/telemetry/telemetry.h"

namespace lk::aggregator::testing {

struct Event {
  enum Kind { kWrite, kLine, kReset, kClose } kind;
  std::string text;  // the bytes written, or the logged line
};

// Every write, reset, close and logged line in the order they happened.
class Events {
 public:
  void Add(Event e) { ch_.send(std::move(e)); }
  // Blocks until the next event.
  Event Next() { return *ch_.recv(); }
  // The events recorded so far, without waiting.
  std::vector<Event> Drain() {
    std::vector<Event> out;
    Event e;
    while (ch_.try_recv(e) == RecvStatus::value) out.push_back(std::move(e));
    return out;
  }

 private:
  Chan<Event> ch_{1 << 14};
};

// A Client that records into Events. `fail_writes` makes that many writes
// fail with "write failed"; `short_by` makes writes report that many bytes
// fewer than given.
class RecordingClient : public Client {
 public:
  RecordingClient(Events& ev, bool packet) : ev_(ev), packet_(packet) {}
  std::string Addr() override { return "rec"; }
  Error Close() override {
    ev_.Add({Event::kClose, ""});
    return {};
  }
  bool IsPacketOriented() override { return packet_; }
  void Reset() override { ev_.Add({Event::kReset, ""}); }
  Error Write(std::string_view data, std::int64_t& written) override {
    ev_.Add({Event::kWrite, std::string(data)});
    if (fail_writes > 0) {
      --fail_writes;
      written = 0;
      return Error("write failed");
    }
    written = static_cast<std::int64_t>(data.size()) - short_by;
    return {};
  }

  int fail_writes = 0;
  std::int64_t short_by = 0;

 private:
  Events& ev_;
  bool packet_;
};

// Thrown by CaptureLogger instead of ending the process.
struct FatalCalled : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class CaptureLogger : public Logger {
 public:
  explicit CaptureLogger(Events& ev) : ev_(ev) {}

 protected:
  void Line(std::string_view text) override { ev_.Add({Event::kLine, std::string(text)}); }
  [[noreturn]] void FatalLine(std::string_view text) override {
    ev_.Add({Event::kLine, std::string(text)});
    throw FatalCalled(std::string(text));
  }

 private:
  Events& ev_;
};

// A sample of `n` points named <prefix>0, <prefix>1, ... (kind 'g', value i).
inline telemetry::Sample MakeSample(std::uint64_t host, telemetry::Ts ts, int n,
                                    const std::string& prefix = "es.status.node.p") {
  telemetry::Sample s;
  s.Host = host;
  s.Timestamp = ts;
  for (int i = 0; i < n; ++i)
    s.Points.Put({prefix + std::to_string(i), double(i), telemetry::kTypeLevel});
  return s;
}

// Side work that hands each sample of `side` to the loop and, once `side`
// is closed, counts the close in `closes` and disables its case.
inline SideWork SideQueue(Chan<telemetry::Sample> side, int& closes) {
  return [side, &closes](Select& sel, const Emit& emit) {
    const size_t index = sel.size();
    sel.recv<telemetry::Sample>(side, [&sel, &emit, &closes, index](std::optional<telemetry::Sample> s) {
      if (!s) {
        ++closes;
        sel.disable(index);
        return;
      }
      emit(std::move(*s));
    });
  };
}

// Lets a datagram loop that has just started on `clock` past its initial
// random delay (below 29 ms): waits for its statistics and delay timers,
// then moves the clock 29 ms on.
inline void PassInitialDelay(FakeClock& clock) {
  clock.WaitForTimers(2);
  clock.Advance(std::chrono::milliseconds(29));
}

// The observations of one binary message; fails the test when it is malformed.
inline std::vector<telemetry::Observation> DecodeMessage(const std::string& msg) {
  std::vector<telemetry::Observation> out;
  const Error err = aggrreceiver::DecodeBinary(msg, out);
  EXPECT_FALSE(err) << err.String();
  return out;
}

// The texts of the events of one kind.
inline std::vector<std::string> Texts(const std::vector<Event>& evs, Event::Kind kind) {
  std::vector<std::string> out;
  for (const Event& e : evs) {
    if (e.kind == kind) out.push_back(e.text);
  }
  return out;
}

}  // namespace lk::aggregator::testing
