#include "agents/common/aggregator.h"

#include <memory>

#include "agents/checkin/checkin.h"
#include "core/aggregator/client.h"
#include "core/aggregator/logger.h"
#include "core/aggregator/sender.h"
#include "log/log.h"

namespace lk::common {
namespace {

constexpr Duration kProbeBudget = std::chrono::seconds(4);
constexpr Duration kProbeRetry = std::chrono::milliseconds(300);

// Exits the check-in state on every way out.
class ExitOnReturn {
 public:
  explicit ExitOnReturn(std::shared_ptr<checkin::State> s) : s_(std::move(s)) {}
  ~ExitOnReturn() { s_->Exit(); }
  ExitOnReturn(const ExitOnReturn&) = delete;
  ExitOnReturn& operator=(const ExitOnReturn&) = delete;

 private:
  std::shared_ptr<checkin::State> s_;
};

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
                      Chan<int> senderExited, Clock& clock) {
  ExitOnReturn exit(checkin::StartWithTimeout("aggregator.SendToAggregator", Duration::zero()));
  const TimePoint start = clock.Now();
  for (const std::string& uri : uris) {
    for (;;) {
      Error err = Probe(uri);
      if (!err) {
        log::Printf("Using aggregator URI {}", uri);
        auto send = binary ? aggregator::SendBinaryToAggregator : aggregator::SendToAggregator;
        send(metrics, senderExited, uri, agentName, &aggregator::LineWriterLogger(), clock);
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
