/*
 * Moves query samples from a socket connection through a queue to the API. handleSampleConn
 * decodes records and queues them; SendQuerySamplesToAPI wakes on ticks, drains the queue through
 * tryGetSample, which applies the filter and text rules, and sends what remains as one batch. With
 * a gateway client, texts and plan details go to the gateway first, and the API gets a reference
 * instead. The rules run on the consumer side, so a callback given to the reader sees samples
 * before any text is removed.
 */
#include "agents/metricagent/samples.h"

#include <simdjson.h>

#include <string_view>

#include "agents/metricagent/options.h"
#include "agents/metricagent/query_settings.h"
#include "agents/metricagent/sample_text_whitelist.h"
#include "apiclient/client.h"
#include "core/digest/digest.h"
#include "gob/sample_decoder.h"
#include "log/log.h"
#include "sgclient/client.h"

namespace lk::metricagent {
namespace {

constexpr char kCollectName[] = "collectQuerySamples";

// The link connection as the decoder's byte source.
class ConnSource final : public gob::Source {
 public:
  // Keeps only a reference, so the connection must outlive the source and the decoder reading from
  // it.
  explicit ConnSource(socklink::Conn& conn) : conn_(conn) {}
  Error Read(char* buf, size_t n, size_t& got) override { return conn_.Read(buf, n, got); }

 private:
  socklink::Conn& conn_;
};

// Text, reason and truncation flag change together, so a sample without text says why and does not
// claim to be cut.
void ClearText(apiclient::QuerySample& s, const char* reason) {
  s.Text.clear();
  s.TextEmptyReason = reason;
  s.Truncated = false;
}

// The comment rule: the text becomes the comments the digest finds in it,
// or the part of them that the comment pattern's expression matches.
void RestrictToComments(apiclient::QuerySample& s, const CommentPattern& pattern) {
  std::string query = s.Text;
  const digest::Result d = digest::Digest(query, digest::kCollectComments);
  // The flag described the full query text, which is replaced in the branches below.
  s.Truncated = false;
  if (d.comments.empty()) {
    ClearText(s, "comments-empty");
    return;
  }
  if (pattern.kind == CommentPattern::Kind::kAnyComment) {
    s.Text = d.comments;
    return;
  }
  re2::StringPiece match;
  // Unanchored, so the expression may match anywhere in the comments; the one requested group is
  // the whole match.
  if (!pattern.re->Match(d.comments, 0, d.comments.size(), re2::RE2::UNANCHORED, &match, 1)) {
    ClearText(s, "comments-mismatch");
    return;
  }
  std::string text(match.data(), match.size());
  if (!text.starts_with("/*")) text.insert(0, "/* ");
  if (!text.ends_with("*/")) text += " */";
  s.Text = std::move(text);
}

// The text of a plan that was a non-empty text; none otherwise (a []byte
// plan is a JSON string as well, but not a text).
std::optional<std::string> PlanText(const apiclient::QuerySample& s) {
  const std::optional<std::string>& plan = s.Plan;
  // A JSON string of fewer than three characters, such as "", has no content, and a plan not
  // starting with a quote is no string.
  if (!s.PlanIsText || !plan || plan->size() < 3 || plan->front() != '"') return std::nullopt;
  simdjson::dom::parser parser;
  std::string_view text;
  if (parser.parse(*plan).get_string().get(text) || text.empty()) return std::nullopt;
  // The view points into the parser's own buffer, which dies with this function, so the text is
  // copied out.
  return std::string(text);
}

}  // namespace

void CollectQuerySamples(std::shared_ptr<socklink::Conn> conn, SampleQueue queue, bool blocking,
                         SampleCallback callback) {
  checkin::Update(kCollectName, checkin::kStarted, "");
  // The destructor reports the exit on whichever path the function is left, an exception included.
  struct Exit {
    ~Exit() { checkin::Update(kCollectName, checkin::kExited, ""); }
  } exit;
  handleSampleConn(*conn, std::move(queue), blocking, callback);
}

void handleSampleConn(socklink::Conn& conn, SampleQueue queue, bool blocking, const SampleCallback& callback) {
  ConnSource source(conn);
  gob::SampleDecoder decoder(source);
  uint64_t discarded = 0;
  for (;;) {
    // A new object per record, because the queue and the callback may still hold the previous one.
    auto sample = std::make_shared<apiclient::QuerySample>();
    if (Error err = decoder.Decode(*sample)) {
      checkin::Update(kCollectName, checkin::kError, "");
      // Decoding may go on after a skipped record; with other errors the position in the stream is
      // no longer known to be good, so the function returns.
      if (err.code() == gob::kErrRecordSkipped) {
        // Only that record is lost; the stream is still in step.
        log::Warnln("collectQuerySamples: dropped sample:", err);
        continue;
      }
      log::Warnln("error reading sample:", err);
      return;
    }
    // Records are still decoded when sampling is off, which keeps reading from the sender; they
    // just go no further.
    if (Opts().disableSampling) {
      checkin::Update(kCollectName, checkin::kOK, "");
      continue;
    }
    // The callback gets the same object that is queued next, not a copy. It runs before queueing
    // because afterwards the consumer may already be changing the sample.
    if (callback) callback(sample);
    if (blocking) {
      // Waits for room in the queue, so a slow consumer slows down reading here. The non-blocking
      // path below drops the sample instead.
      queue.send(std::move(sample));
      checkin::Update(kCollectName, checkin::kOK, "");
      continue;
    }
    if (queue.try_send(std::move(sample)) == SendStatus::ok) {
      checkin::Update(kCollectName, checkin::kOK, "");
      if (discarded > 0) {
        log::Println("collectQuerySamples: queued sample successfully after discarding", discarded);
        discarded = 0;
      }
      continue;
    }
    checkin::Update(kCollectName, checkin::kError, "");
    // Warns on the first drop of a run only; the next success logs the total. Three drops in a row
    // give one warning and then one line with the count 3.
    if (discarded == 0) log::Warnln("collectQuerySamples: cannot queue sample");
    ++discarded;
  }
}

Taken tryGetSample(const SampleQueue& queue) {
  Taken t;
  SamplePtr s;
  switch (queue.try_recv(s)) {
    case RecvStatus::empty:
      return t;
    case RecvStatus::closed:
      t.open = false;
      return t;
    case RecvStatus::value:
      break;
  }
  // Set before the filters, so a rejected sample still tells the caller to go on draining.
  t.more = true;
  const Options& o = Opts();
  if (o.disableSampling || !s || !QueryPatternFilter().CanSample(s->Text)) return t;
  const CommentPattern& comments = QueryCommentPattern();
  // A whitelisted ID escapes only this branch; the empty-text and comment rules below still apply
  // to it.
  if (o.disableSamplingText && !sampleTextWhitelist().Contains(s->Query)) {
    ClearText(*s, "text-disabled");
  } else if (s->Text.empty() || s->Text == "/**/") {
    s->Text.clear();
    // A reason that came with the sample is kept.
    if (s->TextEmptyReason.empty()) s->TextEmptyReason = "text-empty";
    s->Truncated = false;
  } else if (comments.InForce()) {
    RestrictToComments(*s, comments);
  }
  t.sample = std::move(s);
  return t;
}

void preProcessSecGwSamples(sgclient::Client* gateway, std::vector<SamplePtr>& batch) {
  if (!gateway) return;
  std::vector<std::shared_ptr<sgclient::QuerySample>> records;
  std::vector<size_t> positions;
  for (size_t i = 0; i < batch.size(); ++i) {
    // Safe to dereference because tryGetSample passes on no null samples.
    apiclient::QuerySample& s = *batch[i];
    auto r = std::make_shared<sgclient::QuerySample>();
    bool moved = false;
    if (!s.Text.empty()) {
      r->Text = std::move(s.Text);
      // A moved-from string has an unspecified value, so it is cleared explicitly.
      s.Text.clear();
      moved = true;
    }
    if (std::optional<std::string> plan = PlanText(s)) {
      r->Plan = std::move(*plan);
      s.Plan.reset();
      s.PlanIsText = false;
      moved = true;
    }
    if (s.Explain && !s.Explain->Message.empty()) {
      r->PlanErrMsg = s.Explain->Message;
      s.Explain.reset();
      moved = true;
    }
    if (!moved) continue;
    records.push_back(std::move(r));
    // Remembers which batch entry a record came from, since entries with nothing to move are left
    // out: if only entries 0 and 2 have text, record 1 belongs to entry 2.
    positions.push_back(i);
  }
  if (records.empty()) return;
  sgclient::SaveSamplesResponse resp;
  const Error err = gateway->Queries.SaveSamples(records, resp).Err;
  // The count must match before IDs are used by index below. The fields were already moved out of
  // the batch, so after a failure those samples go on to the API without them.
  if (err || resp.SampleIds.size() != records.size()) {
    log::Warnf("SG SaveSamples failed [{}/{}]: {}", records.size(), resp.SampleIds.size(), err.String());
    return;
  }
  // The reference goes into Text even when only a plan or an error message was moved.
  for (size_t k = 0; k < positions.size(); ++k) batch[positions[k]]->Text = kGatewayRefPrefix + resp.SampleIds[k];
}

void SendQuerySamplesToAPI(SampleQueue queue, Chan<TimePoint> ticks, checkin::State& state,
                           std::shared_ptr<apiclient::Client> api, std::shared_ptr<sgclient::Client> gateway) {
  uint64_t sum = 0, bundles = 0;
  // The summary comes on every 60th tick counted from the first; ticks
  // with nothing to do are not delivered (no wake-up), so the count is
  // kept by the ticks' times.
  std::optional<TimePoint> due;
  const auto skip = [&](const TimePoint& t) {
    // A tick is let through when samples wait, the queue is closed, or a summary is due with
    // something to report.
    return queue.size() == 0 && !queue.closed() && !(sum > 0 && due && t >= *due);
  };
  for (bool last = false; !last;) {
    const std::optional<TimePoint> tick = ticks.recv_skipping(skip);
    // Without a tick this is the final round, but it still drains and sends what is queued.
    if (!tick) last = true;
    // Windows that passed with nothing sent end silently.
    if (tick) {
      // The first tick counts as number one, so with 60 ticks and a first tick at T the summary
      // falls due at T+59 s.
      if (!due) due = *tick + (kSampleSummaryTicks - 1) * std::chrono::seconds(1);
      while (sum == 0 && *tick > *due) *due += kSampleSummaryTicks * std::chrono::seconds(1);
    }
    std::vector<SamplePtr> batch;
    for (;;) {
      Taken t = tryGetSample(queue);
      if (t.sample) batch.push_back(std::move(t.sample));
      if (!t.open) {
        log::Println("Samples channel closed, exiting SendQuerySamplesToAPI");
        last = true;
      }
      if (!t.more) break;
    }
    if (!batch.empty()) {
      // Has to run before AddSamples, so that the batch already carries gateway references in
      // place of raw text.
      preProcessSecGwSamples(gateway.get(), batch);
      const Error err = api ? api->Queries.AddSamples(batch).Err : Error("no API client");
      if (err) {
        state.Error("");
        log::Warnf("error sending {} samples to API: {}", batch.size(), err.text());
      } else {
        state.Ok();
        // Only delivered samples count towards the summary.
        sum += batch.size();
        ++bundles;
      }
    }
    if (last || (tick && due && *tick >= *due)) {
      if (sum > 0) {
        log::Printf("sent {} query samples ({} bundles) to API", sum, bundles);
        // Needs no reset in the other case: bundles grows only together with sum.
        bundles = 0;
      }
      sum = 0;
      if (tick) due = *tick + kSampleSummaryTicks * std::chrono::seconds(1);
    }
  }
}

}  // namespace lk::metricagent
