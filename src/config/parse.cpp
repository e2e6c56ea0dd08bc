// Config::Parse and the sources it reads, in precedence order.
#include <fmt/format.h>

#include "config/config.h"
#include "config/config_file.h"
#include "core/text.h"

namespace lk::config {

// Skips argv[0], the program name, and copies the rest so that both overloads share one parse; the
// label tells the sources apart.
Error Config::Parse(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return parse(args, "cmdline");
}

Error Config::Parse(const std::vector<std::string>& args) { return parse(args, "args"); }

// Applies the options in order, so a repeated option ends with its last value. On an error the
// options before it stay set, and a name enters set_ only after its value was accepted.
Error Config::parseArgs(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size();) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;  // the first non-option ends the options ("-" is one)
    size_t minuses = 1;
    if (s[1] == '-') {
      if (s.size() == 2) break;  // "--"
      minuses = 2;
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Error("bad flag syntax: " + s);
    ++i;

    bool has_value = false;
    std::string value;
    // Only the first "=" separates, so "-a=b=c" gives the name "a" and the value "b=c". The search
    // starts at 1 because a leading "=" was refused above.
    if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    const auto it = options_.find(name);
    if (it == options_.end()) return Error("flag provided but not defined: -" + name);
    Value& v = *it->second.value;
    // A boolean takes a value only through "=". In "-v false" the option becomes true, and "false"
    // is then the first non-option and ends the loop.
    if (v.IsBoolFlag()) {
      if (has_value) {
        if (Error err = v.Set(value)) {
          return Error(fmt::format("invalid boolean value {} for -{}: {}", text::Quote(value), name, err.text()));
        }
      } else if (Error err = v.Set("true")) {
        return Error(fmt::format("invalid boolean flag {}: {}", name, err.text()));
      }
    } else {
      // The next argument is taken whatever it looks like, so "-n -5" gives n the text "-5".
      if (!has_value && i < args.size()) {
        value = args[i++];
        has_value = true;
      }
      if (!has_value) return Error("flag needs an argument: -" + name);
      if (Error err = v.Set(value)) {
        return Error(fmt::format("invalid value {} for flag -{}: {}", text::Quote(value), name, err.text()));
      }
    }
    set_.insert(name);
  }
  return Error();
}

// Runs the options through twice: collectBundleHits first finds which bundles each source selects,
// then the sources are applied for real from the command line down to the parameter store. The
// order of the steps sets the precedence, so moving one changes which source wins.
Error Config::parse(const std::vector<std::string>& args, const std::string& source) {
  Init();
  if (EnvPrefix.find('=') != std::string::npos) {
    return Error("invalid character in environment prefix: '='");
  }
  if (Error err = collectBundleHits(args, source)) return err;

  // Bundles selected on the command line, then the command line itself,
  // which overrides whatever is set already.
  for (const char* s : {"cmdline", "args"}) {
    if (Error err = applyBundles(s)) return err;
  }
  std::map<std::string, std::string> before;
  // Texts from before the command line, so that only options it newly sets or changes are credited
  // to it. One that was already set to "80" and is given as "80" again keeps its recorded source.
  for (const std::string& name : set_) before[name] = options_.find(name)->second.value->String();
  if (Error err = parseArgs(args)) return err;
  for (const std::string& name : set_) {
    const auto it = before.find(name);
    if (it == before.end() || it->second != options_.find(name)->second.value->String()) sources_[name] = source;
  }

  if (version_) {
    Stdout(fmt::format("{} version {}\n", Name, Version.String()));
    Exit(0);
    // Exit is followed by a return so that, should it come back, no further source is read.
    return Error();
  }
  if (buildVersion_) {
    Stdout(BuildVersion + "\n");
    Exit(0);
    return Error();
  }

  // Refused values and unknown names in the environment are skipped silently.
  setMultiple("environ", Normalize(Environ()));
  if (Error err = applyBundles("environ")) return err;

  if (Error err = readConfigFiles()) return err;
  if (Error err = applyBundles("cfgfile")) return err;

  // The store's client, with its region and credentials, is made only here,
  // so the print-and-exit options above never need AWS. The JSON
  // description shows no option values and skips the store; the usage text
  // shows them, and a store that cannot be read leaves out its values, not
  // the usage.
  if (!ParameterStorePrefix.empty() && !helpJSON_) {
    if (Error err = readStore()) {
      if (!help_) return err;
      Stderr("parameter store not read: " + err.text() + "\n");
    }
  }

  // The JSON description wins when both kinds of help are asked for.
  if (helpJSON_) {
    UsageJSON(false, false);
    Exit(0);
  } else if (help_) {
    Usage(false);
    Exit(0);
  }
  return Error();
}

Error Config::readStore() {
  std::unique_ptr<ParameterStore> client;
  if (NewParameterStore) {
    if (Error err = NewParameterStore(client)) return err;
  }
  // Covers both an unset factory and one that succeeded without making a client.
  if (!client) return Error("failed to create ssm client");
  Values stored;
  // Values are collected apart from the options, so a request that fails on a later page applies
  // none of those already read.
  if (Error err = readParameterStore(*client, ParameterStorePrefix, stored)) return err;
  setMultiple("awsps", stored);
  return Error();
}

// A trial pass over the arguments, environment and files that fills bundles_. Set marks, sources
// and ConfigFile are put back on success and on error alike, so the real pass starts with the same
// precedence state.
Error Config::collectBundleHits(const std::vector<std::string>& args, const std::string& source) {
  const std::set<std::string> saved_set = set_;
  const std::string saved_config_file = ConfigFile;
  const std::map<std::string, std::string> saved_sources = sources_;
  auto restore = [&] {
    set_ = saved_set;
    ConfigFile = saved_config_file;
    sources_ = saved_sources;
  };

  std::set<std::string> collected;
  if (Error err = parseArgs(args)) {
    restore();
    return err;
  }
  collectBundles(source, collected);
  setMultiple("environ", Normalize(Environ()));
  collectBundles("environ", collected);
  // Files come after the arguments and the environment because either may change ConfigFile, which
  // names the files to read.
  if (Error err = readConfigFiles()) {
    restore();
    return err;
  }
  collectBundles("cfgfile", collected);
  // The option variables keep what this pass gave them.
  restore();
  return Error();
}

void Config::collectBundles(const std::string& source, std::set<std::string>& collected) {
  for (const auto& [name, opt] : options_) {
    // The insert comes last, so only a bundle option that is set gets marked as collected. It then
    // counts for the first source that set it and is not collected again for later ones.
    if (!opt.bundle || !isSet(name) || !collected.insert(name).second) continue;
    // merge keeps keys already present: when two bundles both give "port", the one visited first
    // decides.
    bundles_[source].merge(opt.bundle->get());
  }
}

// Uses find, so a source that selected no bundle is simply a success and gets no empty entry.
Error Config::applyBundles(const std::string& source) {
  const auto it = bundles_.find(source);
  return it == bundles_.end() ? Error() : setMultiple(source, it->second);
}

Error Config::readConfigFiles() {
  if (ConfigFile.empty()) return Error();
  const std::string files = ConfigFile;  // reading may set "config-file" itself
  for (const std::string& path : text::Split(files, ",")) {
    if (Error err = readFile(path)) return err;
  }
  return Error();
}

Error Config::readFile(const std::string& path) {
  std::string data;
  Error err;
  switch (ReadConfigFile(path, data, err)) {
    case FileStatus::kOpenFailed:
      // The preset files may be missing; a file named explicitly must exist.
      return isSet("config-file") && ConfigFileStrict ? err : Error();
    case FileStatus::kReadFailed:
      // A path that opens but cannot be read, such as a directory, is passed over and the next
      // file is tried.
      return Error();
    case FileStatus::kTooLarge:
      return err;
    case FileStatus::kRead:
      break;
  }
  Values members;
  if (Error decode = DecodeConfigObject(path, data, members)) return decode;
  for (const auto& [name, text] : members) {
    // Options set by an earlier source keep their value; the file only fills the gaps.
    if (isSet(name)) continue;
    if (Error refused = set(name, text)) {
      // An unknown option is told from a bad value by the error's text, so the wording "no such
      // flag" must stay in step with set. Unknown names are tolerated, while a bad value ends the
      // reading.
      if (refused.text().find("no such flag") == std::string::npos) {
        return Error(fmt::format("configuration file {}: invalid value {} for -{}: {}", path, text::Quote(text),
                                 name, refused.text()));
      }
    }
    sources_[name] = "cfgfile";
  }
  return Error();
}

}  // namespace lk::config
