/*
 * Ends the process in an orderly way on a signal. The optional event sender and exit handler run
 * as parallel tasks, while the calling thread waits for both under one deadline, then logs a
 * single line with the outcomes and exits. Each task writes its result flags first and closes its
 * channel last, so the waiting side reads a flag only after seeing the close.
 */
#include "agents/signals/signals.h"

#include <unistd.h>

#include <exception>
#include <memory>

#include "agents/robustly/panic.h"
#include "core/chan.h"
#include "core/select.h"
#include "core/signals/signals.h"
#include "core/task.h"
#include "log/log.h"

namespace lk::agents::signals {

void ProgressMarker::Set(std::string text) {
  Set([t = std::move(text)] { return t; });
}

void ProgressMarker::Set(std::function<std::string()> describe) {
  std::lock_guard<std::mutex> lk(mu_);
  describe_ = std::move(describe);
}

std::string ProgressMarker::String() const {
  std::function<std::string()> d;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Copied under the lock but called outside it, so a slow description doesn't block Set, and
    // one that calls Set itself can't deadlock.
    d = describe_;
  }
  return d ? d() : "<nil>";
}

void HandleSignal(int sig, const HandlerOptions& options) {
  // Started before the tasks, so the deadline covers both together rather than each in turn.
  Timer timer(*options.clock, kShutdownTimeout);
  const std::string sigText = lk::signals::SignalText(sig);

  // State shared with the two tasks, which may outlive this call when they hang.
  struct Shared {
    Signal sent;
    Signal cleaned;
    ProgressMarker progress;
    bool clean = false;     // written before `cleaned` closes
    bool panicked = false;  // likewise
    bool eventSent = false;  // written before `sent` closes
  };
  auto shared = std::make_shared<Shared>();

  if (options.sendShutdownEvent) {
    Go("shutdown-event", [shared, send = options.sendShutdownEvent,
                          msg = options.agentName + " " + options.version + " stopped: signal received (" + sigText + ")"] {
      // A failing sender must not end the process outside the orderly stop:
      // it is logged, and the line reports the event as not sent.
      try {
        send(msg);
        shared->eventSent = true;
      } catch (...) {
        const robustly::Panic p = robustly::Describe(std::current_exception());
        log::Printf("EXIT EVENT PANIC: {}\n{}", p.value, p.stack);
      }
      // Also reached after an exception; otherwise the wait would last until the deadline.
      shared->sent.close();
    });
  }
  if (options.exitHandler) {
    Go("exit-handler", [shared, handler = options.exitHandler, sig] {
      try {
        // Stays false when the handler throws, which is why the panic flag is tested first below.
        shared->clean = handler(sig, shared->progress);
      } catch (...) {
        shared->panicked = true;
        const robustly::Panic p = robustly::Describe(std::current_exception());
        log::Printf("EXIT CLEANUP PANIC: {}\n{}", p.value, p.stack);
      }
      shared->cleaned.close();
    });
  }

  std::string eventWord = "[event:timeout]";
  std::string extraWord;
  bool sentPending = static_cast<bool>(options.sendShutdownEvent);
  bool cleanedPending = static_cast<bool>(options.exitHandler);
  while (sentPending || cleanedPending) {
    bool timedOut = false;
    // Built anew each round without the channels already seen closed: a closed channel is always
    // ready and would make the loop spin.
    Select sel;
    sel.recv<TimePoint>(timer.C(), [&](std::optional<TimePoint>) { timedOut = true; });
    if (sentPending) {
      sel.recv<Unit>(shared->sent, [&](std::optional<Unit>) {
        sentPending = false;
        if (shared->eventSent) eventWord = "[event:sent]";
      });
    }
    if (cleanedPending) {
      sel.recv<Unit>(shared->cleaned, [&](std::optional<Unit>) {
        cleanedPending = false;
        extraWord = shared->panicked ? "[extra:panic]" : shared->clean ? "[extra:clean]" : "[extra:dirty]";
      });
    }
    sel.wait();
    if (timedOut) {
      // A handler still running is reported with its latest progress, for example
      // "[extra:timeout:<nil>]" when it never set any. One that has finished keeps its word.
      if (cleanedPending) {
        std::string marker;
        try {
          marker = shared->progress.String();
        } catch (...) {
          marker = "panic";
        }
        extraWord = "[extra:timeout:" + marker + "]";
      }
      break;
    }
  }

  log::Println(options.agentName, "version", options.version, "exiting on", sigText, eventWord, extraWord);
  if (options.exit) {
    options.exit(0);
  } else {
    // Skips static destructors and atexit handlers, which could otherwise run while a hung task
    // still uses what they tear down.
    _exit(0);
  }
}

void HandleStandardSignals(const HandlerOptions& options) {
  // Holds the options by reference, so they must outlive every call of this handler.
  lk::signals::HandleStandardSignals([&options](int sig) { HandleSignal(sig, options); });
}

}  // namespace lk::agents::signals
