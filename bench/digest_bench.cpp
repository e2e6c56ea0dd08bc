// The digest of a typical query in comment-collection mode: a 300-byte
// SELECT with a tagged comment, an IN list, a string and numbers.
#include <benchmark/benchmark.h>

#include <string>

#include "core/digest/digest.h"
#include "core/digest/settings.h"

namespace lk::digest {
namespace {

const std::string kQuery =
    "/* app=billing-api, controller='invoices', action=index "
    "traceparent=00-4bf92f3577b34da6-01 */ "
    "SELECT i.id, i.customer_id, i.total_cents, i.created_at FROM invoices i "
    "JOIN customers c ON c.id = i.customer_id WHERE i.status = 'open' AND "
    "i.customer_id IN "
    "(1042, 1043, 1077, 2001) AND i.total_cents > 15000 ORDER BY i.created_at "
    "DESC LIMIT 50";

void BM_DigestTypicalSelect(benchmark::State &state) {
  ResetSettings();
  std::string query;
  for (auto _ : state) {
    query = kQuery;  // Digest writes over its input
    Result r = Digest(query, kCollectComments);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kQuery.size()));
}
BENCHMARK(BM_DigestTypicalSelect);

}  // namespace
}  // namespace lk::digest
