// The update program: one dialog, no command line. Exit code 0 when the
// dialog is closed; the dialog itself ends the program with 1 after a
// completed download.
#include "app/Iupdate.h"
#include "platform/Application.h"

int main() {
  platform::App().Initialize();
  app::RunUpdateDialog();
  return 0;
}
