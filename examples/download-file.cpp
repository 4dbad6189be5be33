// Downloads an address into a file and shows the progress on the console.
//
//   download-file URL FILE
//
// Ends with 0 once FILE holds the whole body; with 1 when the transfer failed
// (what arrived of a body cut short stays in FILE: resume-file goes on from
// there); with 2 on wrong usage.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Application.h"
#include "winhttp/WinHTTP.h"

using platform::TObject;
using platform::TStream;

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: download-file URL FILE\n");
    return 2;
  }
  const std::string file = argv[2];

  TWinHTTP http(nullptr);  // no owner: it goes at the end of main
  http.SetURL(argv[1]);
  http.SetOutputFileName(file);  // the body goes into the file, not into memory

  // A line at every tenth of the way (when the server announced the length).
  int shownTenth = -1;
  http.OnProgress = [&](TObject*, const std::string&, int DataSize, int BytesRead, int, int,
                        uint8_t PercentsDone, float TransferRate, TStream*) {
    if (DataSize == 0 || PercentsDone / 10 == shownTenth) return;
    shownTenth = PercentsDone / 10;
    std::printf("%3d%%  %d of %d bytes, %.0f KiB/s\n", PercentsDone, BytesRead, DataSize, TransferRate);
    std::fflush(stdout);  // shown at once, also into a pipe or a file
  };

  // Exactly one ending: OnDone, or OnAnyError with the event that says why.
  bool ended = false, saved = false;
  http.OnDone = [&](TObject*, const std::string&, int FileSize, TStream*) {
    std::printf("saved %d bytes in %s\n", FileSize, file.c_str());
    ended = saved = true;
  };
  http.OnHTTPError = [](TObject*, int ErrorCode, TStream*) {
    std::fprintf(stderr, "the server answered %d\n", ErrorCode);
  };
  http.OnConnLost = [&](TObject*, const std::string&, int FileSize, int BytesRead, TStream*) {
    std::fprintf(stderr, "the connection was lost after %d of %d bytes\n", BytesRead, FileSize);
  };
  http.OnHostUnreachable = [](TObject*) { std::fprintf(stderr, "the server could not be reached\n"); };
  http.OnOutputFileError = [&](TObject*) { std::fprintf(stderr, "%s could not be written\n", file.c_str()); };
  http.OnAnyError = [&](TObject*) { ended = true; };

  if (!http.Read(false)) return 1;  // refused: this component's last transfer has not ended
  // The events come on this thread: serve them until the transfer has ended.
  while (!ended) platform::App().HandleMessage();
  return saved ? 0 : 1;
}
