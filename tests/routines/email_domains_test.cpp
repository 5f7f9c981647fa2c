#include "routines/email_domains.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumio::routines {
namespace {

using Texts = std::vector<std::string>;

TEST(EmailDomains, Table) {
  struct Case {
    Texts addresses;
    Texts domains;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      // Lower-cased, sorted and without repeats.
      {{"b@Zeta.COM", "a@acme.io", "c@zeta.com", "d@ACME.io"}, {"acme.io", "zeta.com"}},
      // No at sign: skipped; a trailing one: the empty domain, which sorts first.
      {{"nobody", "x@", "y@b.org"}, {"", "b.org"}},
      // The part after the last at sign.
      {{"\"a@b\"@Example.ORG"}, {"example.org"}},
      // Only ASCII letters are lowered.
      {{"u@ÄBC.de"}, {"Äbc.de"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(email_domains(c.addresses), c.domains) << ::testing::PrintToString(c.addresses);
  }
}

}  // namespace
}  // namespace vellumio::routines
