#pragma once
// A DER tree that can be changed and written back, for signatures that the
// signing tool will not make: DER in, the same DER out when nothing changed.
#include <cstdint>
#include <string>
#include <vector>

namespace der {

struct Node {
  uint8_t tag = 0;
  std::string content;         // primitive elements only
  std::vector<Node> children;  // constructed elements only

  bool Constructed() const { return (tag & 0x20) != 0; }
  std::string Encode() const;
};

// Parses one element from the front of `bytes` (throws on malformed input)
// and sets `used` to its encoded length.
Node Parse(const std::string& bytes, size_t& used);
Node Parse(const std::string& bytes);

// The signed-data content of a PKCS#7 ContentInfo: root.children[1].children[0].
Node& SignedData(Node& contentInfo);

}  // namespace der
