#include "tests/support/DemoSite.h"

namespace testsupport {

DemoSite::DemoSite(std::size_t zelkwin7Bytes, std::size_t marvwinBytes) {
  // The port only goes into the site's own nginx.conf, which tests do not use.
  const std::string command = std::string("'") + UPD_SOURCE_DIR + "/scripts/make-demo-site' '" + dir_.str() +
                              "' 0 '" + UPD_BINARY_DIR + "' " + std::to_string(zelkwin7Bytes) + " " +
                              std::to_string(marvwinBytes) + " 2>&1";
  ok_ = Run(command, &log_) == 0 && fs::exists(Served("zelkwin7.exe")) && fs::exists(Served("marvwin.exe"));
}

}  // namespace testsupport
