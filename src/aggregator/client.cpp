/*
 * Chooses a transport from the network and address, and holds the capture client together with the
 * default batch write. Capture clients share one buffer under one mutex: NewClient empties it,
 * Write appends to it and TestDummyOutput copies it out.
 */
#include "aggregator/client.h"

#include <mutex>
#include <stdexcept>

namespace lk::aggregator {
namespace {

// The capture client's process-wide buffer.
std::mutex dummy_mu;
std::string& DummyBuffer() {
  static std::string* buf = new std::string;  // never destroyed: senders may outlive main
  return *buf;
}

class DummyClient final : public Client {
 public:
  std::string Addr() override { return "dummy"; }
  Error Close() override { return {}; }
  bool IsPacketOriented() override { return true; }
  void Reset() override {}
  Error Write(std::string_view data, std::int64_t& written) override {
    std::lock_guard<std::mutex> lk(dummy_mu);
    std::string& buf = DummyBuffer();
    buf.append(data);
    if (!data.empty() && data.back() != '\n') buf += '\n';
    // The added line end is not counted; otherwise WriteAll would see a count unlike the message
    // size and call Reset.
    written = static_cast<std::int64_t>(data.size());
    return {};
  }
};

}  // namespace

void Client::WriteAll(std::span<const std::string_view> messages, std::vector<Written>& out) {
  out.resize(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    out[i].err = Write(messages[i], out[i].count);
    // A failure does not end the batch: if the second of three messages fails, Reset runs and the
    // third is still tried.
    if (out[i].err || out[i].count != static_cast<std::int64_t>(messages[i].size())) Reset();
  }
}

bool IsSocketTypeNotSupported(const Error& err) {
  return err && err.text() == kSocketTypeNotSupported;
}

Error NewClient(const std::string& network, const std::string& address,
                std::unique_ptr<Client>& out) {
  if (address == kTestDummyAddress) {
    {
      std::lock_guard<std::mutex> lk(dummy_mu);
      DummyBuffer().clear();
    }
    out = std::make_unique<DummyClient>();
    return {};
  }
  std::string net = network;
  // The empty check must come first, as front() needs a character. "/run/a.sock" gives "unix"; an
  // empty address gives "udp".
  if (net == "auto") net = !address.empty() && address.front() == '/' ? "unix" : "udp";
  if (net == "udp" || net == "udp4" || net == "udp6") return UDPClient(net, address, out);
  if (net == "unix") {
    out = NewUnixClient(address);
    return {};
  }
  // Reports the network as passed in, which is why net is a separate copy.
  throw std::invalid_argument("unsupported network type: " + network);
}

std::string TestDummyOutput() {
  std::lock_guard<std::mutex> lk(dummy_mu);
  return DummyBuffer();
}

}  // namespace lk::aggregator
