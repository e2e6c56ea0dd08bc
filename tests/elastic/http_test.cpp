#include "elastic/http.h"

#include <gtest/gtest.h>

namespace lk::elastic {
namespace {

TEST(EncodeTest, FormEncodingWithSortedKeys) {
  const struct {
    Values params;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{{"pretty", {"true"}}}, "pretty=true"},
      {{{"level", {"node"}}, {"human", {"true"}}}, "human=true&level=node"},
      {{{"fields", {"a,b"}}, {"q", {"x y", "é/&="}}}, "fields=a%2Cb&q=x+y&q=%C3%A9%2F%26%3D"},
      {{{"k~-_.", {"~-_."}}}, "k~-_.=~-_."},
      {{{"empty", {}}}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.params), c.want);
  }
}

TEST(HeaderTest, LookupIgnoresCase) {
  Header h;
  h.Add("Warning", "299 Elasticsearch-6.8 \"deprecated\"");
  h.Add("warning", "second");
  h.Add("Content-Type", "application/json");
  EXPECT_EQ(h.Get("WARNING"), "299 Elasticsearch-6.8 \"deprecated\"");
  EXPECT_EQ(h.Values("Warning"), (std::vector<std::string>{"299 Elasticsearch-6.8 \"deprecated\"", "second"}));
  EXPECT_EQ(h.Get("X-Missing"), "");
}

TEST(HttpTest, UserAgentAndJoin) {
#if defined(__x86_64__)
  EXPECT_STREQ(kUserAgent, "elastic/6.1.14 (linux-amd64)");
#endif
  EXPECT_EQ(JoinComma({"jvm", "os"}), "jvm,os");
  EXPECT_EQ(JoinComma({}), "");
}

}  // namespace
}  // namespace lk::elastic
