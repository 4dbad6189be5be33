/*
 * Drives the openssl command line to build a small certificate hierarchy and to issue server
 * certificates from it. The authorities are made or found once per process, and ok_ records
 * whether that worked; Issue returns nothing without it. Issue then makes a key, has the chosen
 * issuer sign a request, and joins the results into one chain file. The steps pass their data
 * through files, so a step depends on the exit status of the one before it.
 */
#include "tests/support/TestCertificates.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "testkit/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

using testkit::HostPath;

namespace {

std::string Slurp(const std::string& path) {
  std::ostringstream s;
  s << std::ifstream(path, std::ios::binary).rdbuf();
  return s.str();
}

// The error_code overload turns a failed lookup into false instead of an exception.
bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// "rsa:3072" is handed to -newkey unchanged; a value without the "rsa:" prefix selects a P-256
// key.
void KeyArgs(const std::string& key, std::vector<std::string>& args) {
  if (key.rfind("rsa:", 0) == 0) {
    args.insert(args.end(), {"-newkey", key});
  } else {
    args.insert(args.end(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
  }
}

// A serial of its own for every certificate, so that no index file is shared.
std::string Serial() {
  static std::mt19937_64 random{std::random_device{}()};
  std::ostringstream s;
  // The shift keeps the value below 2^62 and the set bit 60 keeps it from being short, so there
  // are always 16 hex digits after "0x", from 1000000000000000 to 3fffffffffffffff. Callers cut
  // fixed positions out of this text.
  s << "0x" << std::hex << ((random() >> 2) | (uint64_t{1} << 60));
  return s.str();
}

}  // namespace

bool RunTool(const std::vector<std::string>& argv, const std::string& workingDir) {
  testkit::ProcessOptions o;
  o.workingDir = workingDir;
  std::vector<std::string> args = argv;
  // Only the program name is looked up, so argv must hold at least that one element.
  args[0] = testkit::FindHostProgram(args[0]);
  auto p = testkit::ChildProcess::Start(args, o);
  // A program that could not be started counts as failed, like a non-zero exit.
  return p && p->Wait() == 0;
}

const TestCertificates& TestCertificates::Get() {
  // The object is never deleted, so the reference stays valid until the process ends. A local
  // static is initialised once even when several threads call this together.
  static const TestCertificates* const authorities = new TestCertificates();
  return *authorities;
}

TestCertificates::TestCertificates() {
  // A variable that is set but empty counts as unset.
  if (const char* given = std::getenv("UPD_TEST_AUTHORITY"); given != nullptr && *given != '\0') {
    dir_ = given;
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
  } else {
    // Static, so that the folder outlives this constructor and is removed only at normal process
    // exit.
    static TempDir own("upd-authority");
    dir_ = own.str();
  }
  root_ = {dir_ + "/root.pem", dir_ + "/root.key"};
  intermediate_ = {dir_ + "/intermediate.pem", dir_ + "/intermediate.key"};
  untrusted_ = {dir_ + "/untrusted.pem", dir_ + "/untrusted.key"};
  // Reuse needs all three certificates; if one is absent, all three are made again, because the
  // intermediate must match the root that signed it.
  const bool made = Exists(root_.cert) && Exists(intermediate_.cert) && Exists(untrusted_.cert);
  if (made) {
    ok_ = true;
    return;
  }
  // Names of their own: Wine's chain check, given two roots of one name in
  // the store (one left by an earlier process), may pick either.
  const std::string mark = " " + Serial().substr(2, 8);
  ok_ =
      MakeRoot(root_, "/CN=Update Test CA" + mark) && MakeRoot(untrusted_, "/CN=Update Untrusted CA" + mark);
  if (!ok_) return;
  const std::string csr = dir_ + "/intermediate.csr", ext = dir_ + "/intermediate.ext";
  // The temporary stream closes at the end of the statement, so the file is complete before
  // openssl reads it. Signing with "x509 -req" takes the extensions from this file; without
  // CA:TRUE the intermediate could not act as an issuer.
  std::ofstream(ext, std::ios::binary) << "basicConstraints=critical,CA:TRUE\n"
                                          "keyUsage=critical,keyCertSign,cRLSign\n"
                                          "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";
  // The first run makes the key and the request, the second has the root sign it; && skips the
  // signing when there is no request.
  ok_ = RunTool({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout",
                 HostPath(intermediate_.key), "-subj", "/CN=Update Test Intermediate" + mark, "-out",
                 HostPath(csr)}) &&
        RunTool({"openssl", "x509", "-req", "-in", HostPath(csr), "-CA", HostPath(root_.cert), "-CAkey",
                 HostPath(root_.key), "-set_serial", Serial(), "-days", "3650", "-sha256", "-extfile",
                 HostPath(ext), "-out", HostPath(intermediate_.cert)});
}

// -nodes leaves the key unencrypted, so later signing runs do not stop for a passphrase.
bool TestCertificates::MakeRoot(const Pair& p, const std::string& subject) const {
  return RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", HostPath(p.key),
                  "-out", HostPath(p.cert), "-subj", subject, "-days", "3650", "-addext",
                  "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

// For the name "a", leaves a.key and a.pem in dir as the result, with a.leaf.pem and, unless
// self-signed, the signing files beside them. A failed tool run ends it with nothing returned, and
// files already written stay.
std::optional<TestCertificates::Pair> TestCertificates::Issue(const std::string& dir, const std::string& name,
                                                              const Request& r) const {
  if (!ok_) return std::nullopt;
  const std::string leaf = dir + "/" + name + ".leaf.pem";
  Pair p{dir + "/" + name + ".pem", dir + "/" + name + ".key"};
  std::vector<std::string> req = {"openssl", "req"};
  // -x509 makes req write a finished self-signed certificate; -new makes it write a request for an
  // issuer to sign.
  if (r.signer == Signer::Self)
    req.push_back("-x509");
  else
    req.push_back("-new");
  KeyArgs(r.key, req);
  req.insert(req.end(), {"-nodes", "-keyout", HostPath(p.key), "-subj", "/CN=" + name, "-addext",
                         "subjectAltName=" + r.san, "-" + r.digest});
  if (r.signer == Signer::Self) {
    req.insert(req.end(), {"-days", "30", "-out", HostPath(leaf)});
    if (!RunTool(req)) return std::nullopt;
  } else {
    const std::string csr = dir + "/" + name + ".csr", ext = dir + "/" + name + ".ext";
    req.insert(req.end(), {"-out", HostPath(csr)});
    if (!RunTool(req)) return std::nullopt;
    // The names are given again here because "openssl ca" does not copy extensions from a request
    // unless its configuration says so.
    std::ofstream(ext, std::ios::binary) << "subjectAltName=" << r.san
                                         << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                                            "authorityKeyIdentifier=keyid\n";
    const Pair& issuer = r.signer == Signer::Intermediate ? intermediate_
                         : r.signer == Signer::Untrusted  ? untrusted_
                                                          : root_;
    // "openssl ca" for the dates it can set; a database of the certificate's own.
    const std::string cnf = dir + "/" + name + ".cnf";
    // "openssl ca" needs an existing database file, and an empty one will do; opening the stream
    // creates it.
    std::ofstream(dir + "/" + name + ".idx", std::ios::binary).flush();
    // The serial file holds bare hex digits, so the "0x" is cut off.
    std::ofstream(dir + "/" + name + ".srl", std::ios::binary) << Serial().substr(2) << "\n";
    // The database, serial and output folder are relative names, which resolve only because the
    // tool is run with dir as its working directory. The policy asks for nothing but a common
    // name, the one subject field the request has.
    std::ofstream(cnf, std::ios::binary) << "[ ca ]\ndefault_ca = any\n[ any ]\ndatabase = " << name
                                         << ".idx\nnew_certs_dir = .\nserial = " << name
                                         << ".srl\npolicy = policy_any\nunique_subject = no\n"
                                            "email_in_dn = no\n[ policy_any ]\ncommonName = supplied\n";
    std::vector<std::string> sign = {"openssl",
                                     "ca",
                                     "-batch",
                                     "-config",
                                     HostPath(cnf),
                                     "-cert",
                                     HostPath(issuer.cert),
                                     "-keyfile",
                                     HostPath(issuer.key),
                                     "-in",
                                     HostPath(csr),
                                     "-out",
                                     HostPath(leaf),
                                     "-notext",
                                     "-md",
                                     r.digest,
                                     "-extfile",
                                     HostPath(ext)};
    // notBefore alone decides: when it is set, notAfter is passed too and must also hold a date.
    if (!r.notBefore.empty()) {
      sign.insert(sign.end(), {"-startdate", r.notBefore, "-enddate", r.notAfter});
    } else {
      sign.insert(sign.end(), {"-days", "30"});
    }
    if (!RunTool(sign, dir)) return std::nullopt;
  }
  // The server sends its certificate with the issuers up to the root, so an
  // untrusted chain ends at its root instead of breaking off.
  std::string chain = Slurp(leaf);
  // Order matters: the leaf comes first, then each certificate is followed by its issuer, giving
  // leaf, intermediate, root. A self-signed certificate has nothing to add.
  if (r.sendChain && r.signer == Signer::Intermediate) chain += Slurp(intermediate_.cert);
  if (r.sendChain && r.signer == Signer::Intermediate) chain += Slurp(root_.cert);
  if (r.sendChain && r.signer == Signer::Root) chain += Slurp(root_.cert);
  if (r.sendChain && r.signer == Signer::Untrusted) chain += Slurp(untrusted_.cert);
  std::ofstream(p.cert, std::ios::binary) << chain;
  return p;
}

}  // namespace testsupport
