// Writes an unsigned sample installer: a minimal Windows program image with
// `size` bytes in all (the rest is data after the image, as installers carry
// their payload). Used by the demo and the benchmarks.
//   sample-installer OUT [--size BYTES] [--pe32plus]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "tests/authenticode/TinyPe.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sample-installer OUT [--size BYTES] [--pe32plus]\n");
    return 2;
  }
  std::string out = argv[1];
  size_t size = tinype::kImageSize;
  tinype::Kind kind = tinype::Kind::Pe32;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) {
      size = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--pe32plus") {
      kind = tinype::Kind::Pe32Plus;
    } else {
      std::fprintf(stderr, "sample-installer: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  std::string image = tinype::Make(kind);
  std::ofstream f(out, std::ios::binary);
  f << image;
  // A payload that does not compress, so that transfers move real bytes.
  std::mt19937_64 rng(size);
  std::string block(1 << 16, '\0');
  for (size_t left = size > image.size() ? size - image.size() : 0; left > 0;) {
    for (size_t i = 0; i + 8 <= block.size(); i += 8) {
      const uint64_t v = rng();
      for (int k = 0; k < 8; ++k) block[i + k] = static_cast<char>(v >> (8 * k));
    }
    const size_t n = left < block.size() ? left : block.size();
    f.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  return f ? 0 : 1;
}
