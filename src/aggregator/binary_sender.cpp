// The binary sender and its stream loop.
#include "aggregator/sender.h"
#include "aggregator/sender_setup.h"
#include "aggregator/sender_state.h"

namespace lk::aggregator {

void SendBinaryToAggregator(Chan<telemetry::Sample> metrics, std::optional<Chan<int>> senderExited,
                            const std::string& uri, const std::string& agentName, Logger* logger,
                            Clock& clock, const SideWork& side) {
  // Declared before client, so it is destroyed after it, and also when creating the client or
  // running the loop throws.
  ExitedToken token(std::move(senderExited));
  ClosingClient client(CreateClient(uri, logger));
  // The client itself decides the loop, since the transport is known only after uri has been
  // resolved into one.
  if (client->IsPacketOriented()) {
    sendBinaryToAggregatorPacket(std::move(metrics), logger, *client, agentName, clock, side);
  } else {
    sendBinaryToAggregatorStream(std::move(metrics), logger, *client, agentName, clock, side);
  }
}

void sendBinaryToAggregatorStream(Chan<telemetry::Sample> metrics, Logger* logger, Client& client,
                                  const std::string& agentName, Clock& clock, const SideWork& side) {
  // state works on the caller's client, which the caller's ClosingClient keeps alive until this
  // function has returned.
  SenderState state(client, logger, "sendBinaryToAggregatorStream", agentName, kStreamMessageSize);
  RunImmediateLoop(state, metrics, clock, kStatisticsPeriod, &SenderState::SendBinary, side);
}

}  // namespace lk::aggregator
