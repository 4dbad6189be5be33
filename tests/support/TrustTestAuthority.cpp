// Makes the test authorities in UPD_TEST_AUTHORITY (when they are not there
// yet) and trusts their root in the current user's root store, committed:
// run by scripts/windows-tests in the Wine prefix before any test process,
// since WinInet reads the root store once per process.
#include <cstdio>

#include "testkit/TlsTrust.h"
#include "tests/support/TestCertificates.h"

int main() {
  const auto& authorities = testsupport::TestCertificates::Get();
  if (!authorities.Ok()) {
    std::fprintf(stderr, "trust_test_authority: the test authorities could not be made\n");
    return 1;
  }
  const testkit::TlsRootTrust trust(authorities.CaFile());
  if (!trust.Ok()) {
    std::fprintf(stderr, "trust_test_authority: the root could not be added to the store\n");
    return 1;
  }
  return 0;
}
