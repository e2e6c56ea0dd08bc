/*
 * Exercises Digest, which turns a query into a normalized digest and also returns its comments,
 * tags, verb and a truncation flag. Most tests first change the process-wide settings, then pass
 * tables of queries to Check, which compares these results field by field. The fixture resets the
 * settings around each test, because a limit or pattern left behind would change the next one's
 * digests. Later tests cover in-place writing, small stacks and GetVerb, which works on a finished
 * digest.
 */
#include "core/digest/digest.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "core/digest/settings.h"

namespace lk::digest {
namespace {

// One query with its expected results. The defaults let a row name just the fields it cares about,
// but Check still compares all four, so an unexpected tag or truncation fails a short row too.
struct Case {
  std::string query;
  std::string digest;
  std::string comments = "";
  std::vector<Tag> tags = {};
  bool truncated = false;
};

class DigestTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings(); }
  void TearDown() override { ResetSettings(); }

  // Null delimiters leave the choice to the configured setting.
  static void Check(const std::vector<Case> &cases, const std::vector<std::string> *delimiters = nullptr) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.query);
      // Digest writes its result over the buffer it is given, so each case works on a copy and
      // c.query stays intact for the trace.
      std::string query = c.query;
      const Result got = Digest(query, kCollectComments, delimiters);
      EXPECT_EQ(got.digest, c.digest);
      EXPECT_EQ(got.comments, c.comments);
      EXPECT_EQ(got.tags, c.tags);
      EXPECT_EQ(got.truncated, c.truncated);
    }
  }
};

TEST_F(DigestTest, EdgeCases) {
  Check({
      {"SELECT * FROM t WHERE id = 42 AND name = 'bob'", "select * from t where id=? and name=?"},
      {"SELECT /*a*/ 1 /* b */", "select ?", "/* a  b */"},
      {"SELECT 1 -- note", "select ?"},
      {"SELECT 1 --x", "select ? --x"},
      // An unclosed comment runs to the end; its tags are not read.
      {"SELECT 1 /* app=web", "select ?", "/*  app=web */"},
      {"x IN (1, 2, 3)", "x in (?)"},
      {"x IN (a, b)", "x in (a,b)"},
      {"x IN (SELECT id FROM u)", "x in (select id from u)"},
      {"INSERT INTO t VALUES (1, 2), (3, 4)", "insert into t values (?)"},
      {"select x from t where a = null", "select x from t where a=?"},
      {"select x from t where a is null", "select x from t where a is null"},
      {"select x from t where a is not null", "select x from t where a is not null"},
      {"select x from t where b = true", "select x from t where b=?"},
      {"SELECT col1, tab12 FROM log_2023_01", "select col?, t? from log_?_?"},
      {"SELECT 1; SELECT 2", "select ?; select ?"},
      {"SELECT\xe9\xff"
       "1 FROM caf\xc3\xa9 WHERE \x7fx = 2",
       "select ? from caf where x=?"},
  });
  std::string query = "SELECT * FROM t WHERE id = 42";
  EXPECT_EQ(Digest(query, kCollectComments).verb, "select");
}

// A sign belongs to the number depending on what precedes it: "x -1" gives "x ?", but "x-1" gives
// "x-?" and "1 -1" gives "? -?". "--" opens a comment only before whitespace or at the end of the
// query. A hex run needs a digit to be replaced, so ab12 becomes ? and deadbeef stays. The words
// true and false stay at offsets 0 and 1: "(false" is unchanged, while "((false" becomes "((?".
TEST_F(DigestTest, MainScan) {
  Check({
      {"", ""},
      {" \t\r\n ", ""},
      {"  select\t\n  a", "select a"},
      {"a */ b", "a */ b"},
      {"select 1 --", "select ?"},
      {"select a -- c\nfrom t", "select a from t"},
      {"select a-- c\nfrom t", "select afrom t"},
      {"select X'1F', b'01'", "select ?, ?"},
      {"select 'it''s', 'a\\'b', 'x' 'y' from t", "select ?, ?, ? from t"},
      {"select 'a\\\\' from t", "select ? from t"},
      {"select 'abc", "select ?"},
      {"select \"A b\" from t", "select \"a b\" from t"},
      {"select \"/*x*/\" from t", "select \"\" from t", "/* x */"},
      {"select 1.5e3, -2, +3, .5, 0x1F, 0b101 from t", "select ?, ?, ?, ?, ?, ? from t"},
      {"x-1", "x-?"},
      {"x -1", "x ?"},
      {"(-1)", "(?)"},
      {"x - 1", "x - ?"},
      {"1 -1", "? -?"},
      {"select 1ex", "select ?x"},
      {"select 0x1g", "select ?x?g"},
      {"a.5", "a.?"},
      {"select t . c from s", "select t.c from s"},
      {". x", ".x"},
      {"SELECT Col$1", "select col$?"},
      {"t_ab12 ab12 t_ab deadbeef", "t_? ? t_ab deadbeef"},
      {"select true", "select ?"},
      {"=true", "=true"},
      {"x=true", "x=?"},
      {"(false", "(false"},
      {"((false", "((?"},
      {"true", "true"},
      {"a <> b", "a<>b"},
      {"a != b", "a!=b"},
      {"a := 1", "a:=?"},
      {"a >= 1", "a>=?"},
      {"f( a )", "f(a)"},
      {"SELECT 1;", "select ?"},
      {"SELECT 1; ", "select ?"},
      {"SELECT 1;;", "select ?"},
  });
}

// In an IN list that mixes names and literals the literals vanish but their commas stay, so "(a,
// 1)" becomes "(a,)". A list of literals alone becomes one ?. Repeated value groups collapse into
// the first: "x,(1),(2),(3)" gives "x,(?)", yet "(1),(2)" at the very start keeps both groups.
// Lists of names and subqueries are not collapsed.
TEST_F(DigestTest, ListsAndParentheses) {
  Check({
      {"x in (a, 1)", "x in (a,)"},
      {"x in ()", "x in ()"},
      {"x in (null)", "x in (?)"},
      {"x IN (user_12, xdeadbeef, deadbeef, status)", "x in (user?,x?,,status)"},
      {"x in ('a', \"b\")", "x in (?)"},
      {"x in (a*b)", "x in (a*b)"},
      {"xin (1)", "xin (?)"},
      // An IN list needs two bytes before "in(" and "in (".
      {"'a'in(1,2)", "?in(?,?)"},
      {"'a'in (1,2)", "?in (?,?)"},
      {"'a' in (1,2)", "? in (?)"},
      {"'ab'=1 or'a'in(1,2)", "?=? or?in(?)"},
      {"x in (/* c */ 1)", "x in (?)", "/*  c */"},
      {"INSERT INTO t VALUES (1, 'a'), (2, 'b') ON x", "insert into t values (?) on x"},
      {"insert t VALUES (1),(2), x", "insert t values (?), x"},
      // "values (" needs a byte before it.
      {"VALUES (1, 'a'), (2, 'b') ON", "values (?, ?), (?, ?) on"},
      {"values ()", "values ()"},
      {"INSERT INTO t VALUES (1, 2) /* c */", "insert into t values (?)", "/*  c */"},
      {"order by field(id, 3, 1)", "order by field(?)"},
      {"xfield(1)", "xfield(?)"},
      {"x,(1),(2),(3)", "x,(?)"},
      {"(1),(2)", "(?),(?)"},
      {"x,(a),(b)", "x,(a),(b)"},
      {"select a from (select b from c) d", "select a from (select b from c) d"},
      {"select (select count(*) from u), 1", "select (select count(*) from u), ?"},
      {"x in (select /* t=1 */ a from u)", "x in (select a from u)", "/*  t=1 */", {{"t", "1"}}},
      {"(a))", "(a))"},
      // A subquery stopped before its ")" gets none: writing one would
      // overwrite the unread "/*".
      {"x in(select 1/*", "x in(select ?"},
  });
}

// Tags are normalized while the collected comment keeps its original text. Names and values are
// lowercased, quotes are removed, and "-" and "." become "_", so app=Web-1 yields web_1. An
// unquoted value ends at a space: "Hello World" gives hello. A pair with a doubled "=" or no value
// is skipped, and reading goes on with the next pair.
TEST_F(DigestTest, CommentsAndTags) {
  Check({
      {"SELECT 1 /* app=Web-1 user='ann' */",
       "select ?",
       "/*  app=Web-1 user='ann' */",
       {{"app", "web_1"}, {"user", "ann"}}},
      {"/* [app=x] */ select 1", "select ?", "/*  [app=x] */", {{"app", "x"}}},
      {"/* a=\"'q'\" b=`z` */", "", "/*  a=\"'q'\" b=`z` */", {{"a", "q"}, {"b", "z"}}},
      {"/* a==b c=d */", "", "/*  a==b c=d */", {{"c", "d"}}},
      {"/* =x a=b */", "", "/*  =x a=b */", {{"a", "b"}}},
      {"/*=x a=b*/", "", "/* =x a=b */"},
      {"/* App.Name=Hello World */", "", "/*  App.Name=Hello World */", {{"app_name", "hello"}}},
      {"/* a= b=1 */", "", "/*  a= b=1 */", {{"b", "1"}}},
      {"/*a=*/ x", "x", "/* a= */"},
      {"/* -x-=v-w- */", "", "/*  -x-=v-w- */", {{"x_", "v_w_"}}},
      {"/**/ x", "x"},
      {"select /* a */ /* b */ 1", "select ?", "/*  a  b */"},
  });
}

TEST_F(DigestTest, CommentsOnlyWithTheModeBit) {
  std::string query = "select /* app=x */ 1";
  const Result got = Digest(query, 0);
  EXPECT_EQ(got.digest, "select ?");
  EXPECT_EQ(got.comments, "");
  // Tags do not depend on the mode bit: they are still read from a comment that is not collected.
  EXPECT_EQ(got.tags, (std::vector<Tag>{{"app", "x"}}));
}

// With both lists set the allowlist wins, so the last row keeps user although it is also denied.
TEST_F(DigestTest, TagLists) {
  const std::string query = "/* app=x user=y db=z */";
  const struct {
    std::vector<std::string> deny, allow;
    std::vector<Tag> want;
  } cases[] = {
      {{}, {}, {{"app", "x"}, {"user", "y"}, {"db", "z"}}},
      {{"user"}, {}, {{"app", "x"}, {"db", "z"}}},
      {{"user"}, {"user", "db"}, {{"user", "y"}, {"db", "z"}}},
  };
  for (const auto &c : cases) {
    // Both lists are replaced for every row, so nothing carries over from the row before.
    SetDenylistedTags(c.deny);
    SetAllowlistedTags(c.allow);
    std::string q = query;
    EXPECT_EQ(Digest(q, kCollectComments).tags, c.want);
  }
}

// The same comment is read with different delimiters. With "=" the pair c=3;d:4 is one tag whose
// value is 3_d_4, because ";" and ":" are then ordinary characters that become "_". With ":," the
// pairs a:1 and d:4 are found instead.
TEST_F(DigestTest, Delimiters) {
  const std::string query = "/* a:1,b=2 c=3;d:4 */";
  const struct {
    std::string setting;
    std::vector<std::string> call;  // empty: none given
    std::vector<Tag> want;
  } cases[] = {
      {"= ", {}, {{"b", "2"}, {"c", "3_d_4"}}},
      {":,", {}, {{"a", "1"}, {"d", "4"}}},
      {"=,:;", {}, {{"a", "1"}, {"b", "2_c_3"}, {"d", "4"}}},
      {"", {}, {{"b", "2"}, {"c", "3_d_4"}}},
      {"= ", {":,"}, {{"a", "1"}, {"d", "4"}}},
      {":,", {""}, {{"a", "1"}, {"d", "4"}}},
      {":,", {"="}, {{"b", "2"}, {"c", "3_d_4"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.setting + " / " + (c.call.empty() ? "-" : c.call[0]));
    SetDelimiters(c.setting);
    std::string q = query;
    // Delimiters given with the call take precedence over the setting: "= " configured and ":,"
    // passed yields the tags a and d. A null pointer means that the call gives none.
    EXPECT_EQ(Digest(q, kCollectComments, c.call.empty() ? nullptr : &c.call).tags, c.want);
  }
}

TEST_F(DigestTest, MaxLength) {
  SetMaxLength(10);
  Check({
      {"SELECT abcdefghij FROM t", "select", "", {}, true},
      {"select 1/*abc", "select ?", "", {}, true},
      {"select 'abc def ghi' x", "select ?", "", {}, true},
      {"select /* app=x */", "select", "/*  app=x */", {{"app", "x"}}, true},
      {"select /*" + std::string(100, 'a') + "*/", "select", "/* " + std::string(64, 'a') + " */", {}, true},
      {"select 1; select 2", "select ?; select ?", "", {}, true},
      {"select a", "select a"},
  });
  SetMaxLength(11);
  Check({{"select 1/*abc", "select ?", "/* abc */", {}, true}});
}

// The digest ends right after the first stopword met in the query, with the word itself kept. The
// order of the configured words does not matter: from ends the digest before where in either
// order. The words also apply in later statements of a chain.
TEST_F(DigestTest, Stopwords) {
  const struct {
    std::vector<std::string> words;
    std::string query, want;
  } cases[] = {
      {{"from"}, "select a from t where x=1", "select a from"},
      {{"where", "from"}, "select a from t where x=1", "select a from"},
      {{"from", "where"}, "select a from t where x=1", "select a from"},
      {{"where"}, "select a from t where x=1", "select a from t where"},
      {{"from"}, "select a; select b from u", "select a; select b from"},
      {{"nothing"}, "select a", "select a"},
  };
  for (const auto &c : cases) {
    SetStopwords(c.words);
    std::string q = c.query;
    EXPECT_EQ(Digest(q, kCollectComments).digest, c.want) << c.query;
  }
}

// The column part is replaced only if it is long enough: "a, b, c, d" has 10 bytes and gives way
// to the 9 of "<columns>", while a lone "a" stays. Without a closing FROM a short part is dropped
// altogether, so "SELECT a, b" leaves "select". EXPLAIN before SELECT is accepted, but WITH is
// not.
TEST_F(DigestTest, SelectColumnStripping) {
  ASSERT_FALSE(SetColumnStripRegexp(".*", {"select"}));
  Check({
      {"SELECT a, b, c, d FROM t WHERE x = 1", "select <columns> from t where x=?"},
      {"SELECT a FROM t", "select a from t"},
      {"EXPLAIN SELECT a, b, c, d FROM t", "explain select <columns> from t"},
      {"SELECT a, b, c, d, e", "select <columns>"},
      {"SELECT a, b", "select"},
      {"WITH x SELECT a, b, c, d FROM t", "with x select a, b, c, d from t"},
      // An unclosed column part of a subquery that stops early (at a "/*"
      // that ends the query) is cut within what the subquery read: its
      // digest never overtakes the outer scan's reading (found by fuzzing).
      {"(select\x1e x  a b/*", "(select"},
      {"x (select a, b, c, d, e, f/*", "x (select <columns>"},
  });
  // The pattern must match the digest for the column part to go.
  ASSERT_FALSE(SetColumnStripRegexp("where", {"select"}));
  // The match may lie outside the columns: here the WHERE after them decides whether they are
  // replaced.
  Check({
      {"SELECT a, b, c, d FROM t WHERE x = 1", "select <columns> from t where x=?"},
      {"SELECT a, b, c, d FROM t", "select a, b, c, d from t"},
  });
}

// For UPDATE the replaced part lies between SET and WHERE. "a=?, b=?, c=?" is long enough for the
// placeholder, while the three bytes of "a=?" stay.
TEST_F(DigestTest, UpdateColumnStripping) {
  ASSERT_FALSE(SetColumnStripRegexp(".*", {"update"}));
  Check({
      {"UPDATE t SET a = 1, b = 2, c = 3 WHERE id = 4", "update t set <columns> where id=?"},
      {"UPDATE t SET a = 1 WHERE id = 4", "update t set a=? where id=?"},
  });
}

// Stripped VALUES become "(...)" and end the digest, so the comment behind them is not even
// collected. A SET list becomes "<columns>" instead.
TEST_F(DigestTest, InsertStripping) {
  ASSERT_FALSE(SetColumnStripRegexp(".*", {"insert"}));
  Check({
      {"INSERT INTO t VALUES (1, 2), (3, 4) /* c */", "insert into t values (...)"},
      {"INSERT INTO t SET a = 1, b = 2", "insert into t set <columns>"},
  });
  std::string query = "INSERT INTO t VALUES (1, 2)";
  EXPECT_EQ(Digest(query, kCollectComments).verb, "insert");
  // The test sees the query bytes not yet digested.
  ASSERT_FALSE(SetColumnStripRegexp("\\(3, 4\\)", {"insert"}));
  // "(3, 4)" never appears in a digest, where its literals are ?, so only the undigested bytes can
  // match. The second query has no such group and gets the usual "(?)".
  Check({
      {"INSERT INTO t VALUES (1, 2), (3, 4)", "insert into t values (...)"},
      {"INSERT INTO t VALUES (1, 2), (5, 6)", "insert into t values (?)"},
  });
}

TEST_F(DigestTest, InsertStrippingEndsEverything) {
  ASSERT_FALSE(SetColumnStripRegexp(".*", {"insert"}));
  SetMaxLength(30);
  std::string query = "INSERT INTO t VALUES (1, 2), (3, 4) and more text beyond";
  const Result got = Digest(query, kCollectComments);
  EXPECT_EQ(got.digest, "insert into t values (...)");
  // The values start at byte 21 and end the scan there, before the limit of 30 is reached, so this
  // 56-byte query does not count as truncated.
  EXPECT_FALSE(got.truncated);
}

// "*" keeps the digits in all names, but the free-standing 5 is still replaced. A pattern must
// match from the start of a name: xtab12 is not protected and becomes xt?. What follows the match
// is digested as usual, so tab12x1 keeps tab12 and loses its last digit.
TEST_F(DigestTest, Protect) {
  ASSERT_FALSE(SetPreserveLiteralRegexp("*"));
  Check({{"SELECT Col1, tab12 FROM log_2023_01 WHERE x = 5", "select col1, tab12 from log_2023_01 where x=?"}});
  ASSERT_FALSE(SetPreserveLiteralRegexp("tab\\d+"));
  Check({
      {"SELECT col1, tab12 FROM t", "select col?, tab12 from t"},
      {"SELECT xtab12", "select xt?"},
      {"SELECT tab12x1", "select tab12x?"},
  });
}

TEST_F(DigestTest, WritesInPlace) {
  std::string query = "SELECT  \xff 1";
  const Result got = Digest(query, kCollectComments);
  EXPECT_EQ(got.digest, "select ?");
  EXPECT_EQ(query.substr(0, got.digest.size()), got.digest);
  // The buffer keeps its 11 bytes; the caller finds the digest's length in the result, not in the
  // query.
  EXPECT_EQ(query.size(), 11u);
}

// A 1 MiB stack, the default thread stack on Windows; ThreadSanitizer's
// instrumented frames are several times larger, so it gets the 8 MiB a
// Linux thread has by default.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kSmallStack = 8 << 20;
#else
constexpr size_t kSmallStack = 1 << 20;
#endif

// Runs `body` in a thread with a kSmallStack stack.
void RunOnSmallStack(std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kSmallStack);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create takes, so
  // body travels through the void pointer.
  auto run = [](void *arg) -> void * {
    (*static_cast<std::function<void()> *>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
  // The thread uses body, a parameter of this function, so it has to finish before the function
  // returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Deep subqueries and long statement chains at the largest maximum length
// digest without exhausting a small stack.
TEST_F(DigestTest, DeepNestingAndManyStatements) {
  SetMaxLength(65000);
  // The nested query has 7 + 8100 * 7 + 2 + 8100 = 64809 bytes, just under the limit of 65000.
  // More levels would truncate it and fail the comparison.
  const int levels = 8100;
  std::string query = "SELECT ";
  std::string want = "select ";
  for (int i = 0; i < levels; ++i) {
    query += "(SELECT";
    want += "(select";
  }
  query += " 1" + std::string(levels, ')');
  want += " ?" + std::string(levels, ')');

  std::string chain, chainWant;
  // 7000 statements of 9 bytes make 63000, again below the limit. There is no space after ";", so
  // the digest has none either.
  for (int i = 0; i < 7000; ++i) {
    chain += "SELECT 1;";
    chainWant += i ? ";select ?" : "select ?";
  }
  RunOnSmallStack([&] { Check({{query, want}, {chain, chainWant}}); });
}

TEST(GetVerbTest, Table) {
  const struct {
    std::string digest, verb;
  } cases[] = {
      {"select ?", "select"},
      {"  ( (select ?", "select"},
      {"/*!40001 x*/ insert into t", "insert"},
      {"/*! unclosed", ""},
      {"/*", ""},
      {"? select", ""},
      {"Select", ""},
      {"sel_ect x", "sel_ect"},
      {"_x", ""},
      {"(( ", ""},
      {"", ""},
      {"select\xff", ""},
      {"select\x7f", ""},
      {"select~", "select"},
  };
  for (const auto &c : cases) EXPECT_EQ(GetVerb(c.digest), c.verb) << c.digest;
}

}  // namespace
}  // namespace lk::digest
