// Connector: what a database driver gives the connection search
// (connect_search.h). The search finds the credentials; the driver turns
// one parameter set into a connection.
//
// The connection is an opaque shared handle: the driver stores its own
// client type in it (a std::shared_ptr<T> converts to std::shared_ptr<void>)
// and its caller gets it back with HandleAs<T>, the same T. The search only
// tests it for null and passes it on.
#pragma once

#include <memory>
#include <string>

#include "agents/dbcommon/params.h"
#include "core/error.h"

namespace lk::metricagent {

using common::Params;

// The outcome of TryConnecting.
struct Attempt {
  // The connection; null when none was made. A handle means success, even
  // beside an error.
  std::shared_ptr<void> handle;
  // The failure to report: the first (most likely) candidate's, so it may
  // come with a handle that a later candidate made.
  Error err;
  // The parameter set that connected (with a handle).
  Params params;
};

// A database driver. The search calls it from its one thread.
class Connector {
 public:
  virtual ~Connector() = default;
  // The host type word of the API calls ("es").
  virtual std::string HostType() = 0;
  // Given root credentials in `params`, makes sure a monitoring user exists
  // and fills `out` with the parameters to use instead.
  virtual Error SetupUser(const Params& params, const std::string& binding, Params& out) = 0;
  // Tries `params` and its variations for the addresses of `binding`. May
  // change `params` (a driver that chooses the database clears "db").
  virtual Attempt TryConnecting(Params& params, const std::string& binding) = 0;
};

// The driver's client of type T stored in `handle` (null stays null).
template <class T>
std::shared_ptr<T> HandleAs(const std::shared_ptr<void>& handle) {
  return std::static_pointer_cast<T>(handle);
}

}  // namespace lk::metricagent
