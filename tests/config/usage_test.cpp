/*
 * Checks the registry's help output as whole strings, in its text form and its JSON form. The
 * Small fixture registers options, then parses arguments so that several current values no longer
 * match their defaults. A test then asks cfg to print and compares what the harness collected in
 * out with the full expected text, so a change in order, spacing, quoting or wording makes it
 * fail. The expected texts list options by name, not in the order they were registered.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "config/config.h"
#include "config/harness.h"

namespace lk::config {
namespace {

// A small registry: the built-in options and five of its own.
struct Small : testing::Harness {
  // The harness base and the field initialisers below run before this body, so cfg is ready and
  // Add sees true, one hour, 4 and "ab". Those starting values become the printed defaults.
  // ConfigFile is assigned before Init and shows up as the default of config-file; the test that
  // leaves it alone expects an empty default there.
  Small() {
    cfg.ConfigFile = "/etc/a.conf,/etc/b.conf";
    cfg.Init();
    cfg.Add(enable, "enable-cluster", "Register node as part of a cluster");
    cfg.Add(token, "api-token", "The token to use for API communications");
    cfg.Add(period, "event-resend-period", "Duration to wait between resending common events");
    // The angle brackets, ampersand and quotes show what each output escapes: the text form prints
    // them as they are, and the JSON form escapes only the quotes.
    cfg.Add(level, "level", "Logging level <0-6> & \"more\"");
    // With its default this entry takes 28 characters, or 30 with the two-space indent. That is
    // the longest entry that still shares a line with its description; event-resend-period, at 31,
    // already pushes its description to the next line.
    cfg.Add(line, "line-of-thirty-columns", "Fits");
    // In the table of current values this turns the parsed token into <sensitive>, so the word
    // passed to Parse must not reach the output.
    cfg.MarkSensitive({"api-token"});
    // Current values that differ from the defaults.
    EXPECT_FALSE(cfg.Parse({"-enable-cluster=false", "-api-token", "secret", "-level=6"}));
  }
  // The registry refers to these fields rather than to copies: a direct assignment to line after
  // registration shows up in Usage. They must stay alive and in place while cfg is used.
  bool enable = true;
  std::string token;
  text::Duration period = std::chrono::hours(1);
  int64_t level = 4;
  std::string line = "ab";
};

TEST(Usage, PublicOptions) {
  Small s;
  s.cfg.Usage(false);
  // The first block shows defaults, the second the values after Parse: enable-cluster is true,
  // then false, and level is 4, then 6. In both blocks the second column starts after 31
  // characters. The api-token entry takes 15, so 16 spaces follow it. A description that goes on
  // its own line gets 31 leading spaces to stay in the same column.
  EXPECT_EQ(s.out,
            "agent is A test agent.\n"
            "\n"
            "  -api-token=\"\"                The token to use for API communications\n"
            "  -config-file=\"/etc/a.conf,/etc/b.conf\"\n"
            "                               Read configuration from this array of files\n"
            "  -config-file-strict=\"true\"   Return an error if any of config-file files don't exist or can't "
            "be read from\n"
            "  -enable-cluster=\"true\"       Register node as part of a cluster\n"
            "  -event-resend-period=\"1h0m0s\"\n"
            "                               Duration to wait between resending common events\n"
            "  -help=\"false\"                Show this usage message\n"
            "  -help-json=\"false\"           Show this usage message as JSON\n"
            "  -level=\"4\"                   Logging level <0-6> & \"more\"\n"
            "  -line-of-thirty-columns=\"ab\" Fits\n"
            "  -parameter-store-prefix=\"\"   Parameter store prefixes comma separated\n"
            "  -version=\"false\"             Show version and exit\n"
            "\n"
            "  Flag                         Current value\n"
            "--------------------------------------------\n"
            "  -api-token                   \"<sensitive>\"\n"
            "  -config-file                 \"/etc/a.conf,/etc/b.conf\"\n"
            "  -config-file-strict          \"true\"\n"
            "  -enable-cluster              \"false\"\n"
            "  -event-resend-period         \"1h0m0s\"\n"
            "  -help                        \"false\"\n"
            "  -help-json                   \"false\"\n"
            "  -level                       \"6\"\n"
            "  -line-of-thirty-columns      \"ab\"\n"
            "  -parameter-store-prefix      \"\"\n"
            "  -version                     \"false\"\n");
  EXPECT_EQ(s.exit_status, -1);
}

TEST(Usage, AllOptionsAndQuotedValues) {
  Small s;
  // Assigned after Init and still printed, so the synopsis is read when Usage runs. Its own
  // trailing newline is kept and the usual two follow it, which gives two empty lines instead of
  // one.
  s.cfg.Synopsis = "Two\nlines.\n";
  // Changes the bound variable without Parse. The default stays "ab" because it was taken at
  // registration, while the table shows the new text with its tab, quotes and backslash escaped,
  // so the value stays on one line.
  s.line = "tab\there \"q\" \\";
  // Passing true adds the hidden build-version and h, sorted in among the public options.
  s.cfg.Usage(true);
  EXPECT_EQ(s.out,
            "agent is Two\nlines.\n"
            "\n\n"
            "  -api-token=\"\"                The token to use for API communications\n"
            "  -build-version=\"false\"       Show build version and exit\n"
            "  -config-file=\"/etc/a.conf,/etc/b.conf\"\n"
            "                               Read configuration from this array of files\n"
            "  -config-file-strict=\"true\"   Return an error if any of config-file files don't exist or can't "
            "be read from\n"
            "  -enable-cluster=\"true\"       Register node as part of a cluster\n"
            "  -event-resend-period=\"1h0m0s\"\n"
            "                               Duration to wait between resending common events\n"
            "  -h=\"false\"                   Show this usage message\n"
            "  -help=\"false\"                Show this usage message\n"
            "  -help-json=\"false\"           Show this usage message as JSON\n"
            "  -level=\"4\"                   Logging level <0-6> & \"more\"\n"
            "  -line-of-thirty-columns=\"ab\" Fits\n"
            "  -parameter-store-prefix=\"\"   Parameter store prefixes comma separated\n"
            "  -version=\"false\"             Show version and exit\n"
            "\n"
            "  Flag                         Current value\n"
            "--------------------------------------------\n"
            "  -api-token                   \"<sensitive>\"\n"
            "  -build-version               \"false\"\n"
            "  -config-file                 \"/etc/a.conf,/etc/b.conf\"\n"
            "  -config-file-strict          \"true\"\n"
            "  -enable-cluster              \"false\"\n"
            "  -event-resend-period         \"1h0m0s\"\n"
            "  -h                           \"false\"\n"
            "  -help                        \"false\"\n"
            "  -help-json                   \"false\"\n"
            "  -level                       \"6\"\n"
            "  -line-of-thirty-columns      \"tab\\there \\\"q\\\" \\\\\"\n"
            "  -parameter-store-prefix      \"\"\n"
            "  -version                     \"false\"\n");
}

TEST(UsageJSON, CompactPublicOptions) {
  Small s;
  // The JSON carries defaults and no current values: level is still "4" and enable-cluster still
  // "true" after the Parse in Small. Defaults are written as strings, even for booleans and
  // numbers.
  s.cfg.UsageJSON(false, false);
  // With both flags false the object is one line ended by a newline, hidden options are left out
  // and entries have no scope key.
  EXPECT_EQ(s.out,
            R"({"name":"agent","version":"1.2.3","synopsis":"A test agent.","buildVersion":"# Built now",)"
            R"("options":[)"
            R"({"name":"api-token","description":"The token to use for API communications","default":""},)"
            R"({"name":"config-file","description":"Read configuration from this array of files",)"
            R"("default":"/etc/a.conf,/etc/b.conf"},)"
            R"({"name":"config-file-strict","description":"Return an error if any of config-file files don't )"
            R"(exist or can't be read from","default":"true"},)"
            R"({"name":"enable-cluster","description":"Register node as part of a cluster","default":"true"},)"
            R"({"name":"event-resend-period","description":"Duration to wait between resending common events",)"
            R"("default":"1h0m0s"},)"
            R"({"name":"help","description":"Show this usage message","default":"false"},)"
            R"({"name":"help-json","description":"Show this usage message as JSON","default":"false"},)"
            R"({"name":"level","description":"Logging level <0-6> & \"more\"","default":"4"},)"
            R"({"name":"line-of-thirty-columns","description":"Fits","default":"ab"},)"
            R"({"name":"parameter-store-prefix","description":"Parameter store prefixes comma separated",)"
            R"("default":""},)"
            R"({"name":"version","description":"Show version and exit","default":"false"}]})"
            "\n");
}

TEST(UsageJSON, IndentedAllOptionsWithoutSynopsis) {
  testing::Harness h;
  // An empty synopsis drops its key from the object, while an empty build version is still written
  // as an empty string.
  h.cfg.Synopsis = "";
  h.cfg.BuildVersion = "";
  h.cfg.Init();
  std::string v = "<x>";
  h.cfg.Add(v, "z", "a & b");
  // Hide changes the scope of z; the entry is still listed because this call asks for hidden
  // options too.
  h.cfg.Hide({"z"});
  h.cfg.UsageJSON(true, true);
  // Line breaks and two-space indents inside this raw literal are compared too, so reformatting it
  // breaks the test. The final newline belongs to the expected output.
  const std::string want = R"({
  "name": "agent",
  "version": "1.2.3",
  "buildVersion": "",
  "options": [
    {
      "name": "build-version",
      "description": "Show build version and exit",
      "default": "false",
      "scope": "hidden"
    },
    {
      "name": "config-file",
      "description": "Read configuration from this array of files",
      "default": "",
      "scope": "public"
    },
    {
      "name": "config-file-strict",
      "description": "Return an error if any of config-file files don't exist or can't be read from",
      "default": "true",
      "scope": "public"
    },
    {
      "name": "h",
      "description": "Show this usage message",
      "default": "false",
      "scope": "hidden"
    },
    {
      "name": "help",
      "description": "Show this usage message",
      "default": "false",
      "scope": "public"
    },
    {
      "name": "help-json",
      "description": "Show this usage message as JSON",
      "default": "false",
      "scope": "public"
    },
    {
      "name": "parameter-store-prefix",
      "description": "Parameter store prefixes comma separated",
      "default": "",
      "scope": "public"
    },
    {
      "name": "version",
      "description": "Show version and exit",
      "default": "false",
      "scope": "public"
    },
    {
      "name": "z",
      "description": "a & b",
      "default": "<x>",
      "scope": "hidden"
    }
  ]
}
)";
  EXPECT_EQ(h.out, want);
}

}  // namespace
}  // namespace lk::config
