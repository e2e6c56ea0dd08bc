// lk-es-metrics: the Elasticsearch monitoring agent.
#include "core/uptime/uptime.h"
#include "es_metrics/entry.h"
#include "log/log.h"

int main(int argc, char** argv) {
  lk::uptime::Start();
  lk::config::Config cfg;
  lk::es_metrics::Options opts;
  if (const lk::Error err = lk::es_metrics::configInit(cfg, opts, argc, argv)) lk::log::Fatalln(err);
  return 0;
}
