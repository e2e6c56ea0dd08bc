#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "agents/tags/tags.h"
#include "log/log.h"

namespace lk::tags {
namespace {

using apiclient::Tag;
using apiclient::TagsPayload;

constexpr int64_t kSyncPeriodTicks = 60;

// Same length, and every tag of `last` is in `next`.
bool sameTags(const std::vector<Tag>& next, const std::vector<Tag>& last) {
  if (next.size() != last.size()) return false;
  return std::all_of(last.begin(), last.end(),
                     [&](const Tag& t) { return std::find(next.begin(), next.end(), t) != next.end(); });
}

class tagSyncer final : public Syncer, public std::enable_shared_from_this<tagSyncer> {
 public:
  tagSyncer(uint64_t hostId, std::shared_ptr<polytick::Subscriber> subs, std::shared_ptr<apiclient::Client> apiClient,
            bool mirror, TaskStarter start)
      : hostID_(hostId),
        subs_(std::move(subs)),
        apiClient_(std::move(apiClient)),
        mirror_(mirror),
        start_(std::move(start)) {
    if (mirror_) removals_.emplace(std::vector<std::string>{"*"});
  }

  Chan<TagsPayload> AddSource(const std::string& name) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (auto it = sources_.find(name); it != sources_.end()) {
      log::Fatalln("tag source", name, "already registered:", it->second);
    }
    sources_[name] = true;
    Chan<TagsPayload> ch(1);
    start_("tags/" + name, [self = shared_from_this(), name, ch] { self->runSource(name, ch); });
    return ch;
  }

  void start() {
    subs_->SetPeriod(kSyncPeriodTicks, 0);
    Chan<TimePoint> ticks = subs_->C();  // started now, so the 60-tick count begins here
    start_("TagSyncer", [self = shared_from_this(), ticks] { self->runSync(ticks); });
  }

 private:
  // Stores the cleaned additions of every list received until the queue ends.
  void runSource(const std::string& name, Chan<TagsPayload> ch) {
    while (std::optional<TagsPayload> p = ch.recv()) {
      TagsPayload stored;
      stored.Additions = cleanupTagNameValue(p->Additions);
      std::lock_guard<std::mutex> lk(mu_);
      tags_[name] = std::move(stored);
    }
    std::lock_guard<std::mutex> lk(mu_);
    auto it = tags_.find(name);
    if (it != tags_.end() && !it->second.Additions.empty()) {
      sources_[name] = false;  // closed, its tags stay in force
    } else {
      sources_.erase(name);
      if (it != tags_.end()) tags_.erase(it);
    }
  }

  void runSync(Chan<TimePoint> ticks) {
    std::vector<Tag> last;
    while (ticks.recv()) {
      std::vector<Tag> all;
      if (!collect(all)) continue;
      std::vector<Tag> next = cleanupTagNameValue(all);
      if (sameTags(next, last)) continue;
      report(apiClient_->Hosts.ModifyTags(hostID_, next, removals_), next);
      last = std::move(next);  // counts as sent whatever the outcome
    }
    subs_->Unsubscribe();
  }

  // The additions of every source, or false when there is nothing to sync yet.
  bool collect(std::vector<Tag>& all) {
    std::lock_guard<std::mutex> lk(mu_);
    if (tags_.empty()) return false;
    if (mirror_ && tags_.size() < sources_.size()) return false;  // a source has not sent its first list
    for (const auto& [name, payload] : tags_) all.insert(all.end(), payload.Additions.begin(), payload.Additions.end());
    return true;
  }

  static void report(const apiclient::Reply& reply, const std::vector<Tag>& sent) {
    if (reply.Err) {
      log::Warnln("can't update tags:", reply.Err);
      return;
    }
    const int status = reply.Response ? reply.Response->StatusCode : 0;
    if (status != 200) {
      log::Warnln("can't update tags: HTTP", status);
      return;
    }
    log::Println("updated tags to", apiclient::FormatTags(sent));
  }

  const uint64_t hostID_;
  const std::shared_ptr<polytick::Subscriber> subs_;
  const std::shared_ptr<apiclient::Client> apiClient_;
  const bool mirror_;
  const TaskStarter start_;
  std::optional<std::vector<std::string>> removals_;  // none in mode "merge", ["*"] in "mirror"

  std::mutex mu_;  // guards sources_ and tags_
  std::map<std::string, bool> sources_;      // true while open, false once closed with tags in force
  std::map<std::string, TagsPayload> tags_;  // the latest cleaned list of each source
};

}  // namespace

std::shared_ptr<Syncer> NewSyncer(uint64_t hostId, std::shared_ptr<polytick::Subscriber> subs,
                                  std::shared_ptr<apiclient::Client> apiClient, const std::string& mode,
                                  TaskStarter start) {
  auto s = std::make_shared<tagSyncer>(hostId, std::move(subs), std::move(apiClient), mode == "mirror",
                                       std::move(start));
  s->start();
  return s;
}

void SendHostTags(Syncer& syncer, const std::vector<std::string>& hostTags) {
  if (hostTags.empty()) return;
  TagsPayload payload;
  payload.Additions.reserve(hostTags.size());
  for (const std::string& item : hostTags) payload.Additions.push_back({item, ""});
  log::Println("Host tagged as:", apiclient::FormatTags(payload.Additions));
  Chan<TagsPayload> ch = syncer.AddSource("HostTags");
  ch.send(std::move(payload));
  ch.close();
}

}  // namespace lk::tags
