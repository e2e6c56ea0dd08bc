/*
 * Holds one process-wide record of the digest options behind a mutex. Setters prepare their new
 * value before taking the lock, then swap it in, so digests wait only briefly. A digest copies the
 * settings once and keeps that copy for its whole run, while the tag lists stay in the record and
 * are consulted under the lock for each name.
 */
#include "core/digest/settings.h"

#include <functional>
#include <mutex>
#include <set>

namespace lk::digest {
namespace {

using NameSet = std::set<std::string, std::less<>>;

struct Record {
  std::mutex mu;
  Settings settings;
  NameSet denylist;
  NameSet allowlist;

  Record() { Reset(); }
  void Reset() {
    // A fresh Settings has a null stopword pointer, so an empty list must follow to keep it
    // non-null for readers.
    settings = Settings{};
    settings.stopwords = std::make_shared<const std::vector<std::string>>();
    denylist.clear();
    allowlist.clear();
  }
};

Record& record() {
  // Deliberately not destroyed, so a thread still digesting during process exit finds a live
  // mutex.
  static Record* const r = new Record;  // read by digests until the process ends
  return *r;
}

NameSet NonEmpty(const std::vector<std::string>& names) {
  NameSet set;
  for (const auto& name : names) {
    // An empty name would make the allowlist non-empty and so reject tags: {""} must yield an
    // empty set, which leaves the allowlist off.
    if (!name.empty()) set.insert(name);
  }
  return set;
}

bool VerbFromName(std::string_view name, Verb& out) {
  if (name == "insert") {
    out = Verb::kInsert;
  } else if (name == "select") {
    out = Verb::kSelect;
  } else if (name == "update") {
    out = Verb::kUpdate;
  } else {
    return false;
  }
  return true;
}

}  // namespace

Settings CurrentSettings() {
  Record& r = record();
  std::lock_guard lock(r.mu);
  return r.settings;
}

void ResetSettings() {
  Record& r = record();
  std::lock_guard lock(r.mu);
  r.Reset();
}

void SetMaxLength(int64_t length) {
  // The range is checked while still signed, so -5 gives 65000 instead of wrapping in the cast; 0
  // and 70000 also give 65000.
  const size_t n = length < 1 || length > static_cast<int64_t>(kMaxLengthLimit) ? kMaxLengthLimit
                                                                                : static_cast<size_t>(length);
  Record& r = record();
  std::lock_guard lock(r.mu);
  r.settings.maxLength = n;
}

void SetDelimiters(std::string text) {
  Record& r = record();
  std::lock_guard lock(r.mu);
  r.settings.delimiters = std::move(text);
}

void SetStopwords(std::vector<std::string> words) {
  auto shared = std::make_shared<const std::vector<std::string>>(std::move(words));
  Record& r = record();
  std::lock_guard lock(r.mu);
  r.settings.stopwords = std::move(shared);
}

void SetDenylistedTags(const std::vector<std::string>& names) {
  NameSet set = NonEmpty(names);
  Record& r = record();
  std::lock_guard lock(r.mu);
  r.denylist = std::move(set);
}

void SetAllowlistedTags(const std::vector<std::string>& names) {
  NameSet set = NonEmpty(names);
  Record& r = record();
  std::lock_guard lock(r.mu);
  r.allowlist = std::move(set);
}

bool TagAllowed(std::string_view name) {
  Record& r = record();
  std::lock_guard lock(r.mu);
  // A non-empty allowlist decides alone; the denylist is then not consulted.
  if (!r.allowlist.empty()) return r.allowlist.contains(name);
  return !r.denylist.contains(name);
}

Error SetColumnStripRegexp(std::string_view pattern, const std::vector<std::string>& verbs) {
  static const std::vector<std::string> kAll = {"insert", "select", "update"};
  Regexp compiled;
  Error compileErr;
  bool compiledOnce = false;
  for (const auto& name : verbs.empty() ? kAll : verbs) {
    Verb verb;
    // Verbs earlier in the list keep their change: {"select", "x"} updates select, then fails.
    if (!VerbFromName(name, verb)) return Error("unsupported verb: " + name);
    // The same text compiles the same way for every verb: once is enough.
    if (!pattern.empty() && !compiledOnce) {
      compileErr = CompileRegexp(pattern, compiled);
      compiledOnce = true;
    }
    Record& r = record();
    std::lock_guard lock(r.mu);
    r.settings.strip[static_cast<size_t>(verb)] = compiled;  // null: cleared
    // Checked after the store, so a bad pattern clears the first verb and leaves later ones
    // untouched.
    if (compileErr) return compileErr;
  }
  return Error();
}

Error SetPreserveLiteralRegexp(std::string_view pattern) {
  Regexp compiled;
  Error err;
  if (!pattern.empty() && pattern != "*") err = CompileRegexp(pattern, compiled);
  Record& r = record();
  std::lock_guard lock(r.mu);
  // Both fields change under one lock, so no digest sees the new flag with the old expression.
  r.settings.protectAll = pattern == "*";
  r.settings.protect = std::move(compiled);
  return err;
}

}  // namespace lk::digest
