/*
 * Checks that a default Error stands for success and that Wrap prefixes context while passing on
 * the code and the chain of causes.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace lk {
namespace {

TEST(Error, EmptyMeansSuccess) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_EQ(e.text(), "");
  EXPECT_EQ(e.String(), "<nil>");
  EXPECT_FALSE(e.cause());
}

TEST(Error, WrapChainsTextAndKeepsRoot) {
  Error root("connection refused", 7);
  Error mid = Error::Wrap("dial", root);
  Error top = Error::Wrap("getStatus failed", mid);
  EXPECT_EQ(top.text(), "getStatus failed: dial: connection refused");
  EXPECT_EQ(top.code(), 7);
  EXPECT_EQ(top.cause().text(), "dial: connection refused");
  EXPECT_EQ(top.root().text(), "connection refused");
  EXPECT_EQ(root.root().text(), "connection refused");
  // Wrapping an empty error adds no separator; the context becomes the whole text.
  EXPECT_EQ(Error::Wrap("only", Error()).text(), "only");
}

}  // namespace
}  // namespace lk
