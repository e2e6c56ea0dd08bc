/*
 * Runs the framework's connection search with this agent's driver and default parameters.
 */
#include "es_metrics/connect.h"

#include "agents/metricagent/connect_search.h"
#include "es_metrics/driver.h"

namespace lk::es_metrics {

common::Params DefaultConnParams() { return {{"host", "127.0.0.1"}, {"port", "9200"}}; }

std::shared_ptr<elastic::Client> connectToDB(Signal exitRequest) {
  // The driver must copy exitRequest before the next line moves it into the search.
  driver d(kDBRequestTimeout, exitRequest);
  const metricagent::Connection c = metricagent::ConnectToDB(d, DefaultConnParams(), std::move(exitRequest));
  return metricagent::HandleAs<elastic::Client>(c.handle);
}

}  // namespace lk::es_metrics
