// Goes on with an interrupted download: FILE holds the start of URL's body
// (as download-file leaves it when the connection is lost) and only the rest
// is fetched. The last block the file holds is asked for again and compared
// with what the server sends; when the two differ, the file is not the start
// of this body and the component fetches the body whole instead.
//
//   resume-file URL FILE
//
// Ends with 0 once FILE holds the whole body, with 1 when the transfer
// failed, with 2 on wrong usage.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/Application.h"
#include "winhttp/WinHTTP.h"

using platform::TObject;
using platform::TStream;

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: resume-file URL FILE\n");
    return 2;
  }
  const std::string file = argv[2];
  std::error_code error;
  const std::uintmax_t held = std::filesystem::exists(file) ? std::filesystem::file_size(file, error) : 0;
  if (error || held > UINT32_MAX) {  // a resume position is 32 bits wide
    std::fprintf(stderr, "%s cannot be resumed\n", file.c_str());
    return 1;
  }

  TWinHTTP http(nullptr);
  http.SetURL(argv[1]);
  http.SetOutputFileName(file);
  // One block before the end: that block is compared, not written again.
  const std::uintmax_t block = http.TransferBufferSize();
  const auto from = static_cast<uint32_t>(held > block ? held - block : 0);

  // Once per answer, before its body: a 206 resumes, a 200 brings the whole body.
  http.OnHeaderInfo = [&](TObject*, int ErrorCode, const std::string&, const std::string&, const std::string&,
                          const std::string&, int ContentLength, const std::string&, TDateTime, TDateTime,
                          TDateTime, const std::string&, bool&) {
    if (ErrorCode == 206) std::printf("answer 206: resuming at byte %u of %d\n", from, ContentLength);
    if (ErrorCode == 200) std::printf("answer 200: fetching all %d bytes\n", ContentLength);
  };
  bool ended = false, whole = false;
  http.OnDone = [&](TObject*, const std::string&, int FileSize, TStream*) {
    std::printf("%s holds all %d bytes\n", file.c_str(), FileSize);
    ended = whole = true;
  };
  http.OnHTTPError = [](TObject*, int ErrorCode, TStream*) {
    std::fprintf(stderr, "the server answered %d\n", ErrorCode);
  };
  http.OnAnyError = [&](TObject*) {
    std::fprintf(stderr, "the transfer failed\n");
    ended = true;
  };

  if (!http.ReadRange(from, 0, false)) return 1;  // 0: up to the end of the body
  while (!ended) platform::App().HandleMessage();
  return whole ? 0 : 1;
}
