// Chan<T>: a bounded, closable queue between threads, in the manner of a Go
// channel. A Chan is a handle: copies refer to the same queue and any thread
// may use any copy. Capacity 0 makes a close-only signal (nothing can be
// sent; receivers wake when it is closed). Values still queued when the queue
// is closed are received before receivers learn that it is closed.
//
// Select (core/select.h) waits on several queues at once through the waiter
// list kept here.
//
// A receiver that has no use for some values can wait with a skip test
// (recv_skipping, or a Select case with one): while it waits, a value the
// test rejects is taken and dropped at the send, without waking it. The
// sender sees such a value as received. Only for queues with one receiver.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace lk {

enum class SendStatus { ok, full, closed };
enum class RecvStatus { value, empty, closed };

namespace detail {

// One thread blocked in a select: woken by any change on a queue it watches.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;

  void wake() {
    {
      std::lock_guard<std::mutex> lk(mu);
      woken = true;
    }
    cv.notify_one();
  }
};

// The part of a queue's state that does not depend on the element type.
class ChanCore {
 public:
  explicit ChanCore(size_t cap) : cap_(cap) {}
  ChanCore(const ChanCore&) = delete;
  ChanCore& operator=(const ChanCore&) = delete;

  std::mutex& mutex() { return mu_; }
  void add_waiter(Waiter* w) {
    std::lock_guard<std::mutex> lk(mu_);
    waiters_.push_back(w);
  }
  void remove_waiter(Waiter* w) {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = std::find(waiters_.begin(), waiters_.end(), w);
    if (it != waiters_.end()) waiters_.erase(it);
  }

 protected:
  // Wakes blocked senders, receivers and selects; called with mu_ held.
  void changed() {
    if (blocked_ > 0) cv_.notify_all();
    for (Waiter* w : waiters_) w->wake();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int blocked_ = 0;  // threads waiting on cv_
  const size_t cap_;
  size_t count_ = 0;
  bool closed_ = false;
  std::vector<Waiter*> waiters_;
};

}  // namespace detail

template <class T>
class Chan {
 public:
  explicit Chan(size_t capacity = 0) : s_(std::make_shared<State>(capacity)) {}

  // Blocks while the queue is full. Returns false (dropping v) when the queue
  // is or becomes closed.
  bool send(T v) const { return s_->send(std::move(v)); }
  // Never blocks.
  SendStatus try_send(T v) const { return s_->try_send(std::move(v)); }
  // Blocks until a value arrives; nullopt once the queue is closed and empty.
  std::optional<T> recv() const { return s_->recv(); }
  // Never blocks; on RecvStatus::value the value is moved into `out`.
  RecvStatus try_recv(T& out) const { return s_->try_recv(out); }
  // Like recv, but drops every value for which `skip` returns true, also
  // those sent while it waits, which then do not wake it. `skip` runs under
  // the queue's lock, also on sending threads: keep it short, and let it read
  // only what the caller does not change while it waits.
  using Skip = std::function<bool(const T&)>;
  std::optional<T> recv_skipping(const Skip& skip) const { return s_->recv_skipping(skip); }
  // Closes the queue; returns false when it was closed already.
  bool close() const { return s_->close(); }

  bool closed() const { return s_->is_closed(); }
  size_t size() const { return s_->size(); }
  size_t capacity() const { return s_->capacity(); }
  // Whether a receiver waits with a skip test right now (tests use it to know
  // that a value sent next meets that test).
  bool waits_with_skip() const { return s_->waits_with_skip(); }

  bool operator==(const Chan& o) const { return s_ == o.s_; }

  // For Select: the shared state.
  struct State;
  State& state() const { return *s_; }

  struct State : detail::ChanCore {
    explicit State(size_t cap) : ChanCore(cap), buf_(cap) {}

    bool send(T v) {
      std::unique_lock<std::mutex> lk(mu_);
      while (!closed_ && count_ >= cap_) {
        ++blocked_;
        cv_.wait(lk);
        --blocked_;
      }
      if (closed_) return false;
      push(std::move(v));
      return true;
    }
    SendStatus try_send(T v) {
      std::lock_guard<std::mutex> lk(mu_);
      return try_send_locked(v);
    }
    std::optional<T> recv() {
      std::unique_lock<std::mutex> lk(mu_);
      while (count_ == 0 && !closed_) {
        ++blocked_;
        cv_.wait(lk);
        --blocked_;
      }
      if (count_ == 0) return std::nullopt;
      return pop();
    }
    RecvStatus try_recv(T& out) {
      std::lock_guard<std::mutex> lk(mu_);
      return try_recv_locked(out);
    }
    std::optional<T> recv_skipping(const Skip& skip) {
      std::unique_lock<std::mutex> lk(mu_);
      for (;;) {
        while (count_ > 0) {
          T v = pop();
          if (!skip(v)) return v;
        }
        if (closed_) return std::nullopt;
        skip_ = &skip;
        ++blocked_;
        cv_.wait(lk);
        --blocked_;
        skip_ = nullptr;
      }
    }
    bool close() {
      std::lock_guard<std::mutex> lk(mu_);
      if (closed_) return false;
      closed_ = true;
      changed();
      return true;
    }
    bool is_closed() {
      std::lock_guard<std::mutex> lk(mu_);
      return closed_;
    }
    size_t size() {
      std::lock_guard<std::mutex> lk(mu_);
      return count_;
    }
    size_t capacity() const { return cap_; }
    bool waits_with_skip() {
      std::lock_guard<std::mutex> lk(mu_);
      return skip_ != nullptr;
    }

    // With the mutex held (Select).
    SendStatus try_send_locked(T& v) {
      if (closed_) return SendStatus::closed;
      if (count_ >= cap_) return SendStatus::full;
      push(std::move(v));
      return SendStatus::ok;
    }
    RecvStatus try_recv_locked(T& out) {
      if (count_ > 0) {
        out = pop();
        return RecvStatus::value;
      }
      return closed_ ? RecvStatus::closed : RecvStatus::empty;
    }
    // The waiting receiver's skip test; null when none waits with one.
    void set_skip_locked(const Skip* skip) { skip_ = skip; }

   private:
    void push(T&& v) {
      if (skip_ && (*skip_)(v)) return;  // taken by the waiting receiver, which stays asleep
      buf_[(head_ + count_) % cap_].emplace(std::move(v));
      ++count_;
      changed();
    }
    T pop() {
      T v = std::move(*buf_[head_]);
      buf_[head_].reset();
      head_ = (head_ + 1) % cap_;
      --count_;
      changed();
      return v;
    }

    std::vector<std::optional<T>> buf_;  // ring of cap_ slots
    size_t head_ = 0;
    const Skip* skip_ = nullptr;
  };

 private:
  std::shared_ptr<State> s_;
};

// A close-only signal: nothing is ever sent; closing it wakes every receiver.
struct Unit {};
using Signal = Chan<Unit>;

}  // namespace lk
