#include "es_metrics/connect.h"

#include "core/select.h"
#include "core/text.h"
#include "log/log.h"

namespace lk::es_metrics {

ConnParams DefaultConnParams() { return {{"host", "127.0.0.1"}, {"port", "9200"}}; }

std::shared_ptr<elastic::Client> connectToDB(Signal exitRequest, const ConnParams& params, Clock& clock,
                                             GetDBFunc getdb) {
  if (!getdb) getdb = [](const ConnParams& p, std::shared_ptr<elastic::Client>& out) { return getDB(p, out); };
  const std::string where = params.at("host") + ":" + params.at("port");
  for (size_t attempt = 0;; ++attempt) {
    if (exitRequest.closed()) return nullptr;
    std::shared_ptr<elastic::Client> client;
    const Error err = getdb(params, client);
    if (!err && client) return client;
    const Duration pause = kRetryTable[std::min(attempt, kRetryTable.size() - 1)];
    log::Warnf("cannot connect to Elasticsearch at {}: {}; trying again in {}", where, err.String(),
               text::FormatDuration(pause));
    bool exit = false;
    Timer timer(clock, pause);
    Select sel;
    sel.recv<Unit>(exitRequest, [&](std::optional<Unit>) { exit = true; });
    sel.recv<TimePoint>(timer.C(), [](std::optional<TimePoint>) {});
    sel.wait();
    if (exit) return nullptr;
  }
}

}  // namespace lk::es_metrics
