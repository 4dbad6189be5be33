#pragma once
// A certificate authority made at test time with the openssl command line,
// and server certificates it signs (EC keys: quick to make).
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class TestCertificates {
 public:
  // Makes the authority's key and certificate in `dir` (which must exist).
  explicit TestCertificates(const std::string& dir);
  bool Ok() const { return ok_; }
  const std::string& CaFile() const { return caFile_; }

  struct Pair {
    std::string cert;
    std::string key;
  };
  // Issues a certificate named `name` for the subjectAltName `san` (e.g.
  // "IP:127.0.0.1,DNS:localhost"); `expired` makes one valid only in 2020.
  std::optional<Pair> Issue(const std::string& name, const std::string& san, bool expired = false);

 private:
  std::string dir_;
  std::string caFile_;
  std::string caKey_;
  bool ok_ = false;
};

// Runs a program with `argv` and waits for it; true when it exits with 0.
bool RunTool(const std::vector<std::string>& argv, const std::string& workingDir = "");

}  // namespace testsupport
