// lk-es-metrics: the Elasticsearch monitoring agent.
#include "core/uptime/uptime.h"
#include "es_metrics/entry.h"

int main(int argc, char** argv) {
  lk::uptime::Start();
  lk::config::Config cfg;
  lk::es_metrics::Options opts;
  lk::es_metrics::configInit(cfg, opts, argc, argv);
  return 0;
}
