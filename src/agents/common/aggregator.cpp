#include "agents/common/aggregator.h"

#include <memory>
#include <optional>

#include "agents/checkin/checkin.h"
#include "aggregator/client.h"
#include "aggregator/logger.h"
#include "aggregator/sender.h"
#include "log/log.h"

namespace lk::common {
namespace {

constexpr Duration kProbeBudget = std::chrono::seconds(4);
constexpr Duration kProbeRetry = std::chrono::milliseconds(300);

// Creates a client for `uri` and writes an empty message through it: an
// empty datagram on UDP, the connection on a unix-domain socket.
Error Probe(const std::string& uri) {
  std::unique_ptr<aggregator::Client> client;
  if (Error err = aggregator::NewClient("auto", uri, client)) return err;
  std::int64_t n = 0;
  Error err = client->Write({}, n);
  client->Close();
  return err;
}

}  // namespace

void SendToAggregator(const std::vector<std::string>& uris, bool binary,
                      const std::string& agentName, Chan<telemetry::Sample> metrics,
                      Chan<int> senderExited, Clock& clock, const aggregator::SideWork& side) {
  checkin::ExitGuard exit(checkin::StartWithTimeout("aggregator.SendToAggregator", Duration::zero()));
  const TimePoint start = clock.Now();
  for (const std::string& uri : uris) {
    for (;;) {
      Error err = Probe(uri);
      if (!err) {
        log::Printf("Using aggregator URI {}", uri);
        auto send = binary ? aggregator::SendBinaryToAggregator : aggregator::SendToAggregator;
        // The token tells the exit handler that this sender has drained the
        // closed queue. A sender that throws puts none: the robust runner
        // starts another, whose token then counts, so samples queued before a
        // stop are never left behind.
        send(metrics, std::nullopt, uri, agentName, &aggregator::LineWriterLogger(), clock, side);
        senderExited.try_send(1);
        return;
      }
      if (aggregator::IsSocketTypeNotSupported(err) || clock.Now() - start >= kProbeBudget) {
        log::Printf("Ignoring aggregator URI {}: {}", uri, err.String());
        break;
      }
      Sleep(clock, kProbeRetry);
    }
  }
  log::Fatalln("No valid aggregator URIs");
}

}  // namespace lk::common
