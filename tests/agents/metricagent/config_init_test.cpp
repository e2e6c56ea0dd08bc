/*
 * Runs ConfigInit with lists of command-line options and checks what start-up prints, logs, leaves
 * in the process-wide options, or exits with. Runs that stay in this process go through
 * ConfigInitTest: Run builds a fresh registry harness and starts up, then the test reads the
 * harness, the captured log and Opts(). Fatal paths run in a child process through
 * ConfigInitDeathTest and are judged by exit status and standard error. Args supplies the options
 * that get a run past the required checks. Since Opts() is shared by the whole process, a test
 * must read it after its own run and before the next.
 */
#include "agents/metricagent/config_init.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "agents/metricagent/options.h"
#include "agents/metricagent/sample_text_whitelist.h"
#include "config/harness.h"
#include "log/capture.h"
#include "port/locking.h"
#include "support/testsupport.h"

namespace lk::metricagent {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A lock directory of its own for every run: start-up holds the lock of the
// last run until the next one, and death tests' children inherit it.
std::string FreshLockDir() {
  // Both statics live as long as the process, so the directory outlasts the single test that asked
  // for it. The counter is raised before use: the first call names subdirectory 1, the second 2,
  // and no two calls share a lock.
  static lk::testing::TempDir dir;
  static int n = 0;
  return dir / std::to_string(++n);
}

// The options every run needs to get past the required checks without a log
// file, and without the hosted API (writes muted, no configuration fetched).
std::vector<std::string> Args(std::vector<std::string> extra) {
  std::vector<std::string> args = {"--host-id=42", "--api-token=secret", "--log-type=stderr", "--dry-run",
                                   "--fetch-config=false", "--lock-dir=" + FreshLockDir()};
  // The extras go last because the later of two values for one option wins. FatalExits relies on
  // this: --log-type=bogus after --log-type=stderr must be the value that start-up sees.
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Runs start-up in this process with the registry's seams recording output
// and exit, the log captured.
class ConfigInitTest : public log::testing::LogTest {
 protected:
  // The host type is what %t expands to in the credentials-file case of DerivedValues, where %t-%h
  // becomes es-42.
  ConfigInitTest() { SetHostType("es"); }

  // Each run needs a registry of its own.
  void Run(const std::vector<std::string>& args) {
    // The new harness is built before the assignment destroys the old one. From then on h_ shows
    // the output and exit status of the latest run alone.
    h_ = std::make_unique<config::testing::Harness>();
    h_->cfg.Name = "lk-es-metrics";
    h_->cfg.Version = "1.9.178";
    ConfigInit(h_->cfg, args);
  }

  // The captured lines without header and pid.
  std::vector<std::string> Texts() {
    // Lines() hands over what was captured since its last call, so each call of Texts starts where
    // the previous one ended. The polling loop in the profiling test and the line counts per case
    // in the whitelist test depend on this.
    std::vector<std::string> out;
    for (const auto& c : Lines()) {
      // Expects a line to be at least as long as the header; substr throws std::out_of_range on a
      // shorter one.
      std::string line = c.line.substr(log::testing::kHeader.size());
      // Cutting the pid out lets expected texts be written as plain constants such as "[INFO]
      // checkin OK". A line without a pid is kept as it is.
      if (const size_t at = line.find(log::testing::Pid()); at != std::string::npos) {
        line.erase(at, log::testing::Pid().size());
      }
      out.push_back(line);
    }
    return out;
  }

  // Null until the first Run, so a test that calls ConfigInit directly must bring its own harness.
  std::unique_ptr<config::testing::Harness> h_;
};

// An empty name is reported as a std::logic_error to the caller, not as a fatal exit with a
// status. Run would fill the name in, hence the local harness.
TEST_F(ConfigInitTest, NeedsAName) {
  config::testing::Harness h;
  h.cfg.Name.clear();
  try {
    ConfigInit(h.cfg, Args({}));
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Config not set");
  }
}

TEST_F(ConfigInitTest, HelpSecretListsHiddenOptionsAndExits) {
  // No host id is given here, so status 0 also shows that the help is handled ahead of the
  // required checks.
  Run({"--help-secret", "--api-token=secret"});
  EXPECT_EQ(h_->exit_status, 0);
  EXPECT_THAT(h_->out, StartsWith("lk-es-metrics is "));
  for (const char* hidden : {"robust-rate", "robust-timeout", "fetch-config", "profiling", "pid-dir",
                             "override-os-certs", "skip-certs", "sample-batch-size", "strip-columns-regexp",
                             "strip-columns-regexp-insert", "strip-columns-regexp-select",
                             "strip-columns-regexp-update", "security-gateway", "dry-run", "license", "help-secret",
                             "disable-tagging", "disable-db-metrics", "disable-user-metrics",
                             "disable-caller-metrics", "digest-stopwords", "enable-cardinality-metrics",
                             "max-cardinality-slots", "tag-blacklist", "h", "build-version"}) {
    // The pattern is anchored on both sides. Without the newline and dash, "h" could match inside
    // another name; without the "=", "strip-columns-regexp" would be satisfied by
    // "strip-columns-regexp-insert".
    EXPECT_THAT(h_->out, HasSubstr("\n  -" + std::string(hidden) + "=")) << hidden;
  }
  // The token is masked among the current values.
  EXPECT_THAT(h_->out, HasSubstr("\n  -api-token                   \"<sensitive>\"\n"));
  // The closing quote in the pattern limits the check to quoted values. A bare "secret" would also
  // match the option name help-secret, which the loop above requires to be present.
  EXPECT_THAT(h_->out, ::testing::Not(HasSubstr("secret\"")));
  EXPECT_TRUE(Lines().empty());
}

TEST_F(ConfigInitTest, LicensePrintsTheTermsAndExits) {
  Run({"--license"});
  EXPECT_EQ(h_->exit_status, 0);
  EXPECT_EQ(h_->out, std::string(kLicenseTerms) + "\n");
  EXPECT_THAT(h_->out, HasSubstr("Larkspindle"));
}

TEST_F(ConfigInitTest, RegistryPrintAndExitOptionsEndStartUp) {
  // Neither host id nor token is passed, so the registry's own options must end start-up before
  // those are asked for.
  Run({"--version"});
  EXPECT_EQ(h_->exit_status, 0);
  EXPECT_EQ(h_->out, "lk-es-metrics version 1.9.178\n");
  EXPECT_TRUE(Lines().empty());
}

TEST_F(ConfigInitTest, StartLineAndDerivedValues) {
  Run(Args({"--binding=b1"}));
  // The harness reads -1 as long as nothing has asked for an exit, which tells a completed
  // start-up from one that ended with status 0.
  EXPECT_EQ(h_->exit_status, -1);
  // The start line shows the aggregator list before {RUNDIR} is replaced;
  // the first check-in and the startup event follow (muted by --dry-run).
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "[INFO] lk-es-metrics version 1.9.178 on host 42 starting (binding b1), sending to "
                         "[{RUNDIR}/lk-aggregator/ipc.gob 127.0.0.1:8034] and https://api.larkspindle.com/api\n",
                         "[INFO] checkin OK\n", "[INFO] sent agent startup event to API\n"}));
  EXPECT_EQ(Opts().aggrUri.items,
            (std::vector<std::string>{"/var/run/larkspindle/lk-aggregator/ipc.gob", "127.0.0.1:8034"}));
  EXPECT_EQ(Opts().hostId, 42u);
  EXPECT_EQ(Opts().apiToken, "secret");
}

TEST_F(ConfigInitTest, OptionsStartFromTheirDefaults) {
  // The first run leaves non-default values in the shared options. The second must reset them, and
  // for the list option that means "a" is gone and the default "uuid" is back, not a mixture of
  // the two.
  Run(Args({"--max-sample-length=10", "--tag-denylist=a"}));
  Run(Args({}));
  EXPECT_EQ(Opts().maxSampleLength, 4096);
  EXPECT_EQ(Opts().tagDenylist.items, std::vector<std::string>{"uuid"});
}

TEST_F(ConfigInitTest, DerivedValues) {
  const struct {
    std::vector<std::string> args;
    // Receives the options as they stand once ConfigInit has returned, with all derived values
    // filled in.
    std::function<void(const Options&)> check;
  } cases[] = {
      {{"--run-dir=/tmp/r/"},
       [](const Options& o) {
         // The run directory's trailing slash is not doubled when the placeholder is replaced.
         EXPECT_EQ(o.aggrUri.items, (std::vector<std::string>{"/tmp/r/lk-aggregator/ipc.gob", "127.0.0.1:8034"}));
       }},
      {{"--aggr-uri={RUNDIR}/../x.sock,udp:1"},
       [](const Options& o) {
         // The path is cleaned after the replacement: the run directory followed by /../x.sock
         // collapses to /var/run/x.sock. The entry without a placeholder stays unchanged.
         EXPECT_EQ(o.aggrUri.items, (std::vector<std::string>{"/var/run/x.sock", "udp:1"}));
       }},
      {{"--max-sample-length=0"},
       [](const Options& o) {
         // Zero selects the upper limit of 63488. The important length, left at its default, comes
         // out no lower than the ordinary one.
         EXPECT_EQ(o.maxSampleLength, 63488);
         EXPECT_EQ(o.maxImportantSampleLength, 63488);
       }},
      {{"--max-sample-length=100000", "--max-important-sample-length=-1"},
       [](const Options& o) {
         // Both ends lead to the limit: 100000 is cut down to 63488, and -1 is taken as the limit
         // too.
         EXPECT_EQ(o.maxSampleLength, 63488);
         EXPECT_EQ(o.maxImportantSampleLength, 63488);
       }},
      {{"--max-important-sample-length=10"},
       [](const Options& o) {
         // An important length below the ordinary one is raised to it, here from 10 to the default
         // 4096.
         EXPECT_EQ(o.maxSampleLength, 4096);
         EXPECT_EQ(o.maxImportantSampleLength, 4096);
       }},
      {{"--max-sample-length=63488", "--max-important-sample-length=63489"},
       [](const Options& o) { EXPECT_EQ(o.maxImportantSampleLength, 63488); }},
      {{"--credentials-file=C:\\creds\\%t-%h.json"},
       [](const Options& o) { EXPECT_EQ(o.credentialsFile, "C:\\creds\\es-42.json"); }},
      {{"--credentials-file=/etc/%h/%h.json"},
       [](const Options& o) { EXPECT_EQ(o.credentialsFile, "/etc/42/42.json"); }},
      {{"--dyn-sample-text"}, [](const Options& o) { EXPECT_FALSE(o.dynSampleText); }},
      {{"--tags-sync-mode=mirror"}, [](const Options& o) { EXPECT_EQ(o.tagsSyncMode, "mirror"); }},
      // A binding of addresses is normalised; one that does not parse stays.
      {{"--binding=0:9200,::ffff:10.0.0.1:80"},
       [](const Options& o) { EXPECT_EQ(o.binding, "[::]:9200,10.0.0.1:80"); }},
      {{"--binding=localhost:9200"}, [](const Options& o) { EXPECT_EQ(o.binding, "localhost:9200"); }},
  };
  for (const auto& c : cases) {
    // The checks sit in lambdas shared by one loop, so the first option is what identifies the
    // failing case.
    SCOPED_TRACE(c.args.front());
    Run(Args(c.args));
    c.check(Opts());
  }
}

TEST_F(ConfigInitTest, DynSampleTextIsReset) {
  Run(Args({"--dyn-sample-text"}));
  const auto texts = Texts();
  // Guards the index below. The message stands second, between the start line and the check-in.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[1], "[INFO] RT signals unsupported; ignoring dyn-sample-text\n");
}

TEST_F(ConfigInitTest, ProfilingErrorIsLoggedAtInfo) {
  Run(Args({"--profiling=disk/1m"}));
  // The profiling task runs beside the rest of start-up.
  const std::string want = "[INFO] prof: bad profile type in option 'disk/1m'\n";
  std::vector<std::string> texts;
  // Bounds the wait, so a message that never comes fails the count below instead of hanging the
  // test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::find(texts.begin(), texts.end(), want) == texts.end() && std::chrono::steady_clock::now() < deadline) {
    // Appends, because lines already taken by an earlier round do not come back.
    for (std::string& t : Texts()) texts.push_back(std::move(t));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(std::count(texts.begin(), texts.end(), want), 1) << ::testing::PrintToString(texts);
}

TEST_F(ConfigInitTest, LogLevel) {
  Run(Args({"--log-level=3"}));
  EXPECT_EQ(log::Level(), log::LogLevel::Warn);
  EXPECT_TRUE(Lines().empty());  // the INFO start line is below the level
  Run(Args({"--log-level=99"}));
  // A number above the known levels is accepted and means Debug, and it also turns on source
  // positions.
  EXPECT_EQ(log::Level(), log::LogLevel::Debug);
  EXPECT_TRUE(log::SourcePositions());
}

TEST_F(ConfigInitTest, SampleTextWhitelist) {
  // The separator is a comma followed by a space, so "12,34" is one malformed number. Parsing
  // stops at the first bad entry and keeps what came before it: "12, x, 34" leaves 12 in and 34
  // out.
  const struct {
    const char* value;
    std::vector<uint64_t> in, out;
    const char* warning;  // empty: none
  } cases[] = {
      {"12, 34", {12, 34}, {}, ""},
      {"12,34", {}, {12, 34},
       "[WARN] Ignoring sample-text-whitelist due to error: strconv.ParseUint: parsing \"12,34\": invalid syntax\n"},
      {"12, x, 34", {12}, {34},
       "[WARN] Ignoring sample-text-whitelist due to error: strconv.ParseUint: parsing \"x\": invalid syntax\n"},
  };
  for (const auto& c : cases) {
    Run(Args({std::string("--sample-text-whitelist=") + c.value}));
    for (uint64_t id : c.in) EXPECT_TRUE(sampleTextWhitelist().Contains(id)) << c.value;
    // Also shows that each run starts with an empty list, as the first case had admitted both 12
    // and 34.
    for (uint64_t id : c.out) EXPECT_FALSE(sampleTextWhitelist().Contains(id)) << c.value;
    // The start line, the check-in and the startup event, and the warning.
    const auto texts = Texts();
    if (*c.warning) {
      // The warning comes last, after the three usual lines; the size is asserted first because
      // texts[3] is read next.
      ASSERT_EQ(texts.size(), 4u) << c.value;
      EXPECT_EQ(texts[3], c.warning);
    } else {
      EXPECT_EQ(texts.size(), 3u) << c.value;
    }
  }
}

// The fatal paths end the process: each runs in a child.
class ConfigInitDeathTest : public ::testing::Test {
 protected:
  // Each death-test child works on its own copy of this harness, so one table can reuse it. The
  // version is not set here; LogFile sees the harness's own 1.2.3.
  ConfigInitDeathTest() { h_.cfg.Name = "lk-es-metrics"; }
  config::testing::Harness h_;
};

TEST_F(ConfigInitDeathTest, FatalExits) {
  // The leading ^ demands that nothing is logged before the fatal line. The binding case strips it
  // with substr(1), since the start line and check-in come first there.
  const std::string kFatal = "^[0-9/]+ [0-9:]+ \\[FATAL\\] pid\\[[0-9]+\\] ";
  // Status 1 stands for a missing host id, bad option values and a log file that cannot be opened,
  // 3 for a missing token, 4 for a bad proxy and 7 for a failed configuration fetch. Log level 0
  // silences the message but leaves the status at 3.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string line;  // regular expression
  } cases[] = {
      {{}, 1, kFatal + "host-id flag required\\.\n$"},
      {{"--host-id=0", "--api-token=secret"}, 1, kFatal + "host-id flag required\\.\n$"},
      {{"--host-id=42"}, 3, kFatal + "api-token flag required\\.\n$"},
      {{"--host-id=42", "--log-level=2"}, 3, kFatal + "api-token flag required\\.\n$"},  // pid at every level
      {{"--host-id=42", "--log-level=0"}, 3, "^$"},
      {{"--host-id=x"}, 1, kFatal + "invalid value \"x\" for flag -host-id: parse error\n$"},
      {{"--no-such"}, 1, kFatal + "flag provided but not defined: -no-such\n$"},
      {Args({"--log-type=bogus"}), 1, kFatal + "illegal value for --log-type: bogus\n$"},
      {Args({"--log-type=file", "--log-dir=/nonexistent/lk"}), 1,
       kFatal + "open /nonexistent/lk/lk-es-metrics_42\\.log: no such file or directory\n$"},
      {Args({"--tags-sync-mode=replace"}), 1, kFatal + "Illegal value for --tags-sync-mode: \"replace\"\n$"},
      {Args({"--proxy-uri=ftp://proxy.local"}), 4, kFatal + "bad proxy: unknown scheme ftp\n$"},
      // After the start line and the first check-in.
      {Args({"--binding=ns@(127.0.0.1:9200)"}), 1, kFatal.substr(1) + "invalid binding namespace ns@\\(127\\.0\\.0\\.1:9200\\)\n$"},
      // Nothing listens on port 1: the configuration cannot be fetched.
      {{"--host-id=42", "--api-token=secret", "--log-type=stderr", "--api-uri=http://127.0.0.1:1/api"}, 7,
       kFatal + "failed to get config from the API: Get \"http://127\\.0\\.0\\.1:1/api/v2/hosts/42/agents/"
                "lk-es-metrics/config\": dial tcp 127\\.0\\.0\\.1:1: connect: connection refused\n$"},
  };
  for (const auto& c : cases) {
    // back() on an empty vector is undefined, so the case without arguments gets a label of its
    // own. The last option is used because lists made by Args all begin alike.
    const std::string what = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EXIT(ConfigInit(h_.cfg, c.args), ::testing::ExitedWithCode(c.status), c.line) << what;
  }
}

// A lock held by another process ends start-up with status 5 and one line,
// unless a supervisor started the process.
TEST_F(ConfigInitDeathTest, HeldLock) {
  // The child must inherit this process's lock: fork, do not re-execute.
  GTEST_FLAG_SET(death_test_style, "fast");
  lk::testing::TempDir dir;
  // The lock must be taken before the child starts, and under the name start-up derives from
  // program name and host id, or the two would not collide.
  ASSERT_FALSE(locking::LockProcess(dir.path().string(), "lk-es-metrics_42"));
  const std::vector<std::string> args = {"--host-id=42", "--api-token=secret", "--log-type=stderr",
                                         "--dry-run",    "--fetch-config=false",
                                         "--lock-dir=" + dir.path().string()};
  // This line carries no date, level or pid, unlike the fatal log lines above.
  EXPECT_EXIT(ConfigInit(h_.cfg, args), ::testing::ExitedWithCode(5),
              "^another instance appears to be running\n$");
  // The variable is set inside the child, so this process and later tests never see it. Status 0
  // can only come from _exit after ConfigInit has returned.
  EXPECT_EXIT(
      {
        ::setenv("__LK_SUPERVISOR", "1", 1);
        ConfigInit(h_.cfg, args);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// With --log-type=file the log, standard output and standard error go to
// <log-dir>/<name>_<host id>.log.
TEST_F(ConfigInitDeathTest, LogFile) {
  // The child must see this test's directory: fork, do not re-execute.
  GTEST_FLAG_SET(death_test_style, "fast");
  lk::testing::TempDir dir;
  // The empty pattern checks the child's real standard error: even the direct fprintf must have
  // gone to the file. The fflush is needed because _exit does not write out stdio buffers.
  EXPECT_EXIT(
      {
        ConfigInit(h_.cfg, {"--host-id=42", "--api-token=secret", "--log-type=file", "--dry-run",
                            "--fetch-config=false", "--log-dir=" + dir.path().string(),
                            "--lock-dir=" + dir.path().string()});
        log::Printf("after start-up");
        std::printf("to stdout\n");
        std::fflush(stdout);
        std::fprintf(stderr, "to stderr\n");
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
  const std::string content = lk::testing::ReadFile(dir.path() / "lk-es-metrics_42.log");
  EXPECT_THAT(content, HasSubstr("] lk-es-metrics version 1.2.3 on host 42 starting"));
  EXPECT_THAT(content, HasSubstr("] after start-up\n"));
  // The leading newline shows that raw output starts a line of its own, without the log header.
  EXPECT_THAT(content, HasSubstr("\nto stdout\n"));
  EXPECT_THAT(content, HasSubstr("\nto stderr\n"));
}

}  // namespace
}  // namespace lk::metricagent
