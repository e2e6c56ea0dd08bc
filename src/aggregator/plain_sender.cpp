// The plain sender: plain-protocol lines in datagrams.
#include <stdexcept>

#include "aggregator/sender.h"
#include "aggregator/sender_setup.h"
#include "aggregator/sender_state.h"

namespace lk::aggregator {

void SendToAggregator(Chan<telemetry::Sample> metrics, std::optional<Chan<int>> senderExited,
                      const std::string& uri, const std::string& agentName, Logger* logger,
                      Clock& clock, const SideWork& side) {
  // Built first, so destroyed last: the token goes in only after the client is closed, and also
  // when CreateClient throws.
  ExitedToken token(std::move(senderExited));
  ClosingClient client(CreateClient(uri, logger));
  // The throw unwinds through both guards, so a stream client is closed here before the token is
  // put.
  if (!client->IsPacketOriented())
    throw std::logic_error("plain over unix socket not yet supported");

  SenderState state(*client, logger, "SendToAggregator", agentName, kPlainBufferSize);
  RunImmediateLoop(state, metrics, clock, kStatisticsPeriod, &SenderState::SendPlain, side);
}

}  // namespace lk::aggregator
