// Grows a recorded node-statistics answer to the size a real Elasticsearch 8
// node answers with: one with the usual integrations installed reports every
// ingest pipeline with the statistics of each of its processors, and the
// transport layer's request and response size histograms per action. The
// agent reads none of that bulk; benchmarks and peer comparisons use it to
// show what the bulk costs.
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lk::fake_es {

// Copies the JSON text `stats` (a node-statistics answer) into `out` as
// compact JSON (white space between tokens dropped, as a node sends it),
// adding generated pipelines to the first node's "ingest"."pipelines" and
// generated actions with the inbound and outbound handling-time histograms
// to its "transport" until `out` holds at least `targetBytes` (a generated
// entry is at most 2 KiB). Every number is a non-negative integer and the
// generation is the same on every call. Fails on text that is not JSON, and
// on an answer without a node that has "ingest" and "transport" objects.
Error GrowStats(std::string_view stats, size_t targetBytes, std::string& out);

}  // namespace lk::fake_es
