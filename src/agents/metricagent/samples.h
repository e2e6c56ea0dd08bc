// Query samples from the sniffer agent: the handler that reads them off the
// sniffer link into the query-sample queue, and the sender that applies the
// sampling options and posts what gathered to the hosted API once per tick,
// diverting texts and plans to the security gateway when one is set up.
//
// Thread safety: one handler (the current sniffer connection's) writes the
// queue, the sender task reads it; they share nothing else. A sample belongs
// to the sender once it has left the queue. The sampling settings are fixed
// at start-up and only read here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "agents/checkin/checkin.h"
#include "apiclient/records.h"
#include "core/chan.h"
#include "port/socklink.h"

namespace lk::apiclient {
class Client;
}
namespace lk::sgclient {
class Client;
}

namespace lk::metricagent {

using SamplePtr = std::shared_ptr<apiclient::QuerySample>;
using SampleQueue = Chan<SamplePtr>;
// Called with each record before it is queued; may replace it.
using SampleCallback = std::function<void(SamplePtr& sample)>;

// The query-sample queue's capacity.
inline constexpr size_t kSampleQueueSize = 256;
// Text prefix of a sample whose text the security gateway keeps.
inline constexpr char kGatewayRefPrefix[] = "LKSG:";
// The sender's summary line comes every this many ticks.
inline constexpr int kSampleSummaryTicks = 60;

// The handler body on the sniffer link: "collectQuerySamples" gets
// "Started", then handleSampleConn runs, then "Exited".
void CollectQuerySamples(std::shared_ptr<socklink::Conn> conn, SampleQueue queue, bool blocking,
                         SampleCallback callback);

// Reads samples off `conn` until it fails (the end of the stream included),
// then logs "error reading sample: <error>" (WARN) and returns. A record the
// decoder skips (read whole, but not one that can be sent) is dropped with
// "collectQuerySamples: dropped sample: <why>" (WARN), and reading goes on. With
// "disable-sampling" every record is dropped. Blocking mode waits for room in
// the queue; otherwise a full queue drops the record, with one warning when
// a run of drops starts and one line with their number when it ends.
void handleSampleConn(socklink::Conn& conn, SampleQueue queue, bool blocking, const SampleCallback& callback);

// Once per tick: drains the queue through tryGetSample and posts the batch
// to "/queries/samples" with `api` (after the diversion to `gateway`, when
// there is one). Ends when `ticks` or the queue is closed, after sending
// what it drained; logs "sent %d query samples (%d bundles) to API" every
// 60th tick and at its end when samples went out since the last such line.
void SendQuerySamplesToAPI(SampleQueue queue, Chan<TimePoint> ticks, checkin::State& state,
                           std::shared_ptr<apiclient::Client> api, std::shared_ptr<sgclient::Client> gateway);

// One sample off the queue without waiting, after the sampling options:
// `sample` is set when one is to be sent; `open` is false once the queue is
// closed; `more` tells whether to go on draining.
struct Taken {
  SamplePtr sample;
  bool open = true;
  bool more = false;
};
Taken tryGetSample(const SampleQueue& queue);

// Moves text, plan and explain message of each sample of `batch` to the
// gateway and leaves "LKSG:<id>" as the text; on a failed save the samples
// go on without what was moved out. Nothing happens without a gateway.
void preProcessSecGwSamples(sgclient::Client* gateway, std::vector<SamplePtr>& batch);

}  // namespace lk::metricagent
