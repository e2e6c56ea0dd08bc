// The plain sender: plain-protocol lines in datagrams.
#include <stdexcept>

#include "core/aggregator/sender.h"
#include "core/aggregator/sender_setup.h"
#include "core/aggregator/sender_state.h"
#include "core/select.h"

namespace lk::aggregator {

// Sends each sample Prepare accepts as plain text and logs statistics on a timer, all from one
// loop. It returns once the sample queue is closed and drained.
void SendToAggregator(Chan<telemetry::Sample> metrics, std::optional<Chan<int>> senderExited,
                      const std::string& uri, const std::string& agentName, Logger* logger,
                      Clock& clock) {
  ExitedToken token(std::move(senderExited));
  ClosingClient client(CreateClient(uri, logger));
  // Checked before the sender state and timer exist; the exception unwinds the client first and
  // then the token.
  if (!client->IsPacketOriented())
    throw std::logic_error("plain over unix socket not yet supported");

  SenderState state(*client, logger, "SendToAggregator", agentName, kPlainBufferSize);
  PeriodicTimer stats(clock, kStatisticsPeriod);
  bool done = false;
  Select sel;
  sel.recv<telemetry::Sample>(metrics, [&](std::optional<telemetry::Sample> s) {
    // An empty optional means the queue is closed, so the last statistics are logged before the
    // loop is told to stop.
    if (!s) {
      state.LogStatistics(true);
      done = true;
    } else if (state.Prepare(*s)) {
      state.SendPlain(*s);
    }
  });
  sel.recv<TimePoint>(stats.C(), [&](std::optional<TimePoint>) { state.LogStatistics(false); });
  while (!done) sel.wait();
}

}  // namespace lk::aggregator
