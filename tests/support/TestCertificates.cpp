#include "tests/support/TestCertificates.h"

#include <fstream>
#include <vector>

#include "testkit/ChildProcess.h"

namespace testsupport {

using testkit::HostPath;

bool RunTool(const std::vector<std::string>& argv, const std::string& workingDir) {
  testkit::ProcessOptions o;
  o.workingDir = workingDir;
  std::vector<std::string> args = argv;
  args[0] = testkit::FindHostProgram(args[0]);
  auto p = testkit::ChildProcess::Start(args, o);
  return p && p->Wait() == 0;
}

TestCertificates::TestCertificates(const std::string& dir)
    : dir_(dir), caFile_(dir + "/ca.pem"), caKey_(dir + "/ca.key") {
  std::ofstream(dir_ + "/index.txt", std::ios::binary).flush();
  std::ofstream(dir_ + "/serial", std::ios::binary) << "1000\n";
  std::ofstream(dir_ + "/ca.cnf", std::ios::binary)
      << "[ ca ]\ndefault_ca = CA_default\n"
         "[ CA_default ]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\n"
         "default_md = sha256\npolicy = policy_any\ncopy_extensions = copy\n"
         "unique_subject = no\nemail_in_dn = no\n"
         "[ policy_any ]\ncommonName = supplied\n";
  ok_ = RunTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", HostPath(caKey_), "-out", HostPath(caFile_), "-subj", "/CN=Update Test CA",
                 "-days", "3650"});
}

std::optional<TestCertificates::Pair> TestCertificates::Issue(const std::string& name, const std::string& san,
                                                              bool expired) {
  if (!ok_) return std::nullopt;
  Pair p{dir_ + "/" + name + ".pem", dir_ + "/" + name + ".key"};
  const std::string csr = dir_ + "/" + name + ".csr";
  if (!RunTool({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", HostPath(p.key), "-subj", "/CN=" + name, "-addext", "subjectAltName=" + san,
                "-out", HostPath(csr)}))
    return std::nullopt;
  std::vector<std::string> sign = {"openssl",        "ca",     "-batch",          "-config",
                                   "ca.cnf",         "-cert",  HostPath(caFile_), "-keyfile",
                                   HostPath(caKey_), "-in",    HostPath(csr),     "-out",
                                   HostPath(p.cert), "-notext"};
  if (expired) {
    sign.insert(sign.end(), {"-startdate", "20200101000000Z", "-enddate", "20200201000000Z"});
  } else {
    sign.insert(sign.end(), {"-days", "30"});
  }
  if (!RunTool(sign, dir_)) return std::nullopt;
  return p;
}

}  // namespace testsupport
