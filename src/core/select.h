// Select: waits on several queues at once and runs the handler of the first
// case that can proceed, like Go's select statement. When several cases are
// ready, the one tried first rotates between calls so none is starved.
// A Select object is used by one thread; build it, then call wait(), poll()
// or wait_until() (repeatedly if wanted).
//
//   Select sel;
//   sel.recv(stop, [&](std::optional<Unit>) { done = true; });
//   sel.recv(ticks, [&](std::optional<TimePoint> t) { ... });
//   sel.wait();
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/chan.h"

namespace lk {

class Select {
 public:
  Select() = default;
  Select(const Select&) = delete;
  Select& operator=(const Select&) = delete;

  // A receive case: the handler gets the value, or nullopt when the queue is
  // closed. With `skip`, values it rejects are dropped as Chan::recv_skipping
  // drops them, and the ones sent while the select waits do not wake it.
  template <class T>
  Select& recv(const Chan<T>& ch, std::function<void(std::optional<T>)> handler,
               typename Chan<T>::Skip skip = nullptr) {
    cases_.push_back(std::make_unique<RecvCase<T>>(ch, std::move(handler), std::move(skip)));
    return *this;
  }

  // A send case: fires once `value` is queued (handler gets true) or the queue
  // is closed (handler gets false, the value is dropped).
  template <class T>
  Select& send(const Chan<T>& ch, T value, std::function<void(bool)> handler = nullptr) {
    cases_.push_back(std::make_unique<SendCase<T>>(ch, std::move(value), std::move(handler)));
    return *this;
  }

  // The number of cases added so far: the index the next case will get.
  size_t size() const { return cases_.size(); }
  // Takes case `index` out of every later wait (a queue that has closed for
  // good would otherwise fire on each one). May be called from a handler.
  void disable(size_t index) { cases_.at(index)->disabled = true; }

  // Blocks until a case fires; returns its index (in the order of adding).
  // With every case disabled it blocks until its deadline, or for ever.
  size_t wait();
  // Fires a ready case without blocking; nullopt when none is ready.
  std::optional<size_t> poll();
  // Like wait(), but gives up at `deadline` and returns nullopt.
  std::optional<size_t> wait_until(std::chrono::steady_clock::time_point deadline);
  // Like wait(), but gives up, returning nullopt, once `timeout` yields a
  // value or is closed (a timer's queue, say).
  using TimerValue = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
  std::optional<size_t> wait_until(const Chan<TimerValue>& timeout);

 private:
  struct Case {
    virtual ~Case() = default;
    virtual detail::ChanCore& core() = 0;
    // Performs the operation if it can proceed now (takes the queue's lock).
    virtual bool try_fire() = 0;
    // Runs the handler of a fired case (without any lock).
    virtual void run() = 0;
    // Installs and removes the case's skip test around a blocking wait.
    virtual void arm() {}
    virtual void disarm() {}
    bool disabled = false;
  };

  template <class T>
  struct RecvCase : Case {
    RecvCase(const Chan<T>& c, std::function<void(std::optional<T>)> h, typename Chan<T>::Skip s)
        : ch(c), handler(std::move(h)), skip(std::move(s)) {}
    detail::ChanCore& core() override { return ch.state(); }
    bool try_fire() override {
      auto& st = ch.state();
      std::lock_guard<std::mutex> lk(st.mutex());
      for (;;) {
        T v{};
        switch (st.try_recv_locked(v)) {
          case RecvStatus::value:
            if (skip && skip(v)) continue;
            got.emplace(std::move(v));
            return true;
          case RecvStatus::closed: got.reset(); return true;
          case RecvStatus::empty: return false;
        }
        return false;
      }
    }
    void arm() override { setSkip(skip ? &skip : nullptr); }
    void disarm() override { setSkip(nullptr); }
    void setSkip(const typename Chan<T>::Skip* s) {
      if (!skip) return;
      auto& st = ch.state();
      std::lock_guard<std::mutex> lk(st.mutex());
      st.set_skip_locked(s);
    }
    void run() override {
      if (handler) handler(std::move(got));
      got.reset();
    }
    Chan<T> ch;
    std::function<void(std::optional<T>)> handler;
    typename Chan<T>::Skip skip;
    std::optional<T> got;
  };

  template <class T>
  struct SendCase : Case {
    SendCase(const Chan<T>& c, T v, std::function<void(bool)> h)
        : ch(c), value(std::move(v)), handler(std::move(h)) {}
    detail::ChanCore& core() override { return ch.state(); }
    bool try_fire() override {
      auto& st = ch.state();
      std::lock_guard<std::mutex> lk(st.mutex());
      if (!value) return false;  // already sent in an earlier wait
      switch (st.try_send_locked(*value)) {
        case SendStatus::ok: sent = true; value.reset(); return true;
        case SendStatus::closed: sent = false; return true;
        case SendStatus::full: return false;
      }
      return false;
    }
    void run() override {
      if (handler) handler(sent);
    }
    Chan<T> ch;
    std::optional<T> value;
    std::function<void(bool)> handler;
    bool sent = false;
  };

  std::optional<size_t> try_all();
  std::optional<size_t> block(const std::chrono::steady_clock::time_point* deadline);

  std::vector<std::unique_ptr<Case>> cases_;
  size_t next_ = 0;  // case tried first, rotated for fairness
};

}  // namespace lk
