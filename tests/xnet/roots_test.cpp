#include "xnet/roots.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/testsupport.h"
#include "support/tls_cert.h"

namespace lk::xnet {
namespace {

TEST(RootsTest, EmbeddedBundleParses) {
  EXPECT_GT(CountPemCertificates(EmbeddedRoots()), 100u);
  const auto roots = LoadCaRootCerts();
  ASSERT_TRUE(roots);
  EXPECT_EQ(*roots, EmbeddedRoots());
  EXPECT_EQ(LoadCaRootCerts(), roots);  // loaded once
}

TEST(RootsTest, InvalidPEM) {
  lk::testing::TempDir dir;
  const auto cert = lk::testing::MakeSelfSignedCert(dir.path());
  const struct {
    std::string pem;
    size_t want;
  } cases[] = {
      {"", 0},          {"not a certificate", 0}, {"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", 0},
      {cert.keyPem, 0}, {cert.certPem, 1},        {"# comment\n" + cert.certPem + cert.keyPem + cert.certPem, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountPemCertificates(c.pem), c.want) << c.pem;
    if (c.want == 0) {
      try {
        ParseRoots(c.pem);
        ADD_FAILURE() << "no exception for " << c.pem;
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid PEM");
      }
    }
  }
}

}  // namespace
}  // namespace lk::xnet
