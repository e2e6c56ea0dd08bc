// The build line, generated on every build and compiled into the agent binary
// only: "# Built <time> with <toolchain name version target> at <revision>".
#pragma once

namespace lk::es_metrics {

extern const char kBuildVersion[];

}  // namespace lk::es_metrics
