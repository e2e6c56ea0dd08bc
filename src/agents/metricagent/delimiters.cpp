/*
 * Stores a delimiter text if its byte length is accepted; a lone ":" becomes ": ", filling the
 * second position.
 */
#include "agents/metricagent/delimiters.h"

namespace lk::metricagent {

Error Delimiters::Set(std::string_view text) {
  switch (text.size()) {
    case 1:
      text_ = std::string(text) + " ";
      return Error();
    case 0:
    case 2:
    case 4:
      text_.assign(text);
      return Error();
    default:
      return Error("invalid number of delimiters");
  }
}

}  // namespace lk::metricagent
