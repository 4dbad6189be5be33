/*
 * Names a PEM file in CURL_CA_BUNDLE while the object lives; afterwards the variable is unset, not
 * restored.
 */
#include "testkit/TlsTrust.h"

#include <unistd.h>

#include "testkit/Environment.h"

namespace testkit {

TlsRootTrust::TlsRootTrust(const std::string& pemFile) : ok_(::access(pemFile.c_str(), R_OK) == 0) {
  SetEnv("CURL_CA_BUNDLE", pemFile);
}

TlsRootTrust::~TlsRootTrust() {
  UnsetEnv("CURL_CA_BUNDLE");
}

}  // namespace testkit
