/*
 * Creates a sender's client and turns a failure into the end of the process or an exception,
 * depending on the logger.
 */
#include "aggregator/sender_setup.h"

#include <stdexcept>

namespace lk::aggregator {

std::unique_ptr<Client> CreateClient(const std::string& uri, Logger* logger) {
  std::unique_ptr<Client> client;
  if (Error err = NewClient("auto", uri, client)) {
    // Fatalln does not return, so the throw below is reached only without a logger.
    if (logger != nullptr) logger->Fatalln("unable to create client for", uri, ":", err);
    throw std::runtime_error("unable to create client");
  }
  return client;
}

}  // namespace lk::aggregator
