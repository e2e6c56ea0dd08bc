// The binary sender and its stream loop.
#include "core/aggregator/sender.h"
#include "core/aggregator/sender_setup.h"
#include "core/aggregator/sender_state.h"
#include "core/select.h"

namespace lk::aggregator {

void SendBinaryToAggregator(Chan<telemetry::Sample> metrics, std::optional<Chan<int>> senderExited,
                            const std::string& uri, const std::string& agentName, Logger* logger,
                            Clock& clock) {
  // Created before the client, so it is destroyed after it, and also when CreateClient throws.
  ExitedToken token(std::move(senderExited));
  ClosingClient client(CreateClient(uri, logger));
  if (client->IsPacketOriented()) {
    sendBinaryToAggregatorPacket(std::move(metrics), logger, *client, agentName, clock);
  } else {
    sendBinaryToAggregatorStream(std::move(metrics), logger, *client, agentName, clock);
  }
}

// Serves samples and the statistics timer from one Select until the sample queue is closed. Chan
// delivers queued values before it reports the close, so the final statistics come after the last
// sample.
void sendBinaryToAggregatorStream(Chan<telemetry::Sample> metrics, Logger* logger, Client& client,
                                  const std::string& agentName, Clock& clock) {
  // The handlers below capture state and done by reference, so both are declared before sel and
  // outlive it.
  SenderState state(client, logger, "sendBinaryToAggregatorStream", agentName, kStreamMessageSize);
  PeriodicTimer stats(clock, kStatisticsPeriod);
  bool done = false;
  Select sel;
  sel.recv<telemetry::Sample>(metrics, [&](std::optional<telemetry::Sample> s) {
    if (!s) {
      state.LogStatistics(true);
      done = true;
    } else if (state.Prepare(*s)) {
      state.SendBinary(*s);
    }
  });
  sel.recv<TimePoint>(stats.C(), [&](std::optional<TimePoint>) { state.LogStatistics(false); });
  while (!done) sel.wait();
}

}  // namespace lk::aggregator
