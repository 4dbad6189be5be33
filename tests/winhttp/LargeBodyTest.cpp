// A body just past 4 GiB from nginx into the output file: every byte lands
// where it belongs, OnDone reports the end, and the figures of the events
// stay sound (a length past the Integer range is its largest value, the per
// cent rises to 100). The source is a sparse file, so it takes no disk; the
// output file is written for real (4 GiB into the page cache, for a moment).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/support/NginxServer.h"
#include "tests/support/Settle.h"
#include "tests/winhttp/ComponentFixture.h"

using namespace componenttest;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kSize = (uint64_t{1} << 32) + 64;

// Marks in the sparse source: its first bytes, bytes across the 4 GiB line
// (where a 32-bit count wraps) and its last bytes.
struct Mark {
  uint64_t at;
  std::string bytes;
};
const Mark kMarks[] = {
    {0, "first bytes"},
    {(uint64_t{1} << 32) - 6, "across 4 GiB"},  // 6 bytes before the line, 6 after
    {kSize - 10, "last bytes"},
};

std::string ReadAt(const std::string& path, uint64_t at, size_t n) {
  TWinHTTPFileStream f(path, false);
  std::string out(n, '\0');
  if (f.Seek(static_cast<int64_t>(at), platform::SeekOrigin::Beginning) != static_cast<int64_t>(at))
    return {};
  out.resize(static_cast<size_t>(std::max<int64_t>(f.Read(out.data(), static_cast<int64_t>(n)), 0)));
  return out;
}

}  // namespace

TEST(LargeBody, PastFourGiBFromNginxIntoTheOutputFileWhole) {
  testsupport::TempDir docs("upd-large-src"), out("upd-large-out");
  const std::string source = docs.str() + "/huge.iso";
  {
    TWinHTTPFileStream f(source, true);
    f.SetSize(static_cast<int64_t>(kSize));
    for (const Mark& m : kMarks) {
      ASSERT_EQ(f.Seek(static_cast<int64_t>(m.at), platform::SeekOrigin::Beginning),
                static_cast<int64_t>(m.at));
      ASSERT_EQ(f.Write(m.bytes.data(), static_cast<int64_t>(m.bytes.size())),
                static_cast<int64_t>(m.bytes.size()));
    }
  }
  ASSERT_EQ(fs::file_size(source), kSize);
  testsupport::NginxServer nginx(docs.str());
  ASSERT_TRUE(nginx.Ok()) << nginx.Log();

  TWinHTTP http(nullptr);
  http.Proxy()->AccessType = winhttp::atDirect;
  http.SetURL(nginx.Url("/huge.iso"));
  const std::string target = out.str() + "/HUGE.ISO";
  http.SetOutputFileName(target);
  // Fewer calls into the main thread than with 4 KiB blocks; the figures are the same.
  http.SetTransferBufferSize(1 << 20);
  std::vector<std::string> endings;
  int headerLength = 0, doneSize = 0, progressCalls = 0, lastBytes = 0;
  std::vector<int> percents;
  bool figuresSound = true;
  http.OnHeaderInfo = [&](platform::TObject*, int, const std::string&, const std::string&, const std::string&,
                          const std::string&, int contentLength, const std::string&, TDateTime, TDateTime,
                          TDateTime, const std::string&, bool&) { headerLength = contentLength; };
  http.OnProgress = [&](platform::TObject*, const std::string&, int dataSize, int bytes, int, int,
                        uint8_t percent, float rate, platform::TStream*) {
    ++progressCalls;
    figuresSound = figuresSound && dataSize == INT32_MAX && bytes >= lastBytes && rate >= 0;
    lastBytes = bytes;
    if (percents.empty() || percents.back() != percent) percents.push_back(percent);
  };
  http.OnDone = [&](platform::TObject*, const std::string&, int size, platform::TStream* s) {
    endings.emplace_back(s == nullptr ? "Done" : "Done with a stream");
    doneSize = size;
  };
  http.OnAnyError = [&](platform::TObject*) { endings.emplace_back("AnyError"); };
  http.OnConnLost = [&](platform::TObject*, const std::string&, int, int, platform::TStream*) {
    endings.emplace_back("ConnLost");
  };
  http.OnHTTPError = [&](platform::TObject*, int, platform::TStream*) { endings.emplace_back("HTTPError"); };
  http.OnHostUnreachable = [&](platform::TObject*) { endings.emplace_back("HostUnreachable"); };
  http.OnOutputFileError = [&](platform::TObject*) { endings.emplace_back("OutputFileError"); };

  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(http.Read(false));
  ASSERT_TRUE(PumpUntil([&] { return !endings.empty(); }, std::chrono::minutes(25)));
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(testsupport::SettleWorkers());
  std::printf("4 GiB + 64 bytes from nginx into the output file: %.1f s\n",
              std::chrono::duration<double>(took).count());

  EXPECT_EQ(endings, (std::vector<std::string>{"Done"}));
  EXPECT_EQ(doneSize, INT32_MAX) << "a size past the Integer range is its largest value";
  EXPECT_EQ(headerLength, INT32_MAX);
  EXPECT_GT(progressCalls, 0);
  EXPECT_TRUE(figuresSound);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << ::testing::PrintToString(percents);
  ASSERT_EQ(fs::file_size(target), kSize);
  for (const Mark& m : kMarks) EXPECT_EQ(ReadAt(target, m.at, m.bytes.size()), m.bytes) << "at " << m.at;
  EXPECT_EQ(ReadAt(target, uint64_t{3} << 30, 8), std::string(8, '\0')) << "the zeros between";
}
