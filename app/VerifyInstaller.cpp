// verify-installer: runs the update dialog's signature check on one file, so
// that a maker can check an installer before publishing it.
//   verify-installer FILE [--publisher NAME] [--roots PEM]
//   verify-installer --sums SHA256SUMS [--signature SIG] [--publisher NAME] [--roots PEM]
// Prints the verdict in one line; after an OK, the version, product names and
// program name read from the file, when it has any; with --sums, a line for
// each listed file after it. Exit code 0 when the dialog would run the file,
// 1 when it would not, 2 for bad usage. Options left out take their values
// from the settings (Downloader_VELTRO.ini beside this program); when those
// cannot be used the file is refused, as the dialog would download nothing.
// The publisher is taken as written, file names as the system's file calls
// take them.
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/SettingsFile.h"
#include "platform/Authenticode.h"
#include "platform/Text.h"

namespace {

constexpr int kAccepted = 0;
constexpr int kRefused = 1;
constexpr int kBadUsage = 2;

void Usage(std::ostream& out) {
  out << "usage: verify-installer FILE [--publisher NAME] [--roots PEM]\n"
         "       verify-installer --sums SHA256SUMS [--signature SIG] [--publisher NAME] [--roots PEM]\n"
         "  Checks the Authenticode signature of FILE as the update dialog does before it\n"
         "  runs an installer, and prints the verdict.\n"
         "  --sums: checks the signature SIG (default SHA256SUMS.p7s) of a release's checksum\n"
         "  file by the same rules, then the SHA-256 of each file it lists, beside it.\n"
         "  --publisher NAME  the publisher the signer must name (default: ExpectedPublisher)\n"
         "  --roots PEM       a PEM file of trusted root certificates (default: TrustedRoots;\n"
         "                    the system's CA bundle when that is empty)\n"
         "  Exit code: 0 the file would be run, 1 it would not, 2 bad usage.\n";
}

// A name read from the file, on one line.
std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7F) ? '?' : c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<platform::CommandLineArgument> args = platform::CommandLineArguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());  // the program's own name
  std::optional<std::string> file, publisher, roots, sums, signature;
  bool optionsEnded = false;  // after "--" every argument is a file name
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i].text;
    const bool option = !optionsEnded && a.starts_with("-") && a != "-";
    if (option && a == "--") {
      optionsEnded = true;
    } else if (option && (a == "-h" || a == "--help")) {
      Usage(std::cout);
      return kAccepted;
    } else if (option && (a == "--publisher" || a == "--roots" || a == "--sums" || a == "--signature")) {
      std::optional<std::string>& target = a == "--publisher" ? publisher
                                           : a == "--roots"   ? roots
                                           : a == "--sums"    ? sums
                                                              : signature;
      if (i + 1 >= args.size() || target) {
        std::cerr << "verify-installer: " << a << (target ? " is given twice\n" : " needs a value\n");
        Usage(std::cerr);
        return kBadUsage;
      }
      ++i;
      target = a == "--publisher" ? args[i].text : args[i].path;
    } else if (option) {
      std::cerr << "verify-installer: unknown option " << a << "\n";
      Usage(std::cerr);
      return kBadUsage;
    } else if (file) {
      std::cerr << "verify-installer: only one FILE can be checked\n";
      Usage(std::cerr);
      return kBadUsage;
    } else {
      file = args[i].path;
    }
  }
  if (sums && file) {
    std::cerr << "verify-installer: --sums checks the files it lists: give no FILE\n";
    Usage(std::cerr);
    return kBadUsage;
  }
  if (signature && !sums) {
    std::cerr << "verify-installer: --signature is for --sums\n";
    Usage(std::cerr);
    return kBadUsage;
  }
  if (!file && !sums) {
    Usage(std::cerr);
    return kBadUsage;
  }

  platform::AuthenticodePolicy policy;
  if (!publisher || !roots) {
    const app::SettingsResult loaded = app::LoadSettings();
    if (!loaded.error.empty()) {
      std::cerr << loaded.error << "\n";
      std::cout << "REFUSED: the settings file beside verify-installer cannot be used (give --publisher and "
                   "--roots to check without it)\n";
      return kRefused;
    }
    if (loaded.noFile && !publisher) {
      std::cerr << "verify-installer: there is no settings file " << app::SettingsFilePath()
                << ", so no publisher is expected: give --publisher\n";
    }
    policy.expectedPublisher = loaded.settings.ExpectedPublisher;
    policy.trustedRoots = loaded.settings.TrustedRoots;
  }
  if (publisher) policy.expectedPublisher = *publisher;
  if (roots) policy.trustedRoots = *roots;

  if (sums) {
    const platform::SumsVerdict checked =
        platform::VerifySignedSums(*sums, signature ? *signature : *sums + ".p7s", policy);
    std::cout << (checked.Ok() ? "OK: " : "REFUSED: ") << checked.message << "\n";
    for (const platform::ListedFile& f : checked.files) std::cout << f.name << ": " << f.message << "\n";
    return checked.Ok() ? kAccepted : kRefused;
  }

  const platform::AuthenticodeVerdict verdict = platform::VerifyAuthenticodeFile(*file, policy);
  std::cout << (verdict.Ok() ? "OK: " : "REFUSED: ") << verdict.message << "\n";
  // What the dialog's version floor and product binding will look at.
  if (verdict.Ok() && (verdict.version || !verdict.productNames.empty() || !verdict.programName.empty())) {
    std::cout << "version: " << (verdict.version ? verdict.version->Text() : "none") << "\n";
    if (verdict.productNames.empty()) std::cout << "product name: none\n";
    for (const std::string& name : verdict.productNames)
      std::cout << "product name: " << Quoted(name) << "\n";
    std::cout << "program name: " << (verdict.programName.empty() ? "none" : Quoted(verdict.programName))
              << "\n";
  }
  return verdict.Ok() ? kAccepted : kRefused;
}
