/*
 * Keeps the registered options and applies text values to them from named sources. Registration
 * goes through addValue, which makes sure the built-in options exist first. Precedence rests on
 * set_: setMultiple skips names already in it, so sources have to be applied from the highest
 * precedence to the lowest. sources_ decides nothing here; it only lets CurrentConfig report where
 * a value came from.
 */
#include "config/config.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "core/text.h"

namespace lk::config {
namespace {

std::vector<std::string> ProcessEnviron() {
  std::vector<std::string> out;
  // The environment array ends with a null entry, and the array pointer itself may be null.
  for (char** e = ::environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

void WriteStdout(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

void WriteStderr(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stderr); }

}  // namespace

Config::Config()
    : Environ(ProcessEnviron),
      Stdout(WriteStdout),
      Exit([](int status) { std::exit(status); }),
      Stderr(WriteStderr) {}

Config::~Config() = default;

void Config::Init() {
  if (!initialized_) {
    // Has to be set before the first Add: addValue calls Init while this is false, so the two
    // would recurse without end.
    initialized_ = true;
    Add(ConfigFile, "config-file", "Read configuration from this array of files");
    Add(ConfigFileStrict, "config-file-strict",
        "Return an error if any of config-file files don't exist or can't be read from");
    Add(ParameterStorePrefix, "parameter-store-prefix", "Parameter store prefixes comma separated");
    Add(version_, "version", "Show version and exit");
    Add(buildVersion_, "build-version", "Show build version and exit");
    Add(help_, "help", "Show this usage message");
    // Shares its variable with "help", so either name asks for the same thing.
    Add(help_, "h", "Show this usage message");
    Add(helpJSON_, "help-json", "Show this usage message as JSON");
    Hide({"h", "build-version"});
  }
  bundles_.clear();
  sources_.clear();
}

void Config::addValue(std::unique_ptr<Value> owned, Value* value, std::string_view name, std::string_view usage) {
  // The built-in options come first, so that their defaults are the identity's.
  if (!initialized_) Init();
  const std::string n(name);
  if (n.starts_with('-')) throw std::invalid_argument("flag " + text::Quote(n) + " begins with -");
  if (n.find('=') != std::string::npos) throw std::invalid_argument("flag " + text::Quote(n) + " contains =");
  if (options_.count(n)) {
    throw std::invalid_argument(Name.empty() ? "flag redefined: " + n : Name + " flag redefined: " + n);
  }
  Option opt;
  opt.name = n;
  opt.usage = usage;
  opt.value = owned ? owned.get() : value;
  // Taken at registration, before a source can change the value, so it stays the default.
  opt.def = opt.value->String();
  // Moved last, since `owned` is read above; the raw pointer stays valid because the object itself
  // does not move.
  opt.owned = std::move(owned);
  options_.emplace(n, std::move(opt));
}

void Config::Add(Value& value, std::string_view name, std::string_view usage) {
  addValue(nullptr, &value, name, usage);
}

void Config::AddBundle(std::string_view name, std::string_view usage, BundleSets sets) {
  auto bundle = std::make_unique<Bundle>(std::move(sets));
  Bundle* b = bundle.get();
  addValue(std::move(bundle), nullptr, name, usage);
  // The lookup cannot miss: addValue has either inserted the name or thrown.
  options_.find(name)->second.bundle = b;
}

void Config::Hide(std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) hidden_.emplace_back(n);
}

void Config::MarkSensitive(std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) sensitive_.emplace(n);
}

bool Config::isHidden(const std::string& name) const {
  return std::find(hidden_.begin(), hidden_.end(), name) != hidden_.end();
}

Error Config::set(const std::string& name, std::string_view text) {
  const auto it = options_.find(name);
  if (it == options_.end()) return Error("no such flag -" + name);
  // A refused value returns before the name is marked, so a source of lower precedence can still
  // set the option.
  if (Error err = it->second.value->Set(text)) return err;
  set_.insert(name);
  return Error();
}

Error Config::setMultiple(const std::string& source, const Values& values) {
  if (values.empty()) return Error();
  const std::set<std::string> already = set_;
  Error last;
  for (const auto& [name, text] : values) {
    if (already.count(name)) continue;
    // One refused value does not stop the rest: if the second of three fails, the first and third
    // still apply.
    if (Error err = set(name, text)) {
      last = err;
      continue;
    }
    sources_[name] = source;
  }
  return last;
}

std::map<std::string, std::string> Config::Normalize(const std::vector<std::string>& environ) const {
  const std::string prefix = EnvPrefix + "_";
  std::map<std::string, std::string> out;
  for (const std::string& entry : environ) {
    const size_t eq = entry.find('=');
    // The last test keeps the subtraction below from wrapping around should the prefix itself
    // contain "=".
    if (eq == std::string::npos || !entry.starts_with(prefix) || eq < prefix.size()) continue;
    std::string name = entry.substr(prefix.size(), eq - prefix.size());
    // With EnvPrefix "AGENT", the entry "AGENT_CONFIG_FILE=/a=b" gives "config-file" the value
    // "/a=b". If two entries reduce to one name, the later wins.
    for (char& c : name) {
      if (c == '_') c = '-';
      else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    out[name] = entry.substr(eq + 1);
  }
  return out;
}

void Config::SetMultipleWithSource(const std::string& source, const std::map<std::string, std::string>& values) {
  Values plain, expanded;
  for (const auto& [name, text] : values) {
    const auto it = options_.find(name);
    if (it == options_.end()) continue;
    Bundle* bundle = it->second.bundle;
    if (!bundle) {
      plain[name] = text;
      continue;
    }
    // A set chosen earlier stays chosen. Checking Has here also means the Set below cannot fail.
    if (!bundle->selected().empty() || !bundle->Has(text)) continue;
    bundle->Set(text);
    // merge keeps entries already present, so when two bundles set the same option, the bundle
    // whose name sorts first wins.
    expanded.merge(bundle->get());
  }
  setMultiple(source, plain);
  // Runs second so that names just set from `plain` are skipped: an explicit value beats one that
  // a bundle brings.
  setMultiple(source, expanded);
}

CurrentOptions Config::CurrentConfig() const {
  CurrentOptions out;
  for (const auto& [name, opt] : options_) {
    CurrentOption& cur = out[name];
    cur.Value = opt.value->String();
    if (const auto it = sources_.find(name); it != sources_.end()) cur.Source = it->second;
    // Only a flag: nothing is masked here, so code that shows the value has to check it.
    cur.Sensitive = sensitive_.count(name) != 0;
  }
  return out;
}

}  // namespace lk::config
