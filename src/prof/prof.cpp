/*
 * Turns a "type/interval" option into an endless cycle of begin, sleep, end and upload over one
 * Profiler object. The profiler is owned by Profile's frame, so each return destroys it, and its
 * destructor undoes what is still running. A failed Begin ends the cycle, while a failed End or
 * upload is only logged.
 */
#include "prof/prof.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "apiclient/client.h"
#include "core/select.h"
#include "core/text.h"
#include "log/log.h"
#include "prof/profilers.h"

namespace lk::prof {

namespace {

// Waits `d` on the clock; false when `stop` closed first.
bool SleepUnlessStopped(const Env& env, Duration d) {
  // WaitUntil yields a value when the stop signal fires and none when the time is reached.
  Select sel;
  sel.recv<Unit>(env.stop, nullptr);
  return !env.clock->WaitUntil(sel, env.clock->Now() + d).has_value();
}

}  // namespace

Error Profile(apiclient::Client& client, uint64_t hostId, const std::string& agent, const std::string& option,
              const Env& env) {
  const std::vector<std::string> parts = text::Split(option, "/");
  // "cpu/30s" gives two parts; "cpu" alone gives one and is refused.
  if (parts.size() != 2) return Error(fmt::format("prof: option '{}' isn't type/duration", option));
  Duration interval{};
  if (Error err = text::ParseDuration(parts[1], interval)) {
    return Error(fmt::format("prof: bad duration in option '{}': {}", option, err.String()));
  }
  if (interval <= Duration::zero()) {
    return Error(fmt::format("prof: bad duration in option '{}': the interval must be above zero", option));
  }
  const std::string& type = parts[0];
  std::unique_ptr<Profiler> profiler;
  if (Error err = NewProfiler(type, option, profiler)) return err;
  // No error but no profiler either means the type is unknown.
  if (!profiler) return Error(fmt::format("prof: bad profile type in option '{}'", option));

  log::Printf("will send {} profile every {}", type, text::FormatDuration(interval));
  std::string buf;
  for (;;) {
    if (Error err = profiler->Begin()) return Error::Wrap("prof: error starting CPU profile", err);
    if (!SleepUnlessStopped(env, interval)) return {};
    // Needed although the loop also clears at its end: a failed End skips that, and the CPU
    // profiler appends to `buf`.
    buf.clear();
    if (Error err = profiler->End(buf)) {
      log::Warnln("error writing", type, "profile:", err);
      continue;
    }
    if (const apiclient::Reply reply = client.Agents.SendProfile(hostId, agent, type, buf); reply.Err) {
      log::Warnln("error sending", type, "profile:", reply.Err);
    } else {
      log::Println("sent", type, "profile");
    }
    buf.clear();
  }
}

}  // namespace lk::prof
