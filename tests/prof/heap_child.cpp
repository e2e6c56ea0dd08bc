// Runs one heap-profile cycle of Profile against a recording transport and
// writes the uploaded profile bytes to argv[1]. The heap test starts it with
// tcmalloc preloaded. Exit status 0 on an upload, 1 otherwise (the reason on
// standard error).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apiclient/client.h"
#include "apiclient/recording_transport.h"
#include "prof/prof.h"
#include "upload.h"

using namespace lk;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto transport = std::make_shared<apiclient::testing::RecordingTransport>();
  auto client = apiclient::Client::New("token", transport);
  FakeClock clock(TimePoint(std::chrono::hours(24 * 365 * 50)));
  prof::Env env;
  env.clock = &clock;
  std::atomic<bool> done = false;
  Error result;
  std::thread task([&] {
    result = prof::Profile(*client, 7, "lk-es-metrics", "heap/1m", env);
    done = true;
  });
  while (!done && clock.Timers() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Something to find in the profile: 4 MB held across the snapshot.
  std::vector<std::string> held;
  for (int i = 0; i < 64; ++i) held.emplace_back(64 * 1024, 'x');
  if (!done) clock.Advance(std::chrono::minutes(1));
  while (!done && transport->Count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  env.stop.close();
  task.join();
  if (result) {
    std::fprintf(stderr, "%s\n", result.text().c_str());
    return 1;
  }
  const auto uploads = transport->ToPath("/hosts/7/agents/lk-es-metrics/profiles/heap");
  if (uploads.size() != 1) {
    std::fprintf(stderr, "%zu uploads\n", uploads.size());
    return 1;
  }
  std::ofstream(argv[1], std::ios::binary) << prof::testing::ProfileBytes(uploads[0].decodedBody);
  return held.size() == 64 ? 0 : 1;
}
