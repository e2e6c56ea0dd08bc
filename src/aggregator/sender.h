// The sending loops: drain the metric queue and deliver every Sample to the
// aggregator.
//
// Each loop is the queue's only reader and runs in the caller's thread until
// the queue is closed and empty; every sample queued before the close is
// sent. A loop adds the self-metric agents.<agent>.metrics_sent.count (kind
// 'c', the sample's number of points) to each sample when the agent name is
// not empty, skips samples without points, and logs a statistics line every
// 600 seconds and one when it ends. Send errors never stop a loop; they are
// only counted and reported in the statistics lines.
//
// `logger` may be null, which silences the lines. All time (timers, the
// pacing decisions) comes from `clock`, which must outlive the call.
//
// `side`, when given, is work that shares the loop's thread (see SideWork).
#pragma once

#include <optional>
#include <string>

#include "aggregator/client.h"
#include "aggregator/logger.h"
#include "aggregator/side_work.h"
#include "core/chan.h"
#include "core/clock.h"
#include "core/telemetry/telemetry.h"

namespace lk::aggregator {

// The plain sender: plain-protocol lines in datagrams of about 508 bytes.
//
// Creates the client with NewClient("auto", uri). When that fails it calls
// logger->Fatalln("unable to create client for", uri, ":", err), or without
// a logger throws std::runtime_error "unable to create client". A stream
// client throws std::logic_error "plain over unix socket not yet supported".
// On every way out (an exception included) the client is closed and, when
// `senderExited` is given, one token (1) is put into it without waiting (a
// full queue already holds a token).
void SendToAggregator(Chan<telemetry::Sample> metrics, std::optional<Chan<int>> senderExited,
                      const std::string& uri, const std::string& agentName, Logger* logger,
                      Clock& clock = RealClock(), const SideWork& side = {});

// The binary sender: creates the client as SendToAggregator does, then runs
// sendBinaryToAggregatorPacket for a datagram client and
// sendBinaryToAggregatorStream for a stream client. Closes the client and
// puts the token as SendToAggregator does.
void SendBinaryToAggregator(Chan<telemetry::Sample> metrics, std::optional<Chan<int>> senderExited,
                            const std::string& uri, const std::string& agentName, Logger* logger,
                            Clock& clock = RealClock(), const SideWork& side = {});

// Binary messages of at most 7735 bytes, written as each sample arrives. A
// failed write resets the client. Does not close the client.
void sendBinaryToAggregatorStream(Chan<telemetry::Sample> metrics, Logger* logger, Client& client,
                                  const std::string& agentName, Clock& clock = RealClock(),
                                  const SideWork& side = {});

// Binary datagrams of at most 508 bytes, paced over the first 725 ms of each
// second (see packet_sender.h). Starts with a random delay below 29 ms.
// Does not close the client.
void sendBinaryToAggregatorPacket(Chan<telemetry::Sample> metrics, Logger* logger, Client& client,
                                  const std::string& agentName, Clock& clock = RealClock(),
                                  const SideWork& side = {});

}  // namespace lk::aggregator
