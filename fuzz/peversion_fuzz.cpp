// The version information reader on arbitrary image bytes: the headers, the
// section table, the resource directories and the version blocks, every
// offset from the file. It has no system calls, so it is fuzzed here with the
// Linux build. The seeds are tiny images with a version resource.
#include <cstdint>
#include <span>

#include "PeVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ac = platform::authenticode;
  const ac::MemorySource source(std::span(data, size));
  ac::ReadVersionResource(source);
  return 0;
}
