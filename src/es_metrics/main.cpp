// lk-es-metrics: the Elasticsearch monitoring agent.
#include <cstdio>

#include "es_metrics/entry.h"

int main(int argc, char** argv) {
  lk::config::Config cfg;
  lk::es_metrics::Options opts;
  if (const lk::Error err = lk::es_metrics::configInit(cfg, opts, argc, argv)) {
    std::fprintf(stderr, "%s\n", err.text().c_str());
    return 1;
  }
  return 0;
}
