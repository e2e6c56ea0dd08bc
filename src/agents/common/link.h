// ConnectAgents: the listening end of a local link between two agents on
// one host. It accepts one peer connection at a time on a unix-domain
// socket, runs every connection handler on it, replaces the connection when
// the peer reconnects, and shuts down in order when its owner asks.
//
// Thread safety: ConnectAgents may be called from any thread; the link runs
// in tasks of its own (the link body, a watcher, one task per handler and
// connection). The returned signals are handles to share freely.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/chan.h"
#include "core/error.h"
#include "port/socklink.h"

namespace lk::common {

// What a connection handler tells the link when it returns.
using CommFuncExitcode = uint8_t;
// The connection is finished: the link closes it, signals restart to the
// connection's other handlers and waits for the next peer connection.
inline constexpr CommFuncExitcode kConnectionDone = 0;
// This handler is finished for good; with no handler left the link ends.
inline constexpr CommFuncExitcode kHandlerDone = 1;
// 2 and above: the whole link must end.
inline constexpr CommFuncExitcode kLinkDone = 2;

// A connection handler: runs on one accepted connection until it is done or
// the restart signal (only ever closed) is closed.
using CommFunc = std::function<CommFuncExitcode(std::shared_ptr<socklink::Conn> conn, Signal restart)>;

// What the owner keeps of a link: close `exitRequest` to end it;
// `exitCompleted` is closed once it has ended.
struct LinkSignals {
  Signal exitRequest;
  Signal exitCompleted;
};

// Starts the link body as a task; none: a task under the robust runner with
// default options.
using LinkStarter = std::function<void(std::function<void()> body)>;

// Listens on `socketPath` and serves `handlers` on each accepted
// connection. `checkinName` (may be empty) gets "Started", "OK"/"Error" per
// accept and "Exited". A bad socket path, a run directory that cannot be
// made or a socket that cannot be listened on end the process (status 1).
// With no handlers, `exitCompleted` comes back closed and nothing starts.
LinkSignals ConnectAgents(const std::string& socketPath, const std::string& checkinName, LinkStarter starter,
                          std::vector<CommFunc> handlers);

// The name of the link's socket as the system knows it ("\\.\pipe\" and
// the path scrubbed as a metric-name component); "invalid socket name" when
// that scrubs to nothing or holds "?". The link checks every path with it.
Error resolve(const std::string& socketPath, std::string& pipeName);

// Accept errors in a row before the link logs one of them.
inline constexpr uint64_t kAcceptErrorsPerWarning = 240;

}  // namespace lk::common
