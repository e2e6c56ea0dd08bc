/*
 * Checks how a credentials file becomes a container of login parameters and which entry answers a
 * query for a host and port. A file holds either one flat object, which fits any address, or an
 * object of host:port members that may use wildcards. The fixture's Load writes such a file with a
 * chosen mode and passes it to newCredsContainer; the tests then look at the error, the container
 * and, for file modes, the captured log lines. A failed read must leave an empty container, not a
 * null pointer.
 */
#include "agents/metricagent/creds.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "log/capture.h"
#include "support/testsupport.h"

namespace lk::metricagent {
namespace {

using log::testing::Captured;

class CredsTest : public log::testing::LogTest {
 protected:
  // Writes `content` with `mode` and reads it back.
  Error Load(const std::string& content, std::unique_ptr<CredsContainer>& out, mode_t mode = 0600) {
    // Repeated calls within a test reuse this one path, which the file mode test builds again to
    // match the logged text.
    const std::string path = dir_ / "creds.json";
    // The chmod comes after the write so that the mode is exact whatever the umask, and before the
    // read so that newCredsContainer meets the file with that mode.
    lk::testing::WriteFile(path, content);
    ::chmod(path.c_str(), mode);
    return newCredsContainer(path, out);
  }

  lk::testing::TempDir dir_;
};

TEST_F(CredsTest, TheBestEntryTakesTheFewestWildcards) {
  const std::string nested = R"({"*:9200": {"user": "port9200"}, "*:*": {"user": "any"},
                                 " 10.0.0.6 : 9200 ": {"user": "exact"}, "db2:*": {"user": "db2"}})";
  const struct {
    const char* name;
    std::string file;
    HostPort query;
    std::optional<std::string> user;  // of the winner; none: no entry fits
  } cases[] = {
      {"flat fits any address", R"( {"user": "flat", "pass": "p"} )", {"10.0.0.5", "9300"}, "flat"},
      {"flat fits the empty query", R"({"user": "flat"})", {"", ""}, "flat"},
      {"one wildcard beats two", nested, {"10.0.0.5", "9200"}, "port9200"},
      {"two wildcards when nothing else fits", nested, {"10.0.0.5", "9300"}, "any"},
      {"catch-all query", nested, {"", ""}, "any"},
      {"exact beats wildcards, names trimmed", nested, {"10.0.0.6", "9200"}, "exact"},
      {"wildcard port", nested, {"db2", "5"}, "db2"},
      {"a query wildcard fits any entry", R"({"h:1": {"user": "h1"}})", {"*", "1"}, "h1"},
      {"no fit", R"({"h:1": {"user": "h1"}})", {"h", "2"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CredsContainer> creds;
    const Error err = Load(c.file, creds);
    ASSERT_FALSE(err) << err.text();
    const std::optional<Params> got = creds->GetCredsForHostPort(c.query);
    // Has to be fatal: a result where none was expected would otherwise dereference the empty
    // c.user below.
    ASSERT_EQ(got.has_value(), c.user.has_value());
    if (got) {
      EXPECT_EQ(got->at("user"), *c.user);
    }
  }
}

TEST_F(CredsTest, EntriesAreCopiedWithEveryKey) {
  std::unique_ptr<CredsContainer> creds;
  // A null value is kept as a key with an empty string, and a null member still counts as an
  // entry, one without keys.
  ASSERT_FALSE(Load(R"({"h:1": {"user": "u", "pass": "p", "db": null}, "h:2": null})", creds));
  EXPECT_EQ(creds->Len(), 2u);
  EXPECT_EQ(creds->GetCredsForHostPort({"h", "1"}), (Params{{"db", ""}, {"pass", "p"}, {"user", "u"}}));
  // Holds only if the optional has a value, so this tells an entry without keys from no fit at
  // all.
  EXPECT_EQ(creds->GetCredsForHostPort({"h", "2"}), Params{});
  // The printable form names keys, never values.
  EXPECT_EQ(creds->String(), "[h:1(db*,pass,user) h:2()]");
}

TEST_F(CredsTest, EmptyInputsGiveAnEmptyContainer) {
  for (const std::string content : {"", " \n\t "}) {
    std::unique_ptr<CredsContainer> creds;
    EXPECT_FALSE(Load(content, creds));
    EXPECT_EQ(creds->Len(), 0u);
  }
  std::unique_ptr<CredsContainer> creds;
  // An empty path means no credentials and is not a failed open: there is no error, and the
  // container exists but is empty.
  EXPECT_FALSE(newCredsContainer("", creds));
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->Len(), 0u);
  // An empty object is one entry without keys.
  EXPECT_FALSE(Load("{}", creds));
  EXPECT_EQ(creds->Len(), 1u);
  // The flat entry answers even the empty query, with an empty set of parameters and not with
  // nullopt.
  EXPECT_EQ(creds->GetCredsForHostPort({"", ""}), Params{});
}

TEST_F(CredsTest, BadFilesFailWholeAndNameWhatIsWrong) {
  // Errors locate the fault by key, giving both levels for a nested file. In the mixed file the
  // object under "h:1" makes the nested form apply, so the plain string under "user" is what gets
  // reported.
  const struct {
    const char* name;
    std::string file;
    std::string err;
  } cases[] = {
      {"not an object", R"(["user"])", "invalid json (does not start with '{')"},
      {"not JSON", "{user: u}", "invalid character 'u' looking for beginning of object key string"},
      {"cut short", R"({"user": "u")", "unexpected end of JSON input"},
      {"flat number", R"({"user": "u", "pass": 12345})",
       R"(member "pass": json: cannot unmarshal number into Go value of type string)"},
      {"nested bool", R"({"h:1": {"user": "u", "pass": true}})",
       R"(member "h:1"."pass": json: cannot unmarshal bool into Go value of type string)"},
      {"forms mixed", R"({"user": "u", "h:1": {"user": "u"}})",
       R"(member "user": json: cannot unmarshal string into Go value of type map[string]string)"},
      {"member without port", R"({"*:*": {"user": "u"}, "db1": {"user": "u"}})",
       R"(invalid host:port "db1" (expected ':'))"},
      {"member with empty host", R"({" :1": {}})", R"(invalid host:port " :1" (extra spaces))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CredsContainer> creds;
    EXPECT_EQ(Load(c.file, creds).text(), c.err);
    // A file is taken whole or not at all: the valid "*:*" entry next to "db1" must not survive
    // the error.
    ASSERT_TRUE(creds);
    EXPECT_EQ(creds->Len(), 0u);
  }
}

TEST_F(CredsTest, AMissingFileIsAReadError) {
  std::unique_ptr<CredsContainer> creds;
  const std::string path = dir_ / "absent.json";
  EXPECT_EQ(newCredsContainer(path, creds).text(), "open " + path + ": no such file or directory");
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->Len(), 0u);
}

TEST_F(CredsTest, AFileOthersMayUseIsReadWithOneWarning) {
  const std::string path = dir_ / "creds.json";
  for (const mode_t mode : {0600, 0400, 0640, 0604}) {
    SCOPED_TRACE(mode);
    std::unique_ptr<CredsContainer> creds;
    ASSERT_FALSE(Load(R"({"user": "u", "pass": "s3cret"})", creds, mode));
    EXPECT_EQ(creds->Len(), 1u);
    // Both 0640 and 0604 expect exactly one line, so this relies on Lines() not returning those of
    // an earlier pass again.
    const std::vector<Captured> lines = Lines();
    // The mask keeps the group and other bits: 0640 leaves 040 and warns, while 0400 leaves 0 and
    // stays silent.
    if ((mode & 077) == 0) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::LogLevel::Warn);
    char octal[16];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    EXPECT_EQ(lines[0].line, log::testing::kHeader + "[WARN] " + log::testing::Pid() + "credentials file \"" + path +
                                 "\" has mode " + octal +
                                 ": group or others may access it; it should be 0600\n");
  }
}

TEST(KeyListTest, KeysInOrderWithEmptyValuesStarred) {
  // The keys come out sorted by name, not in the order given here, and only "user" has an empty
  // value to star.
  EXPECT_EQ(KeyList({{"user", ""}, {"port", "1"}, {"host", "h"}, {"pass", "p"}}), "(host,pass,port,user*)");
  EXPECT_EQ(KeyList({}), "()");
}

}  // namespace
}  // namespace lk::metricagent
