// The floor's edges, which the servers of the TLS table do not reach: the
// least key sizes themselves, a root's own SHA-1 signature, key types and
// hashes the rule does not know.
#include <gtest/gtest.h>

#include <vector>

#include "TlsFloor.h"

using namespace platform::http_detail;
using Key = TlsCertificate::Key;
using Hash = TlsCertificate::Hash;

namespace {

const TlsCertificate kRoot{Key::Rsa, 2048, Hash::Weak, true};  // a root signed itself with SHA-1

struct FloorCase {
  const char* what;
  TlsVersion version;
  TlsCertificate leaf;
  bool met;
};

}  // namespace

TEST(TlsFloor, EdgesOfEachRule) {
  const FloorCase cases[] = {
      {"RSA of 2048 bits", TlsVersion::Tls12, {Key::Rsa, 2048, Hash::Strong, false}, true},
      {"RSA of 2047 bits", TlsVersion::Tls12, {Key::Rsa, 2047, Hash::Strong, false}, false},
      {"EC of 224 bits", TlsVersion::Tls13OrLater, {Key::Ec, 224, Hash::Strong, false}, true},
      {"EC of 192 bits", TlsVersion::Tls13OrLater, {Key::Ec, 192, Hash::Strong, false}, false},
      {"a key of another type", TlsVersion::Tls12, {Key::Other, 4096, Hash::Strong, false}, false},
      {"SHA-1 below the root", TlsVersion::Tls12, {Key::Ec, 256, Hash::Weak, false}, false},
      {"a hash the rule does not know", TlsVersion::Tls12, {Key::Ec, 256, Hash::Unknown, false}, false},
      {"TLS 1.1", TlsVersion::Older, {Key::Ec, 256, Hash::Strong, false}, false},
      {"a protocol nobody told", TlsVersion::Unknown, {Key::Ec, 256, Hash::Strong, false}, false},
  };
  for (const FloorCase& k : cases) {
    EXPECT_EQ(TlsFloorMet(k.version, {k.leaf, kRoot}), k.met) << k.what;
  }
  EXPECT_FALSE(TlsFloorMet(TlsVersion::Tls12, {})) << "no chain";
  EXPECT_FALSE(TlsFloorMet(TlsVersion::Tls12,
                           {{Key::Ec, 256, Hash::Strong, false}, {Key::Rsa, 1024, Hash::Weak, true}}))
      << "a root with a small key";
  // A self-signed server certificate is its own root: its signature is not judged, its key is.
  EXPECT_TRUE(TlsFloorMet(TlsVersion::Tls12, {{Key::Ec, 256, Hash::Weak, true}}));
}
