/*
 * Registers the agent's two features, sets their starting state from the options and starts the
 * task that publishes them. InitFeatures keeps both handles in one mutex-guarded record, from
 * which the two getters hand out shared copies to other tasks. The publishing task works on values
 * captured at start-up, so the options, the API client and the ticker must be in place before
 * InitFeatures runs.
 */
#include "agents/metricagent/features_init.h"

#include <mutex>

#include "agents/metricagent/framework.h"
#include "agents/metricagent/options.h"
#include "agents/metricagent/query_settings.h"
#include "apiclient/client.h"

namespace lk::metricagent {
namespace {

using features::ServiceState;
using features::ServiceStateSeverity;

struct Registered {
  std::mutex mu;
  std::shared_ptr<features::Feature> db;
  std::shared_ptr<features::Feature> samples;
};

Registered& R() {
  static Registered* r = new Registered;  // read by tasks until the process ends
  return *r;
}

// The attribute "default": what happens to a sample's text.
const char* SampleTextMode(const Options& o) {
  // The order decides when several options are set: with both disableSampling and
  // disableSamplingText on, the result is "disabled".
  if (o.disableSampling) return "disabled";
  if (o.disableSamplingText) return "metadata";
  if (!o.queryCommentPattern.empty()) return "comments";
  return "enabled";
}

}  // namespace

void InitFeatures(const std::string& agentName, std::shared_ptr<polytick::Ticker> ticker) {
  const Options& o = Opts();

  auto db = features::Register(kDBConnectionFeature, "DB Connection");
  db->SetState(ServiceState::Initializing);

  auto samples = features::Register(kQuerySamplesFeature, "Query samples");
  // dynSampleText keeps the feature out of Disabled even with disableSampling on, though "default"
  // still reads "disabled" then.
  samples->SetState(o.disableSampling && !o.dynSampleText ? ServiceState::Disabled : ServiceState::Initializing);
  samples->SetAttribute("default", SampleTextMode(o));
  if (o.dynSampleText) {
    // The sample sender's "OK" shows as Initializing.
    samples->OverrideOkState(ServiceState::Initializing, ServiceStateSeverity::Default, "");
    samples->SetAttribute("dyn", "allowed");
  } else {
    samples->SetAttribute("dyn", "forbidden");
  }
  samples->SetAttribute("sdv", SecurityGatewayClientCreated() ? "on" : "off");

  {
    std::lock_guard<std::mutex> lk(R().mu);
    R().db = db;
    R().samples = samples;
  }

  if (!ticker) return;
  features::Publisher publish;
  if (std::shared_ptr<apiclient::Client> client = ApiClient()) {
    publish = [client](uint64_t hostId, const std::string& agent, const std::vector<apiclient::AgentFeature>& list) {
      return client->Agents.PublishFeatures(hostId, agent, list);
    };
  }
  auto sub = ticker->Subscribe("FeatureSendLoop");
  // Unsubscribe is reached only when SendLoop returns. If SendLoop throws, the runner calls the
  // body again with the same captured subscription, which is therefore still open.
  GoRobust("FeatureSendLoop", [sub, agentName, hostId = o.hostId, publish] {
    features::SendLoop(agentName, hostId, publish, sub->C());
    sub->Unsubscribe();
  });
}

std::shared_ptr<features::Feature> DBConnectionFeature() {
  std::lock_guard<std::mutex> lk(R().mu);
  return R().db;
}

std::shared_ptr<features::Feature> QuerySamplesFeature() {
  std::lock_guard<std::mutex> lk(R().mu);
  return R().samples;
}

bool SecurityGatewayClientCreated() { return SecurityGatewayClient() != nullptr; }

}  // namespace lk::metricagent
