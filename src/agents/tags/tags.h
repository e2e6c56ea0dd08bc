// tags: keeps the host's tags on the hosted API in step with the agent's tag
// sources. Any part of the agent opens a named source and sends it tag lists;
// on every delivery of its ticker subscription (one in 60 ticks) the syncer
// merges the latest list of every source, cleans names and values, and sends
// the result with ModifyTags when it differs from what it sent last. Mode
// "merge" adds the tags to those the host has; "mirror" also asks the API to
// remove every other tag.
//
// Thread safety: AddSource may be called from any thread. One mutex guards
// the sources and their lists; the API request is made outside it.
//
// Lifetime: a syncer lives for the whole process. Its sync task holds it until
// the subscription's tick queue ends (the ticker stops), then unsubscribes;
// each source task holds it until its queue is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apiclient/client.h"
#include "apiclient/records.h"
#include "core/chan.h"
#include "core/polytick/polytick.h"
#include "core/task.h"

namespace lk::tags {

class Syncer {
 public:
  virtual ~Syncer() = default;
  // Registers the source `name` and returns the sending end of its queue
  // (room for one list). The caller closes it when done; a closed source's
  // last non-empty list stays in force. Only the Additions of a list are used.
  // A name can be registered once per process: a second registration logs
  // "tag source <name> already registered: <open>" at FATAL and ends the
  // process with status 1.
  virtual Chan<apiclient::TagsPayload> AddSource(const std::string& name) = 0;
};

// Starts a named task that runs `body` (Go in production).
using TaskStarter = std::function<void(const std::string& name, std::function<void()> body)>;

// Sets `subs` to deliver every 60th tick (the first one 60 ticks from now),
// creates the syncer for `hostId` and starts its sync task. `mode` is "merge"
// or "mirror" (anything else counts as "merge"). Tasks are started with
// `start`.
std::shared_ptr<Syncer> NewSyncer(uint64_t hostId, std::shared_ptr<polytick::Subscriber> subs,
                                  std::shared_ptr<apiclient::Client> apiClient, const std::string& mode,
                                  TaskStarter start = Go);

// Replaces every character of key and value outside [0-9A-Za-z.,:_#-] by one
// "_" (a UTF-8 character counts once; an invalid byte counts as one), drops
// tags whose key ends up empty, and keeps one tag per key with the greatest
// value (byte-wise). Returns the tags in ascending key order.
std::vector<apiclient::Tag> cleanupTagNameValue(const std::vector<apiclient::Tag>& tags);

// The start-up source "HostTags": when `hostTags` is not empty, logs at INFO
// "Host tagged as:" with the tags (each item a key with an empty value),
// sends them into a new source "HostTags" once and closes it.
void SendHostTags(Syncer& syncer, const std::vector<std::string>& hostTags);

}  // namespace lk::tags
