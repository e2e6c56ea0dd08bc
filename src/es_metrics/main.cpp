// lk-es-metrics: the Elasticsearch monitoring agent.
#include "es_metrics/agent.h"

int main(int argc, char** argv) { lk::es_metrics::Run(argc, argv); }
