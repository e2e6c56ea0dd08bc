/*
 * Runs the listening end of a local socket link. ConnectAgents starts a body that builds a shared
 * Link; Listen opens the socket, starts the watcher and stays in AcceptLoop, which gives each
 * connection to one task per remaining handler. The connections, the handler list, the running
 * count and the restart signal are shared under mu_. Closing intExit_ stops it all: the watcher
 * closes the socket and connections, waits for the count to reach zero and then reports the end,
 * unless the body is to run again.
 */
#include "agents/common/link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "agents/checkin/checkin.h"
#include "agents/common/fatal.h"
#include "agents/robustly/robustly.h"
#include "core/select.h"
#include "core/task.h"
#include "core/telemetry/telemetry.h"
#include "core/text.h"
#include "log/log.h"
#include "port/locking.h"

namespace lk::common {
namespace {

using socklink::Conn;
using socklink::Listener;

constexpr auto kAcceptRetryPause = std::chrono::milliseconds(250);

// The state that the accept loop, the watcher and the handler tasks share.
class Link : public std::enable_shared_from_this<Link> {
 public:
  Link(std::string path, std::string checkinName, LinkSignals signals, Signal intExit,
       std::vector<CommFunc> handlers)
      : path_(std::move(path)),
        checkin_(std::move(checkinName)),
        signals_(std::move(signals)),
        intExit_(std::move(intExit)),
        handlers_(std::move(handlers)) {}

  void Listen();
  // The body is leaving through an exception and will run again with the
  // same signals: this link's watcher must not report the link ended.
  void Restarting() { restarting_ = true; }

 private:
  void Update(const char* word) {
    if (!checkin_.empty()) checkin::Update(checkin_, word, "");
  }
  void Watch();
  void AcceptLoop();
  void RunHandler(size_t i, std::shared_ptr<Conn> conn, Signal restart, CommFunc handler);
  // Wait-counter steps; Leave wakes WaitIdle at zero.
  void Leave() {
    std::lock_guard lk(mu_);
    if (--running_ == 0) idle_.notify_all();
  }
  void WaitIdle() {
    std::unique_lock lk(mu_);
    idle_.wait(lk, [this] { return running_ == 0; });
  }
  static void CloseConn(std::shared_ptr<Conn>& c) {
    if (c) c->Close();
    c.reset();
  }

  const std::string path_;
  const std::string checkin_;
  const LinkSignals signals_;
  const Signal intExit_;

  std::shared_ptr<Listener> listener_;
  std::mutex mu_;
  std::condition_variable idle_;
  // The connection being served, and the one before it, which stays open until the next accept
  // returns.
  std::shared_ptr<Conn> current_, previous_;
  std::vector<CommFunc> handlers_;  // entries emptied when their handler is done
  int running_ = 0;                 // accepts and handler tasks running
  Signal restart_;
  std::atomic<bool> restarting_{false};
};

void Link::Listen() {
  const size_t slash = path_.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : path_.substr(0, slash);
  // The path needs a real folder part: "run/a.sock" passes, while "a.sock", "/a.sock" and
  // "./a.sock" end the process.
  if (dir.empty() || dir == "." || dir.back() == '/' || dir.back() == '\\') {
    Fatalln(1, "invalid socket path", path_);
  }
  // A stale socket file from an earlier run goes; when there is none, the
  // folder may be missing. Only its owner may reach the socket.
  if (::unlink(path_.c_str()) != 0) {
    if (Error err = locking::MkdirAll(dir, 0700)) Fatalln(1, "error creating run dir:", err);
  }
  std::string pipeName;
  std::unique_ptr<Listener> listener;
  // Only the error matters here; the socket is opened at path_ itself.
  Error err = resolve(path_, pipeName);
  if (!err) err = Listener::Listen(path_, listener);
  if (err) Fatalln(1, err);
  listener_ = std::move(listener);

  Go("linkWatcher", [self = shared_from_this()] { self->Watch(); });
  AcceptLoop();
  listener_->Close();
}

void Link::Watch() {
  bool requested = false;
  Select sel;
  sel.recv<Unit>(signals_.exitRequest, [&](std::optional<Unit>) { requested = true; });
  sel.recv<Unit>(intExit_, nullptr);
  sel.wait();
  // The owner asked for the end, so the accept loop still has to be told.
  if (requested) intExit_.close();
  {
    std::lock_guard lk(mu_);
    listener_->Close();
    CloseConn(current_);
    CloseConn(previous_);
    // Handlers run until their connection is done or restart closes, so both are closed before the
    // wait below.
    restart_.close();
  }
  WaitIdle();
  if (!restarting_) signals_.exitCompleted.close();
}

void Link::AcceptLoop() {
  uint64_t errors = 0;
  while (!intExit_.closed()) {
    {
      std::lock_guard lk(mu_);
      // The handlers keep working on the old connection while the accept waits for a new peer.
      previous_ = std::move(current_);
      current_.reset();
      // Counting the accept makes the watcher wait for it too before it reports the end.
      ++running_;
    }
    std::shared_ptr<Conn> conn;
    Error err = listener_->Accept(conn);
    {
      std::lock_guard lk(mu_);
      if (--running_ == 0) idle_.notify_all();
      if (!err && !conn) err = Error("EOF");
      if (!err) {
        // The watcher may have closed current_ already and would miss a connection stored now, so
        // it is closed here.
        if (intExit_.closed()) {
          conn->Close();
        } else {
          current_ = conn;
        }
      }
      CloseConn(previous_);
    }
    // The old connection's handlers must all return first: they write to handlers_ by index, and
    // the erase below shifts the indexes.
    WaitIdle();
    {
      std::lock_guard lk(mu_);
      std::erase_if(handlers_, [](const CommFunc& h) { return !h; });
      if (handlers_.empty()) intExit_.close();
    }
    if (intExit_.closed()) break;
    if (err) {
      Update(checkin::kError);
      // With a pause of 250 ms after each error, 240 errors take about a minute, so a lasting
      // failure logs about one line a minute.
      if (++errors % kAcceptErrorsPerWarning == 0) log::Warnln("error accepting connection:", err);
      Timer pause(RealClock(), kAcceptRetryPause);
      // Waiting on the exit signal as well keeps the pause from delaying the end.
      Select sel;
      sel.recv<Unit>(intExit_, nullptr);
      sel.recv<TimePoint>(pause.C(), nullptr);
      sel.wait();
      continue;
    }
    Update(checkin::kOK);
    std::lock_guard lk(mu_);
    // The watcher may have cleared current_ since the accept; no handler is started then.
    if (!current_ || intExit_.closed()) continue;
    // Each connection needs a new signal, as the last one may be closed and would stop the new
    // handlers at once.
    restart_ = Signal();
    for (size_t i = 0; i < handlers_.size(); ++i) {
      // Counted once started: the task's own Leave needs the lock held here.
      Go("linkHandler", [self = shared_from_this(), i, conn = current_, restart = restart_, h = handlers_[i]] {
        self->RunHandler(i, conn, restart, h);
      });
      ++running_;
    }
  }
}

void Link::RunHandler(size_t i, std::shared_ptr<Conn> conn, Signal restart, CommFunc handler) {
  const CommFuncExitcode code = handler(conn, restart);
  {
    std::lock_guard lk(mu_);
    if (code == kConnectionDone) {
      conn->Close();
      restart_.close();
    } else if (code == kHandlerDone) {
      // The slot is emptied, not erased, so the indexes held by the other handler tasks stay
      // valid.
      if (i < handlers_.size()) handlers_[i] = nullptr;
      if (std::all_of(handlers_.begin(), handlers_.end(), [](const CommFunc& h) { return !h; })) intExit_.close();
    } else {
      conn->Close();
      restart_.close();
      intExit_.close();
    }
  }
  // Leave locks mu_ itself, so it must come after the block above has released it.
  Leave();
}

}  // namespace

LinkSignals ConnectAgents(const std::string& socketPath, const std::string& checkinName, LinkStarter starter,
                          std::vector<CommFunc> handlers) {
  LinkSignals signals;
  if (handlers.empty()) {
    signals.exitCompleted.close();
    return signals;
  }
  // Captures copies, because the body can run after this call has returned, and more than once.
  // Each run gets a new Link and the full handler list, but the same owner signals.
  auto body = [=] {
    if (!checkinName.empty()) checkin::Update(checkinName, checkin::kStarted, "");
    Signal intExit;
    // Shared with the watcher and the handler tasks, which outlive the body.
    auto link = std::make_shared<Link>(socketPath, checkinName, signals, intExit, handlers);
    struct Leave {
      const std::string& name;
      Signal& intExit;
      Link& link;
      ~Leave() {
        // Must come before intExit closes: that wakes the watcher, which reads the restarting flag
        // to decide whether to report the end.
        if (std::uncaught_exceptions() > 0) link.Restarting();
        intExit.close();
        if (!name.empty()) checkin::Update(name, checkin::kExited, "");
      }
    } leave{checkinName, intExit, *link};
    link->Listen();
  };
  if (starter) {
    starter(body);
  } else {
    Go("ConnectAgents", [body] { robustly::Run(body, robustly::RunOptions{}); });
  }
  return signals;
}

Error resolve(const std::string& socketPath, std::string& pipeName) {
  const std::string name = telemetry::ScrubMetricNameComponent(text::TrimSpace(socketPath));
  if (name.empty() || name.find('?') != std::string::npos) return Error("invalid socket name");
  pipeName = "\\\\.\\pipe\\" + name;
  return Error();
}

}  // namespace lk::common
