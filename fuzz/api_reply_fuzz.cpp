// The hosted API's JSON replies as the client decodes them: the input is the
// body of a 200 answer, served by a transport that answers every request
// with it, to the operations whose replies are read (the configuration, the
// stored credentials, the configuration report, the cluster id). The first
// input byte picks the operation and whether the answer states its length.
// Checks that no exception escapes and that a failed cluster request leaves
// no cluster id.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "apiclient/client.h"
#include "xnet/transport.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "api_reply_fuzz: %s\n", what);
  std::abort();
}

class ReplyTransport : public lk::xnet::RoundTripper {
 public:
  lk::Error RoundTrip(const lk::Context&, const lk::xnet::Request&, lk::xnet::Response& resp) override {
    resp.StatusCode = 200;
    resp.Status = "200 OK";
    resp.Header = {};
    resp.Header.Set("Content-Type", "application/json");
    resp.Body = body;
    resp.ContentLength = statedLength ? static_cast<int64_t>(body.size()) : -1;
    return lk::Error();
  }

  std::string body;
  bool statedLength = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto transport = std::make_shared<ReplyTransport>();
  static const auto client = lk::apiclient::Client::New("token", transport);
  if (size == 0) return 0;
  transport->body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  transport->statedLength = (data[0] & 0x80) == 0;
  switch (data[0] % 4) {
    case 0: {
      std::map<std::string, std::string> out;
      (void)client->Agents.GetConfig(1, "es", out);
      break;
    }
    case 1: {
      std::map<std::string, std::string> out;
      (void)client->Hosts.GetCredentials(1, "es", out);
      break;
    }
    case 2: {
      (void)client->Agents.ReportConfig(1, "es", {{"api-uri", {std::string("x"), "default", false}}});
      break;
    }
    case 3: {
      int64_t cluster = -1;
      const lk::apiclient::Reply r = client->Hosts.SetCluster(1, "c", cluster);
      if (r.Err && cluster != 0) Fail("failed cluster request set an id");
      if (cluster < 0) Fail("negative cluster id");
      break;
    }
  }
  return 0;
}
