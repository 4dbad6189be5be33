// The update program: one dialog, no command line. Exit code 0 when the
// dialog is closed; the dialog itself ends the program with 1 after a
// completed download; 2 when there is no display to show it on.
#include <cstdlib>
#include <iostream>

#include "app/Iupdate.h"
#include "platform/Application.h"
#include "platform/Gui.h"

namespace {
constexpr int kNoDisplay = 2;
}

int main() {
  if (!platform::gui::OpenDisplay()) {
    const char* display = std::getenv("DISPLAY");
    std::cerr << "Downloader_VELTRO: no display could be opened (DISPLAY is "
              << (display != nullptr && *display != 0 ? "\"" + std::string(display) + "\""
                                                      : std::string("not set"))
              << "); the update dialog needs one.\n";
    return kNoDisplay;
  }
  platform::App().Initialize();
  app::RunUpdateDialog();
  return 0;
}
