/*
 * Tests the option registry from registration to the final values and their sources. Parse()
 * applies the arguments first, then the environment, the configuration files and the parameter
 * store, and an option that has a source is closed to the ones after it; SetMultipleWithSource()
 * continues the same way after Parse(). The fixtures extend Harness, which supplies the
 * environment and records output and exit status, so a test can see a print-and-exit option
 * without the process ending. Parse errors come back as return values, while errors in registering
 * an option throw.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "config/config.h"
#include "config/harness.h"
#include "support/testsupport.h"

namespace lk::config {
namespace {

using testing::FactoryFor;
using testing::FakeStore;
using testing::Harness;
using Values = std::map<std::string, std::string>;

// A boolean value object that refuses every text.
class RefusingBool final : public Value {
 public:
  // Refusing every text makes it possible to reach the messages for a boolean option that fails to
  // be set, even without an explicit value.
  Error Set(std::string_view) override { return Error("refused"); }
  std::string String() const override { return "false"; }
  // Being boolean lets the option stand alone on the command line; otherwise "-strict-bool" would
  // fail for want of an argument before Set() is called.
  bool IsBoolFlag() const override { return true; }
};

// A registry with one option of each kind.
struct Options : Harness {
  // The members below are initialized before this body runs, so the registry sees their default
  // values. It writes to them by reference, so the object has to stay in place while cfg is used.
  Options() {
    cfg.Add(s, "s", "text");
    cfg.Add(b, "b", "boolean");
    cfg.Add(n, "n", "integer");
    cfg.Add(u, "u", "unsigned");
    cfg.Add(f, "f", "float");
    cfg.Add(d, "d", "duration");
    cfg.Add(list, "list", "list");
    cfg.Add(refusing, "strict-bool", "refuses");
  }
  // An unknown name makes at() throw, so a misspelled option fails the test instead of comparing
  // as empty.
  std::string Text(const std::string& name) { return cfg.CurrentConfig().at(name).Value; }
  std::string Source(const std::string& name) { return cfg.CurrentConfig().at(name).Source; }

  std::string s = "def";
  bool b = false;
  int64_t n = 50;
  uint64_t u = 0;
  double f = 1;
  text::Duration d = std::chrono::seconds(15);
  StringSlice list{"uuid"};
  RefusingBool refusing;
};

TEST(ParseArgs, Syntax) {
  // A boolean option does not take the next argument, so in "-b false -s x" the word "false" ends
  // the options and s keeps its default. Integers may carry a base prefix: -0x10 is -16 and 0b11
  // is 3. The row with -b=F ends at the default false and so expects no change.
  const struct {
    std::vector<std::string> args;
    Values want;  // option texts that differ from the defaults
  } cases[] = {
      {{"-s", "x"}, {{"s", "x"}}},
      {{"--s=x"}, {{"s", "x"}}},
      {{"-s="}, {{"s", ""}}},
      {{"-s=a=b"}, {{"s", "a=b"}}},
      {{"-s", "-b"}, {{"s", "-b"}}},  // a value may look like an option
      {{"-b"}, {{"b", "true"}}},
      {{"--b=true", "-b=F"}, {}},
      {{"-b", "false", "-s", "x"}, {{"b", "true"}}},  // "false" is the first non-option
      {{"-n", "-0x10", "-u=0b11", "-f", "2.5e3", "-d", "1h30m"},
       {{"n", "-16"}, {"u", "3"}, {"f", "2500"}, {"d", "1h30m0s"}}},
      {{"-list", "a,,b"}, {{"list", "a,b"}}},
      {{"--", "-s", "x"}, {}},
      {{"-", "-s", "x"}, {}},
      {{"x", "-s", "y"}, {}},
      {{"-s", "1", "-s", "2"}, {{"s", "2"}}},
  };
  for (const auto& c : cases) {
    Options o;
    // Taken before parsing, so the loop below can pick out the options whose text changed and
    // catch one that should not have.
    const CurrentOptions defaults = o.cfg.CurrentConfig();
    Error err = o.cfg.Parse(c.args);
    ASSERT_FALSE(err) << c.args[0] << ": " << err.text();
    Values changed;
    for (const auto& [name, cur] : o.cfg.CurrentConfig()) {
      if (cur.Value != defaults.at(name).Value) changed[name] = cur.Value;
    }
    EXPECT_EQ(changed, c.want) << c.args[0];
  }
}

TEST(ParseArgs, ErrorTexts) {
  // Messages name the option with a single dash however it was typed. In "-b -n" the boolean takes
  // nothing, so -n is the one lacking its argument. A duration needs a unit, which is why 15 is
  // refused.
  const struct {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"---s"}, "bad flag syntax: ---s"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-s"}, "flag needs an argument: -s"},
      {{"-b", "-n"}, "flag needs an argument: -n"},
      {{"-n", "abc"}, R"(invalid value "abc" for flag -n: parse error)"},
      {{"-n=99999999999999999999"}, R"(invalid value "99999999999999999999" for flag -n: value out of range)"},
      {{"-u", "-1"}, R"(invalid value "-1" for flag -u: parse error)"},
      {{"-d", "15"}, R"(invalid value "15" for flag -d: parse error)"},
      {{"-f=1e999"}, R"(invalid value "1e999" for flag -f: value out of range)"},
      {{"-list="}, R"(invalid value "" for flag -list: empty list)"},
      {{"-list", ","}, R"(invalid value "," for flag -list: empty list)"},
      {{"-b=maybe"}, R"(invalid boolean value "maybe" for -b: parse error)"},
      {{"-b="}, R"(invalid boolean value "" for -b: parse error)"},
      {{"-strict-bool"}, "invalid boolean flag strict-bool: refused"},
      {{"-strict-bool=1"}, R"(invalid boolean value "1" for -strict-bool: refused)"},
  };
  for (const auto& c : cases) {
    Options o;
    EXPECT_EQ(o.cfg.Parse(c.args).text(), c.want);
    // Errors are left to the caller; Parse() does not call Exit for them.
    EXPECT_EQ(o.exit_status, -1);
  }
}

TEST(Parse, SourceNameOfTheArguments) {
  Options o;
  // This overload takes main()'s arguments and skips the program name in front. The one taking a
  // vector expects options from the first element on and uses another source name.
  const char* argv[] = {"/usr/bin/agent", "-s", "x"};
  ASSERT_FALSE(o.cfg.Parse(3, argv));
  EXPECT_EQ(o.Source("s"), "cmdline");

  Options p;
  ASSERT_FALSE(p.cfg.Parse({"-s", "x"}));
  EXPECT_EQ(p.Source("s"), "args");
  // An option still at its default has an empty source, which is what leaves it open to later
  // sources.
  EXPECT_EQ(p.Source("b"), "");
}

TEST(Parse, EnvironmentPrefixMustNotHoldEquals) {
  Options o;
  o.cfg.EnvPrefix = "L=K";
  EXPECT_EQ(o.cfg.Parse({"-s", "x"}).text(), "invalid character in environment prefix: '='");
  // The prefix is checked before any argument is applied, so -s has had no effect.
  EXPECT_EQ(o.s, "def");
}

TEST(Normalize, KeepsPrefixedEntries) {
  Options o;
  // The prefix with its underscore is removed, the rest is put in lower case and '_' becomes '-'.
  // The first '=' ends the name, so the value a=b stays whole. The prefix must match in case and
  // be followed directly by '_', which rules out lk_a and LKX_A.
  const Values got = o.cfg.Normalize({
      "LK_API_TOKEN=x",
      "LK_LOG_LEVEL=a=b",
      "LK_Mixed_Case=v",
      "LK_EMPTY=",
      "LKX_A=1",
      "lk_a=1",
      "LK_NOEQ",
      "__LK_SUPERVISOR=1",
      "OTHER=1",
  });
  EXPECT_EQ(got, (Values{{"api-token", "x"}, {"log-level", "a=b"}, {"mixed-case", "v"}, {"empty", ""}}));
}

TEST(Parse, BadEnvironmentValuesAreSkippedSilently) {
  Options o;
  // Four of these five entries are refused: abc is no integer, the second names no option, a lone
  // comma is an empty list and yes is no boolean text. Only LK_S takes effect.
  o.env = {"LK_N=abc", "LK_NO_SUCH=1", "LK_LIST=,", "LK_S=from env", "LK_B=yes"};
  ASSERT_FALSE(o.cfg.Parse({}));
  EXPECT_EQ(o.n, 50);
  // A refused value does not claim the option, so a later source could still set it.
  EXPECT_EQ(o.Source("n"), "");
  EXPECT_EQ(o.list.String(), "uuid");
  EXPECT_FALSE(o.b);
  EXPECT_EQ(o.s, "from env");
  EXPECT_EQ(o.Source("s"), "environ");
}

TEST(Parse, PrintAndExitOptions) {
  // If several such options are given, one is served: the version goes before the help, and the
  // JSON help before the plain one.
  const struct {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"--version"}, "agent version 1.2.3\n"},
      {{"-version", "-help"}, "agent version 1.2.3\n"},
      {{"--build-version"}, "# Built now\n"},
      {{"--help-json", "--help"},
       R"({"name":"agent","version":"1.2.3","synopsis":"A test agent.","buildVersion":"# Built now","options":[)"},
      {{"--help"}, "agent is A test agent.\n\n"},
      {{"-h"}, "agent is A test agent.\n\n"},
  };
  for (const auto& c : cases) {
    Options o;
    // The recording Exit returns, so Parse() comes back as well, and it must do so without an
    // error.
    EXPECT_FALSE(o.cfg.Parse(c.args));
    EXPECT_EQ(o.exit_status, 0) << c.args[0];
    EXPECT_TRUE(o.out.starts_with(c.want)) << o.out;
  }
  Options quiet;
  // Only a true value asks for printing. An explicit false lets the program go on.
  EXPECT_FALSE(quiet.cfg.Parse({"-version=false"}));
  EXPECT_EQ(quiet.exit_status, -1);
  EXPECT_EQ(quiet.out, "");
}

TEST(Parse, HelpComesAfterEverySource) {
  lk::testing::TempDir dir;
  const std::string bad = dir / "bad.conf";
  lk::testing::WriteFile(bad, R"({"n":"abc"})");
  Options o;
  o.cfg.ConfigFile = bad;
  // The usage shows current values, so the files are read before it is printed. A value refused on
  // the way is returned as an error in its place.
  EXPECT_EQ(o.cfg.Parse({"--help"}).text(),
            "configuration file " + bad + R"(: invalid value "abc" for -n: parse error)");
  EXPECT_EQ(o.exit_status, -1);
  EXPECT_EQ(o.out, "");
}

TEST(Parse, PrintAndExitOptionsNeedNoParameterStore) {
  const struct {
    const char* option;
    bool makesClient;  // the store is read for the usage's current values
  } cases[] = {{"--version", false}, {"--build-version", false}, {"--help-json", false}, {"--help", true},
               {"-h", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    FakeStore store;
    Options readable;
    readable.cfg.NewParameterStore = FactoryFor(store);
    ASSERT_FALSE(readable.cfg.Parse({"--parameter-store-prefix=/p", c.option}));
    // Help reads the one prefix with one request. The other options print nothing that depends on
    // the store and must not contact it.
    EXPECT_EQ(store.calls.size(), c.makesClient ? 1u : 0u);

    // As on a host without AWS: the client cannot be made.
    int made = 0;
    Options o;
    // Counts the attempts and fails each of them, leaving the client pointer unset.
    o.cfg.NewParameterStore = [&made](std::unique_ptr<ParameterStore>&) {
      ++made;
      return Error("failed to create ssm client: no region");
    };
    ASSERT_FALSE(o.cfg.Parse({"--parameter-store-prefix=/p", c.option}));
    EXPECT_EQ(o.exit_status, 0);
    EXPECT_FALSE(o.out.empty());
    // The first store holds no parameters, so a run that reads it and one that cannot must print
    // the same.
    EXPECT_EQ(o.out, readable.out);
    EXPECT_EQ(made, c.makesClient ? 1 : 0);
    // With help requested, a store that cannot be reached is only noted on standard error, and the
    // usage still appears with exit status 0. Without it the same failure ends Parse(), as
    // ParameterStoreClientErrors shows.
    EXPECT_EQ(o.err, c.makesClient ? "parameter store not read: failed to create ssm client: no region\n" : "");
  }
}

TEST(Parse, TheUsageShowsTheStoresValues) {
  FakeStore store;
  store.pages["/p/"][""] = ParameterPage{{{"/p/s", "from-store"}}, ""};
  Options o;
  o.cfg.NewParameterStore = FactoryFor(store);
  ASSERT_FALSE(o.cfg.Parse({"--parameter-store-prefix=/p", "--help"}));
  EXPECT_EQ(o.exit_status, 0);
  // The store's text has replaced the default "def" in the usage, which proves that the store was
  // read before printing.
  EXPECT_NE(o.out.find("  -s                           \"from-store\"\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "");
}

TEST(Parse, UndecodableFileFailsEvenWithVersion) {
  lk::testing::TempDir dir;
  const std::string bad = dir / "bad.conf";
  lk::testing::WriteFile(bad, "{");
  Options o;
  o.cfg.ConfigFile = bad;
  // The version does not depend on the files, yet they are decoded before it is printed, so a
  // broken file is reported first.
  Error err = o.cfg.Parse({"--version"});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.text().starts_with("configuration file " + bad + ": ")) << err.text();
  EXPECT_EQ(o.exit_status, -1);
  EXPECT_EQ(o.out, "");
}

TEST(Parse, MissingConfigurationFiles) {
  lk::testing::TempDir dir;
  const std::string missing = dir / "x.conf";
  const std::string open_error = "open " + missing + ": no such file or directory";
  // A missing file is an error only when an argument or the environment names it, and
  // --config-file-strict=false lifts even that. An empty --config-file replaces the preset list,
  // so nothing is opened.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string want;
  } cases[] = {
      {{}, {}, ""},  // the preset files may be missing
      {{"--config-file=" + missing}, {}, open_error},
      {{"--config-file=" + missing, "--config-file-strict=false"}, {}, ""},
      {{}, {"LK_CONFIG_FILE=" + missing}, open_error},
      {{"--config-file="}, {}, ""},  // no files at all
  };
  for (const auto& c : cases) {
    Options o;
    o.cfg.ConfigFile = missing + "," + (dir / "y.conf");
    o.env = c.env;
    EXPECT_EQ(o.cfg.Parse(c.args).text(), c.want);
  }
}

TEST(Parse, ConfigurationFileValues) {
  lk::testing::TempDir dir;
  const std::string file = dir / "a.conf";
  // Values reach the options as text, which makes quoting matter: 1000000 becomes 1e+06, which the
  // integer n refuses but the float f accepts, while "1000000" in quotes suits n. Members that
  // name no option are passed over. Rows with an error list no values to check.
  const struct {
    const char* json;
    std::string want_error;
    Values want;  // option texts after Parse
  } cases[] = {
      {R"({"n":"1000000","s":"x","no-such-option":1})", "", {{"n", "1000000"}, {"s", "x"}}},
      {R"({"n":1000000})", "configuration file " + file + R"(: invalid value "1e+06" for -n: parse error)", {}},
      {R"({"n":123456,"f":1000000,"b":true})", "", {{"n", "123456"}, {"f", "1e+06"}, {"b", "true"}}},
      {R"({"s":null,"list":["a","b"]})", "", {{"s", "<nil>"}, {"list", "[a b]"}}},
      {R"({"s":{"k":1}})", "", {{"s", "map[k:1]"}}},
      {R"({"b":"yes"})", "configuration file " + file + R"(: invalid value "yes" for -b: parse error)", {}},
      {R"({"n":1.5})", "configuration file " + file + R"(: invalid value "1.5" for -n: parse error)", {}},
      {R"({"d":"90s"})", "", {{"d", "1m30s"}}},
      {R"([{"s":"x"}])", "configuration file " + file + ": json: cannot unmarshal array into Go value of type map[string]interface {}", {}},
  };
  for (const auto& c : cases) {
    // The same file is rewritten for every row, and each row parses it with a fresh registry.
    lk::testing::WriteFile(file, c.json);
    Options o;
    o.cfg.ConfigFile = file;
    EXPECT_EQ(o.cfg.Parse({}).text(), c.want_error) << c.json;
    for (const auto& [name, text] : c.want) {
      EXPECT_EQ(o.Text(name), text) << c.json;
      EXPECT_EQ(o.Source(name), "cfgfile") << c.json;
    }
  }
}

TEST(Parse, HugeConfigurationFileIsRefused) {
  lk::testing::TempDir dir;
  const std::string file = dir / "huge.conf";
  // Valid JSON of 5 MiB, so its size is the only reason to refuse it.
  lk::testing::WriteFile(file, R"({"s":")" + std::string(5 << 20, 'x') + R"("})");
  Options o;
  o.cfg.ConfigFile = file;
  EXPECT_EQ(o.cfg.Parse({}).text(), "configuration file " + file + ": larger than 4194304 bytes");
}

TEST(Parse, Precedence) {
  lk::testing::TempDir dir;
  const std::string file1 = dir / "1.conf", file2 = dir / "2.conf";
  // Most names are given by two neighbouring sources, so each step of the order is tested: p3
  // stands in both files, p4 in the second file and the store, p5 in the store and the later call.
  lk::testing::WriteFile(file1, R"({"p1":"file1","p2":"file1","p3":"file1"})");
  lk::testing::WriteFile(file2, R"({"p3":"file2","p4":"file2"})");
  FakeStore store;
  store.pages["/ps/"][""] =
      ParameterPage{{{"/ps/p4", "awsps"}, {"/ps/p5", "awsps"}, {"/ps/n", "refused"}, {"/ps/x", "unknown"}}, ""};

  Harness h;
  // Element 0 only fills the place, so that p[i] belongs to the option named "p" plus i.
  std::string p[8] = {"", "default", "default", "default", "default", "default", "default", "default"};
  for (int i = 1; i <= 7; ++i) h.cfg.Add(p[i], "p" + std::to_string(i), "");
  int64_t n = 5;
  h.cfg.Add(n, "n", "");
  h.cfg.ConfigFile = file1 + "," + file2;
  h.cfg.NewParameterStore = FactoryFor(store);
  // The prefix itself comes from the environment here, so that source has to be applied before the
  // store can be read.
  h.env = {"LK_P1=environ", "LK_P2=environ", "LK_PARAMETER_STORE_PREFIX=/ps"};
  const char* argv[] = {"agent", "-p1", "cmdline"};
  ASSERT_FALSE(h.cfg.Parse(3, argv));
  // Runs after Parse() and reaches only what is still open: p6 and n are set, p5 already belongs
  // to the store and "nothing" names no option.
  h.cfg.SetMultipleWithSource("api", {{"p5", "api"}, {"p6", "api"}, {"n", "7"}, {"nothing", "x"}});

  const struct {
    const char* name;
    const char* value;
    const char* source;
  } want[] = {
      {"p1", "cmdline", "cmdline"}, {"p2", "environ", "environ"}, {"p3", "file1", "cfgfile"},
      {"p4", "file2", "cfgfile"},   {"p5", "awsps", "awsps"},     {"p6", "api", "api"},
      {"p7", "default", ""},        {"n", "7", "api"},  // refused in the store, then set by the API
      {"parameter-store-prefix", "/ps", "environ"},
  };
  const CurrentOptions cur = h.cfg.CurrentConfig();
  for (const auto& w : want) {
    EXPECT_EQ(cur.at(w.name).Value, w.value) << w.name;
    EXPECT_EQ(cur.at(w.name).Source, w.source) << w.name;
  }
  // A store parameter that names no option does not create one.
  EXPECT_EQ(cur.count("x"), 0u);
}

TEST(Parse, ParameterStorePrefixFromAConfigurationFile) {
  lk::testing::TempDir dir;
  const std::string file = dir / "a.conf";
  // The prefix is known only once the files are read, so the store must come after them. Both
  // paths hold s, and the one listed first supplies it.
  lk::testing::WriteFile(file, R"({"parameter-store-prefix":"/a,/b"})");
  FakeStore store;
  store.pages["/a/"][""] = ParameterPage{{{"/a/s", "first"}}, ""};
  store.pages["/b/"][""] = ParameterPage{{{"/b/s", "second"}, {"/b/n", "9"}}, ""};
  Options o;
  o.cfg.ConfigFile = file;
  o.cfg.NewParameterStore = FactoryFor(store);
  ASSERT_FALSE(o.cfg.Parse({}));
  EXPECT_EQ(o.s, "first");
  EXPECT_EQ(o.n, 9);
  EXPECT_EQ(o.Source("s"), "awsps");
  EXPECT_EQ(o.Source("parameter-store-prefix"), "cfgfile");
}

TEST(Parse, ParameterStoreClientErrors) {
  // An error from the factory is passed on unchanged. A missing factory and one that succeeds
  // without setting a client both give the general message.
  const struct {
    const char* name;
    ParameterStoreFactory factory;
    const char* want;
  } cases[] = {
      {"no factory installed", nullptr, "failed to create ssm client"},
      {"configuration error", [](std::unique_ptr<ParameterStore>&) { return Error("no region"); }, "no region"},
      {"no client", [](std::unique_ptr<ParameterStore>&) { return Error(); }, "failed to create ssm client"},
  };
  for (const auto& c : cases) {
    Options o;
    o.cfg.NewParameterStore = c.factory;
    EXPECT_EQ(o.cfg.Parse({"-parameter-store-prefix", "/p", "-s", "x"}).text(), c.want) << c.name;
  }
  FakeStore store;
  store.errors["/p/"] = Error("AccessDeniedException");
  Options o;
  o.cfg.NewParameterStore = FactoryFor(store);
  EXPECT_EQ(o.cfg.Parse({"-parameter-store-prefix=/p"}).text(), "AccessDeniedException");
  // The factory's client refers to this store, so the change takes effect in the next Parse() on
  // the same registry.
  store.errors.clear();
  store.pages["/p/"][""] = std::nullopt;
  EXPECT_EQ(o.cfg.Parse({"-parameter-store-prefix=/p"}).text(), "unexpected EOF");
}

TEST(SetMultipleWithSource, TouchesOnlyUnsetOptions) {
  Options o;
  ASSERT_FALSE(o.cfg.Parse({"-s", "x"}));
  // Each entry takes another way: s was set by an argument and is kept, abc is refused without an
  // error, u is open and accepted, and "nothing" is ignored.
  o.cfg.SetMultipleWithSource("api", {{"s", "api"}, {"n", "abc"}, {"u", "3"}, {"nothing", "1"}});
  EXPECT_EQ(o.s, "x");
  EXPECT_EQ(o.Source("s"), "args");
  EXPECT_EQ(o.n, 50);
  EXPECT_EQ(o.Source("n"), "");
  EXPECT_EQ(o.u, 3u);
  EXPECT_EQ(o.Source("u"), "api");
  // The earlier call gave u a source, so this one no longer changes it.
  o.cfg.SetMultipleWithSource("later", {{"u", "4"}});
  EXPECT_EQ(o.u, 3u);
}

// Options x, y and a bundle "profile" that sets them.
struct WithBundle : Harness {
  // A setting is written like an argument without its dash. A bare name, such as y in the set
  // "fast", turns a boolean option on.
  WithBundle() {
    cfg.Add(x, "x", "");
    cfg.Add(y, "y", "");
    cfg.AddBundle("profile", "settings", {{"fast", {"x=1", "y"}}, {"slow", {"x=2"}}});
  }
  std::string Source(const std::string& name) { return cfg.CurrentConfig().at(name).Source; }
  int x = 0;
  bool y = false;
};

TEST(Bundles, Precedence) {
  lk::testing::TempDir dir;
  const std::string file = dir / "a.conf";
  // A bundle ranks directly below the source that selected it and above all later ones. With
  // profile=fast from the environment, LK_X=5 beats the bundle's x=1, but x=1 beats the 9 in the
  // file. A value from a bundle carries the source that chose the bundle, not a name of its own.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* json;
    int want_x;
    const char* want_source;
  } cases[] = {
      {"command-line bundle over environment", {"-profile=fast"}, {"LK_X=5"}, "{}", 1, "args"},
      {"command line over its bundle", {"-x=7", "-profile", "fast"}, {}, "{}", 7, "args"},
      {"environment over its bundle", {}, {"LK_PROFILE=fast", "LK_X=5"}, "{}", 5, "environ"},
      {"environment bundle over files", {}, {"LK_PROFILE=fast"}, R"({"x":"9"})", 1, "environ"},
      {"files over their bundle", {}, {}, R"({"profile":"slow","x":"9"})", 9, "cfgfile"},
      {"file bundle", {}, {}, R"({"profile":"slow"})", 2, "cfgfile"},
      {"first source selects", {"-profile=slow"}, {"LK_PROFILE=fast"}, "{}", 2, "args"},
  };
  for (const auto& c : cases) {
    lk::testing::WriteFile(file, c.json);
    WithBundle w;
    w.cfg.ConfigFile = file;
    w.env = c.env;
    ASSERT_FALSE(w.cfg.Parse(c.args)) << c.name;
    EXPECT_EQ(w.x, c.want_x) << c.name;
    EXPECT_EQ(w.Source("x"), c.want_source) << c.name;
  }
}

TEST(Bundles, UnknownSetIsRefused) {
  WithBundle w;
  // The set name is checked like any option value, so the error has the usual form with the
  // offending text and the option.
  EXPECT_EQ(w.cfg.Parse({"-profile=nosuch"}).text(), R"(invalid value "nosuch" for flag -profile: unknown bundle "nosuch")");
}

TEST(Bundles, RefusedSettingFailsParse) {
  const struct {
    const char* setting;
    const char* want;
  } cases[] = {
      {"nosuch=1", "no such flag -nosuch"},
      {"x=abc", "parse error"},
  };
  for (const auto& c : cases) {
    WithBundle w;
    // The set "on" exists, so selecting it succeeds and the fault shows only when its setting is
    // applied. That error is returned without the name of the bundle.
    w.cfg.AddBundle("broken", "", {{"on", {c.setting}}});
    EXPECT_EQ(w.cfg.Parse({"-broken=on"}).text(), c.want);
  }
}

TEST(Bundles, ApiSelectsAfterItsPlainValues) {
  WithBundle w;
  ASSERT_FALSE(w.cfg.Parse({}));
  // An unknown set is skipped without an error and leaves the bundle open, which is why the next
  // call can still select one.
  w.cfg.SetMultipleWithSource("api", {{"profile", "nosuch"}});
  EXPECT_EQ(w.x, 0);
  w.cfg.SetMultipleWithSource("api", {{"profile", "fast"}, {"x", "8"}});
  // The plain value 8 beats the bundle's x=1 given in the same call. The bundle then fills y,
  // which that call did not mention.
  EXPECT_EQ(w.x, 8);
  EXPECT_TRUE(w.y);
  EXPECT_EQ(w.Source("y"), "api");
  // Neither the selection nor x changes, because the bundle already has a source.
  w.cfg.SetMultipleWithSource("api2", {{"profile", "slow"}});  // already selected
  EXPECT_EQ(w.cfg.CurrentConfig().at("profile").Value, "fast");
}

TEST(Registry, CurrentConfigCoversHiddenAndSensitiveOptions) {
  Options o;
  std::string token = "secret";
  o.cfg.Add(token, "api-token", "token");
  // The mark is only reported along with the option. The value still comes back in full, so
  // whoever prints the result has to mask it.
  o.cfg.MarkSensitive({"api-token"});
  o.cfg.Hide({"s"});
  o.env = {"LK_API_TOKEN=t0k3n"};
  ASSERT_FALSE(o.cfg.Parse({"-s", "x"}));
  const CurrentOptions cur = o.cfg.CurrentConfig();
  EXPECT_EQ(cur.size(), 17u);  // 8 built-in, 8 of the fixture, api-token
  EXPECT_EQ(cur.at("api-token").Value, "t0k3n");
  EXPECT_EQ(cur.at("api-token").Source, "environ");
  EXPECT_TRUE(cur.at("api-token").Sensitive);
  EXPECT_EQ(cur.at("s").Source, "args");
  EXPECT_FALSE(cur.at("s").Sensitive);
  EXPECT_EQ(cur.at("h").Value, "false");
  EXPECT_EQ(cur.at("config-file-strict").Value, "true");
}

TEST(Registry, InitForgetsSources) {
  Options o;
  ASSERT_FALSE(o.cfg.Parse({"-s", "x"}));
  o.cfg.Usage(false);
  // Printing the usage sets the registry up anew, which clears the sources. The variable is not
  // reset and keeps the value it was given.
  EXPECT_EQ(o.Source("s"), "");
  EXPECT_EQ(o.s, "x");
}

TEST(Registry, RegistrationErrorsThrow) {
  Options o;
  std::string v;
  // The built-in options take up names too, so "help" is refused just like the fixture's own "s".
  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"s", "agent flag redefined: s"},
      {"help", "agent flag redefined: help"},
      {"-x", R"(flag "-x" begins with -)"},
      {"a=b", R"(flag "a=b" contains =)"},
  };
  for (const auto& c : cases) {
    try {
      o.cfg.Add(v, c.name, "");
      // Reached only if Add() returns. Without it a name that is wrongly accepted would pass
      // unnoticed.
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.want);
    }
  }
}

}  // namespace
}  // namespace lk::config
