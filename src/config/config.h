// The option registry. Every setting of the agent is a named option bound to
// a variable; Parse fills the variables from, highest precedence first, the
// command line, the environment (EnvPrefix + "_" + NAME), JSON configuration
// files, the parameter store and, applied later by start-up, the hosted API
// (SetMultipleWithSource). The registry remembers which source set each
// option ("cmdline", "args", "environ", "cfgfile", "awsps", "api") and prints
// a usage text or a JSON description of the options.
//
// One instance per process, owned by start-up. Not thread-safe: it is filled
// and parsed in one thread before any task starts; afterwards the bound
// variables are only read. Bound variables and value objects are not owned
// and must outlive the registry.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/bundle.h"
#include "config/parameter_store.h"
#include "config/value.h"
#include "core/error.h"

namespace lk::config {

struct CurrentOption {
  std::string Value;   // text of the current value
  std::string Source;  // source name; empty when never set
  bool Sensitive = false;
};
using CurrentOptions = std::map<std::string, CurrentOption>;

class Config {
 public:
  Config();
  ~Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // Identity and sources; set by the agent before Init.
  std::string Name;
  config::Version Version;
  std::string Synopsis;
  std::string ConfigFile;            // comma-separated paths, option "config-file"
  std::string EnvPrefix;             // no "=" allowed
  std::string ParameterStorePrefix;  // comma-separated paths, option "parameter-store-prefix"
  std::string BuildVersion;
  bool ConfigFileStrict = true;  // option "config-file-strict"

  // Seams to the process; tests replace them.
  // The environment as KEY=VALUE entries (default: the process's).
  std::function<std::vector<std::string>()> Environ;
  // Standard output of the print-and-exit options (default: stdout).
  std::function<void(std::string_view)> Stdout;
  // Ends the process (default: std::exit). When it returns, as in tests,
  // Parse returns success right away.
  std::function<void(int)> Exit;
  // The note that the usage text goes without the parameter store's values
  // (default: stderr).
  std::function<void(std::string_view)> Stderr;
  // Creates the parameter store client when the store is read, after the
  // version options and before the usage. None is installed by default:
  // reading then fails with "failed to create ssm client".
  ParameterStoreFactory NewParameterStore;

  // The first call registers the built-in options ("config-file",
  // "config-file-strict", "parameter-store-prefix", "version",
  // "build-version", "help", "h", "help-json") with the identity's current
  // values as defaults. Every call forgets the recorded sources and bundle
  // settings. Parse, Usage and UsageJSON call it first.
  void Init();

  // Registers an option bound to `var`; its current value is the default.
  // Only OptionVariable types compile. A repeated or malformed name throws
  // std::invalid_argument.
  template <OptionVariable T>
  void Add(T& var, std::string_view name, std::string_view usage) {
    addValue(std::make_unique<VariableValue<T>>(var), nullptr, name, usage);
  }
  void Add(Value& value, std::string_view name, std::string_view usage);
  // Registers a bundle option selecting one of `sets`.
  void AddBundle(std::string_view name, std::string_view usage, BundleSets sets);

  // Leaves options out of the usage text and the JSON description.
  void Hide(std::initializer_list<std::string_view> names);
  // Masks options in the usage text and flags them in CurrentConfig.
  void MarkSensitive(std::initializer_list<std::string_view> names);

  // Fills every option from its sources. The first overload reads the
  // process's command line (argv[1..], source "cmdline"), the second an
  // argument list (source "args"). "--version", "--build-version", "--help",
  // "-h" and "--help-json" print to Stdout and call Exit(0).
  Error Parse(int argc, const char* const* argv);
  Error Parse(const std::vector<std::string>& args);

  // Option name -> value of the KEY=VALUE entries whose KEY starts with
  // EnvPrefix + "_": the rest of KEY with "_" as "-", in lower case.
  std::map<std::string, std::string> Normalize(const std::vector<std::string>& environ) const;

  // Applies values with the lowest precedence (only options not yet set),
  // plain options before the settings of the bundles they select. Refused
  // values and unknown names are dropped.
  void SetMultipleWithSource(const std::string& source, const std::map<std::string, std::string>& values);

  // Every registered option, hidden ones included.
  CurrentOptions CurrentConfig() const;

  // Print the usage text / the JSON description to Stdout; `all` includes
  // the hidden options.
  void Usage(bool all);
  void UsageJSON(bool all, bool indent);

 private:
  struct Option {
    std::string name;
    std::string usage;
    std::string def;  // the value's text at registration
    Value* value = nullptr;
    std::unique_ptr<Value> owned;  // adapters and bundles
    Bundle* bundle = nullptr;
  };
  using Values = std::map<std::string, std::string>;

  void addValue(std::unique_ptr<Value> owned, Value* value, std::string_view name, std::string_view usage);
  bool isHidden(const std::string& name) const;
  bool isSet(const std::string& name) const { return set_.count(name) != 0; }
  // Sets one option from text and marks it set; "no such flag -name" for an
  // unknown name, else the value's own error.
  Error set(const std::string& name, std::string_view text);
  // Sets the options of `values` that are not yet set and records `source`
  // for them; returns the last error met.
  Error setMultiple(const std::string& source, const Values& values);
  // The command-line syntax of Go's flag package; stops at the first
  // non-option and after "--".
  Error parseArgs(const std::vector<std::string>& args);
  Error parse(const std::vector<std::string>& args, const std::string& source);
  // The pre-scan that finds the bundles selected in each source and the
  // values (such as ParameterStorePrefix) that the later steps need.
  Error collectBundleHits(const std::vector<std::string>& args, const std::string& source);
  void collectBundles(const std::string& source, std::set<std::string>& collected);
  Error applyBundles(const std::string& source);
  Error readConfigFiles();
  Error readFile(const std::string& path);
  // Creates the store's client and applies its values under "awsps".
  Error readStore();

  bool initialized_ = false;
  std::map<std::string, Option, std::less<>> options_;
  std::set<std::string> set_;  // options set so far, by any source
  std::vector<std::string> hidden_;
  std::set<std::string, std::less<>> sensitive_;
  std::map<std::string, Values> bundles_;      // source -> option settings of its bundles
  std::map<std::string, std::string> sources_;  // option -> source that set it
  bool version_ = false;
  bool buildVersion_ = false;
  bool help_ = false;
  bool helpJSON_ = false;
};

}  // namespace lk::config
