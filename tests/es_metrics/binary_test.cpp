// Runs the built agent binary and checks what it prints and how it exits.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace {

struct Outcome {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out, err;
};

// Runs the agent with `args` and an environment without LK_ variables (the
// sanitizer settings pass through).
Outcome RunAgent(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
  lk::testing::TempDir dir;
  const std::string out_path = dir / "out", err_path = dir / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> argv_s = {LK_ES_METRICS_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = extra_env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH"}) {
    if (const char* v = std::getenv(name)) env_s.push_back(std::string(name) + "=" + v);
  }
  std::vector<char*> argv, envp;
  for (auto& s : argv_s) argv.push_back(s.data());
  for (auto& s : env_s) envp.push_back(s.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  Outcome run;
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return run;
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  run.out = lk::testing::ReadFile(out_path);
  run.err = lk::testing::ReadFile(err_path);
  return run;
}

std::string Usage(const std::string& enable_cluster) {
  return "lk-es-metrics is Larkspindle's Elasticsearch server agent.\n"
         "\n"
         "\n"
         "  -config-file=\"/etc/larkspindle/lk-es-metrics.conf,/etc/larkspindle/global.conf\"\n"
         "                               Read configuration from this array of files\n"
         "  -config-file-strict=\"true\"   Return an error if any of config-file files don't exist or can't be "
         "read from\n"
         "  -enable-cluster=\"true\"       Register node as part of a cluster\n"
         "  -help=\"false\"                Show this usage message\n"
         "  -help-json=\"false\"           Show this usage message as JSON\n"
         "  -parameter-store-prefix=\"\"   Parameter store prefixes comma separated\n"
         "  -version=\"false\"             Show version and exit\n"
         "\n"
         "  Flag                         Current value\n"
         "--------------------------------------------\n"
         "  -config-file                 \"/etc/larkspindle/lk-es-metrics.conf,/etc/larkspindle/global.conf\"\n"
         "  -config-file-strict          \"true\"\n"
         "  -enable-cluster              \"" +
         enable_cluster +
         "\"\n"
         "  -help                        \"true\"\n"
         "  -help-json                   \"false\"\n"
         "  -parameter-store-prefix      \"\"\n"
         "  -version                     \"false\"\n";
}

const char kHelpJSON[] =
    R"({"name":"lk-es-metrics","version":"1.9.178","synopsis":"Larkspindle's Elasticsearch server agent.\n",)"
    R"("buildVersion":")";

TEST(Binary, PrintsAndExits) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string out, err;
  } cases[] = {
      {{}, {}, 0, "", ""},
      {{"--version"}, {}, 0, "lk-es-metrics version 1.9.178\n", ""},
      {{"-version=true", "ignored", "--help"}, {}, 0, "lk-es-metrics version 1.9.178\n", ""},
      {{"--help"}, {}, 0, Usage("true"), ""},
      {{"-h", "-enable-cluster=false"}, {}, 0, Usage("false"), ""},
      {{"--help"}, {"LK_ENABLE_CLUSTER=0", "LK_HELP_JSON=nope"}, 0, Usage("false"), ""},
      {{"--no-such"}, {}, 1, "", "flag provided but not defined: -no-such\n"},
      {{"-enable-cluster=maybe"}, {}, 1, "", "invalid boolean value \"maybe\" for -enable-cluster: parse error\n"},
      {{"--config-file", "/nonexistent/x.conf"}, {}, 1, "", "open /nonexistent/x.conf: no such file or directory\n"},
      {{"--parameter-store-prefix=/lk"}, {}, 1, "", "failed to create ssm client\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = RunAgent(c.args, c.env);
    const std::string what = c.args.empty() ? "(no arguments)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.out, c.out) << what;
    if (c.status == 0) {
      EXPECT_EQ(r.err, c.err) << what;
    } else {
      // A start-up error is a fatal log line: date, time, tag, pid, text.
      const std::regex fatal(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[FATAL\] pid\[\d+\] (.*\n))");
      std::smatch m;
      ASSERT_TRUE(std::regex_match(r.err, m, fatal)) << what << ": " << r.err;
      EXPECT_EQ(m[1].str(), c.err) << what;
    }
  }
}

TEST(Binary, BuildVersion) {
  const Outcome r = RunAgent({"--build-version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::regex line(
      "# Built (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [+-][0-9]{4} with [^ ]+ [0-9][^ ]* [^ ]+ at [0-9a-f]{40}\n");
  EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
}

TEST(Binary, HelpJSON) {
  const Outcome r = RunAgent({"--help-json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The build line sits between the fixed head and the option list.
  const std::string build_line = RunAgent({"--build-version"}).out;
  ASSERT_FALSE(build_line.empty());
  const std::string want =
      kHelpJSON + build_line.substr(0, build_line.size() - 1) +
      R"(","options":[)"
      R"({"name":"config-file","description":"Read configuration from this array of files",)"
      R"("default":"/etc/larkspindle/lk-es-metrics.conf,/etc/larkspindle/global.conf"},)"
      R"({"name":"config-file-strict","description":"Return an error if any of config-file files don't exist )"
      R"(or can't be read from","default":"true"},)"
      R"({"name":"enable-cluster","description":"Register node as part of a cluster","default":"true"},)"
      R"({"name":"help","description":"Show this usage message","default":"false"},)"
      R"({"name":"help-json","description":"Show this usage message as JSON","default":"false"},)"
      R"({"name":"parameter-store-prefix","description":"Parameter store prefixes comma separated",)"
      R"("default":""},)"
      R"({"name":"version","description":"Show version and exit","default":"false"}]})"
      "\n";
  EXPECT_EQ(r.out, want);
}

}  // namespace
