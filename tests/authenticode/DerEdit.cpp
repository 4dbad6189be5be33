/*
 * Turns DER bytes into a tree of nodes and back. ParseAt descends through constructed elements and
 * keeps primitive content as raw bytes; Encode works out the lengths afresh, so an edit deep in
 * the tree needs no repairs above it.
 */
#include "tests/authenticode/DerEdit.h"

#include <stdexcept>

namespace der {

namespace {

// Below 128 the length is one byte; above, a count byte comes first: 300 (0x12C) becomes 82 01 2C.
std::string EncodeLength(size_t n) {
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  std::string bytes;
  for (; n > 0; n >>= 8) bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
  return static_cast<char>(0x80 | bytes.size()) + bytes;
}

// Reads the element at `at`, bounded by `end`. Children get their parent's end as bound, so none
// can reach beyond it.
Node ParseAt(const std::string& b, size_t at, size_t end, size_t& used) {
  auto byte = [&](size_t i) {
    if (i >= end) throw std::runtime_error("DER runs past its end");
    return static_cast<uint8_t>(b[i]);
  };
  Node node;
  node.tag = byte(at);
  size_t length = byte(at + 1);
  size_t header = 2;
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    // A count of zero means indefinite length, which DER forbids.
    if (count == 0 || count > 4) throw std::runtime_error("unsupported DER length");
    length = 0;
    for (size_t i = 0; i < count; ++i) length = length << 8 | byte(at + 2 + i);
    header += count;
  }
  const size_t start = at + header;
  if (start + length > end) throw std::runtime_error("DER element runs past its end");
  if (node.Constructed()) {
    for (size_t p = start; p < start + length;) {
      size_t child = 0;
      node.children.push_back(ParseAt(b, p, start + length, child));
      p += child;
    }
  } else {
    node.content = b.substr(start, length);
  }
  used = header + length;
  return node;
}

}  // namespace

std::string Node::Encode() const {
  std::string body = content;
  for (const Node& c : children) body += c.Encode();
  return static_cast<char>(tag) + EncodeLength(body.size()) + body;
}

Node Parse(const std::string& bytes, size_t& used) {
  return ParseAt(bytes, 0, bytes.size(), used);
}

Node Parse(const std::string& bytes) {
  size_t used = 0;
  return Parse(bytes, used);
}

// The reference points into the caller's tree, so edits show when `contentInfo` is encoded.
Node& SignedData(Node& contentInfo) {
  if (contentInfo.children.size() < 2 || contentInfo.children[1].children.empty()) {
    throw std::runtime_error("not a PKCS#7 ContentInfo with content");
  }
  return contentInfo.children[1].children[0];
}

}  // namespace der
