// The features that every metric agent reports, "DB Connection" and "Query
// Samples", and the task that publishes them.
#pragma once

#include <memory>
#include <string>

#include "agents/features/features.h"
#include "core/polytick/polytick.h"

namespace lk::metricagent {

inline constexpr char kDBConnectionFeature[] = "DB Connection";
inline constexpr char kQuerySamplesFeature[] = "Query Samples";

// Registers "DB Connection" in state Initializing and "Query Samples" in
// state Initializing (Disabled when "disable-sampling" is on and
// "dyn-sample-text" off), with the attributes "default" (disabled,
// metadata, comments or enabled), "dyn" (allowed or forbidden; allowed
// also makes the sample sender's Ok show as Initializing) and "sdv" (on
// when a security-gateway client was created), all from Opts().
// With a ticker, subscribes "FeatureSendLoop" and starts, under GoRobust,
// the task that runs features::SendLoop for `agentName` and the host id
// through ApiClient()'s agents service (none: nothing is posted) and
// unsubscribes when the ticker stops.
// Call once, in the first thread, after ConfigInit.
void InitFeatures(const std::string& agentName, std::shared_ptr<polytick::Ticker> ticker);

// The features registered by InitFeatures (null before it), for the tasks
// that drive them: the connection search sets "DB Connection", the sample
// sender mirrors its check-in state into "Query Samples". Thread-safe.
std::shared_ptr<features::Feature> DBConnectionFeature();
std::shared_ptr<features::Feature> QuerySamplesFeature();

// Whether start-up created a security-gateway client, which takes the text
// of query samples (SecurityGatewayClient() is set).
bool SecurityGatewayClientCreated();

}  // namespace lk::metricagent
