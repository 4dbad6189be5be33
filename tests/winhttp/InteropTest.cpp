// The same transfers against two real servers, nginx and lighttpd, each set
// up alike: a protected folder, a folder without ranges, redirects, an error
// page, a chunked body, files with names that need escapes, and a page that
// echoes the credential lines it received, reached through redirects within
// the server and through the other server. Every row must end with the same
// events and the same bytes on both. Digest authentication runs on lighttpd
// alone: nginx has no Digest module.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "testkit/ChildProcess.h"
#include "tests/support/LighttpdServer.h"
#include "tests/support/NginxServer.h"
#include "tests/winhttp/ComponentFixture.h"

using namespace componenttest;
using testsupport::ReadFile;
using testsupport::TempDir;
using Ev = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

const std::string kContent = Pattern(30000, 5);
const std::string kRealm = "Interop Secret";
const std::string kUser = "ann", kPassword = "s3cret";
const std::string kDigestRealm = "Interop Digest";
const std::string kNotFoundPage = "missing page\n";
const std::string kDeniedPage = "who are you\n";

// Text without anything that a server-side include would take as a command.
std::string Text(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = i % 61 == 60 ? '\n' : static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}
const std::string kChunked = Text(20000);

// Lines added to every request of the credential rows: names in any case.
const std::vector<std::string> kAddedLines = {"authorization: Bearer t0ken", "COOKIE: session=42",
                                              "Proxy-Authorization: Basic cHJveHk6cHc=", "X-Trace: kept"};
// The echo page's answer: the values of the lines it received, empty for a
// line that did not arrive. Both servers write it alike.
std::string Echo(bool credentials) {
  const auto line = [credentials](const std::string& name, const std::string& value) {
    return name + ": " + (credentials ? value : "") + "\n";
  };
  return line("Authorization", "Bearer t0ken") + line("Cookie", "session=42") +
         line("Proxy-Authorization", "Basic cHJveHk6cHc=") + "X-Trace: kept\n";
}

struct EscapedName {
  const char* file;
  const char* path;  // as written in the address
};
const EscapedName kEscaped[] = {
    {"a#b.bin", "/a%23b.bin"},
    {"q?x.bin", "/q%3Fx.bin"},
    {"100%.bin", "/100%25.bin"},
    {"with space.bin", "/with%20space.bin"},
};
std::string EscapedContent(const std::string& name) {
  return "the file called " + name + "\n";
}

void Put(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// Files whose names a Windows program cannot give or take ("q?x.bin"):
// written under another name, then named and at the end removed by the host,
// as the servers see them.
class HostNamedFiles {
 public:
  explicit HostNamedFiles(const fs::path& folder) : folder_(folder) {}
  ~HostNamedFiles() {
    std::vector<std::string> rm = {testkit::FindHostProgram("rm"), "-f"};
    for (const std::string& name : names_) rm.push_back(OnHostIn(name));
    if (auto p = testkit::ChildProcess::Start(rm)) p->Wait();
  }
  void Put(const std::string& name, const std::string& content) {
    ::Put(folder_ / "named.tmp", content);
    auto mv =
        testkit::ChildProcess::Start({testkit::FindHostProgram("mv"),
                                      testkit::HostPath((folder_ / "named.tmp").string()), OnHostIn(name)});
    EXPECT_TRUE(mv && mv->Wait() == 0) << name;
    names_.push_back(name);
  }

 private:
  std::string OnHostIn(const std::string& name) const {
    return testkit::HostPath(folder_.string()) + "/" + name;
  }
  fs::path folder_;
  std::vector<std::string> names_;
};

// A file or folder as the servers, programs of the host, name it.
std::string OnHost(const fs::path& p) {
  return testkit::HostPath(p.string());
}

// The documents both servers serve.
void MakeSite(const fs::path& root, HostNamedFiles& named) {
  Put(root / "f.bin", kContent);
  Put(root / "secret/f.bin", kContent);
  Put(root / "digest/f.bin", kContent);
  Put(root / "norange/f.bin", kContent);
  Put(root / "chunked/body", kChunked);
  Put(root / "status-404.html", kNotFoundPage);
  Put(root / "status-401.html", kDeniedPage);
  for (const EscapedName& e : kEscaped) named.Put(e.file, EscapedContent(e.file));
}

std::string NginxConfig(const fs::path& dir) {
  Put(dir / "users", kUser + ":{PLAIN}" + kPassword + "\n");
  return "    error_page 401 /status-401.html;\n"
         "    error_page 404 /status-404.html;\n"
         "    location /secret/ { auth_basic \"" +
         kRealm + "\"; auth_basic_user_file " + OnHost(dir / "users") +
         "; }\n"
         "    location /norange/ { max_ranges 0; }\n"
         "    location = /moved301 { return 301 /f.bin; }\n"
         "    location = /moved302 { return 302 /f.bin; }\n"
         "    location = /echo { return 200 \"Authorization: $http_authorization\\nCookie: $http_cookie\\n"
         "Proxy-Authorization: $http_proxy_authorization\\nX-Trace: $http_x_trace\\n\"; }\n"
         // A server-side include has no length: the body goes out chunked.
         "    location /chunked/ { ssi on; ssi_types *; }\n";
}

std::string LighttpdConfig(const fs::path& dir, const fs::path& root) {
  Put(dir / "users", kUser + ":" + kPassword + "\n");
  // A CGI answer has no length: the body goes out chunked.
  Put(dir / "cgi/body", "printf 'Content-Type: application/octet-stream\\r\\n\\r\\n'\nexec cat '" +
                            OnHost(root / "chunked/body") + "'\n");
  Put(dir / "cgi/echo",
      "printf 'Content-Type: application/octet-stream\\r\\n\\r\\n'\n"
      "printf 'Authorization: %s\\nCookie: %s\\nProxy-Authorization: %s\\nX-Trace: %s\\n' "
      "\"$HTTP_AUTHORIZATION\" \"$HTTP_COOKIE\" \"$HTTP_PROXY_AUTHORIZATION\" \"$HTTP_X_TRACE\"\n");
  // The plain user file answers Digest too: the server computes its hashes.
  return "server.errorfile-prefix = \"" + OnHost(root) + "/status-" +
         "\"\n"
         "auth.backend = \"plain\"\n"
         "auth.backend.plain.userfile = \"" +
         OnHost(dir / "users") +
         "\"\n"
         "auth.require = (\"/secret/\" => (\"method\" => \"basic\", \"realm\" => \"" +
         kRealm +
         "\", \"require\" => \"valid-user\"), \"/digest/\" => (\"method\" => \"digest\", \"realm\" => \"" +
         kDigestRealm +
         "\", \"require\" => \"valid-user\"))\n"
         "$HTTP[\"url\"] =~ \"^/norange/\" { server.range-requests = \"disable\" }\n"
         "$HTTP[\"url\"] == \"/moved301\" { url.redirect = (\"\" => \"/f.bin\") url.redirect-code = 301 }\n"
         "$HTTP[\"url\"] == \"/moved302\" { url.redirect = (\"\" => \"/f.bin\") url.redirect-code = 302 }\n"
         // As nginx's "/redirect?to=<url>": a 302 to <url>.
         "url.redirect = (\"^/redirect\\?to=(.*)$\" => \"$1\")\n"
         "alias.url = (\"/chunked/\" => \"" +
         OnHost(dir / "cgi") + "/" + "\", \"/echo\" => \"" + OnHost(dir / "cgi/echo") +
         "\")\n"
         "$HTTP[\"url\"] =~ \"^/(chunked/|echo$)\" { cgi.assign = (\"\" => \"/bin/sh\") }\n";
}

struct Row {
  std::string name;
  std::string path;
  Ev endings;        // the events without Progress
  std::string body;  // Done: the bytes received; HTTPError: the error page
  int httpError = 0;
  // A resume: ReadRange from `from` into an output file that holds `held`.
  bool resume = false;
  std::string held = {};
  uint32_t from = 0;
  std::function<void(TWinHTTP&)> setup = {};
  // How often the password was asked for, and the realm it was asked with.
  int asks = 0;
  std::string realm = {};
};

// The three exchanges of an authentication scheme on the folder `path` that
// asks for it with `realmName`.
std::vector<Row> AuthRows(const std::string& scheme, const std::string& path, const std::string& realmName,
                          int& asked, std::string& realm) {
  const Ev done{"Done"};
  return {
      {scheme + " authentication, the right credentials", path, done, kContent, 0, false, "", 0,
       [](TWinHTTP& h) {
         h.SetUsername(kUser);
         h.SetPassword(kPassword);
       }},
      {scheme + " authentication, a wrong password",
       path,
       {"HTTPError", "AnyError"},
       kDeniedPage,
       401,
       false,
       "",
       0,
       [](TWinHTTP& h) {
         h.SetUsername(kUser);
         h.SetPassword("wrong");
       }},
      {scheme + " authentication, asked for and tried again", path, done, kContent, 0, false, "", 0,
       [&asked, &realm](TWinHTTP& h) {
         h.OnPasswordRequest = [&h, &asked, &realm](platform::TObject*, const std::string& r, bool& again) {
           ++asked;
           realm = r;
           h.SetUsername(kUser);
           h.SetPassword(kPassword);
           again = true;
         };
       },
       1, realmName},
  };
}

// `self` and `other`: "http://127.0.0.1:<port>" of the server the rows run
// on and of the other one, a second origin.
std::vector<Row> Rows(int& asked, std::string& realm, const std::string& self, const std::string& other) {
  std::string changed = kContent.substr(0, 20000);
  changed[10500] ^= 0x11;  // inside the first block asked for at 10000
  const Ev done{"Done"};
  const Ev httpError{"HTTPError", "AnyError"};
  const auto addLines = [](TWinHTTP& h) { h.SetAddHeaders(kAddedLines); };
  std::vector<Row> rows = {
      // Added credential lines stay with the origin they were added for. These
      // rows come first (see the test).
      {"added lines, no redirect", "/echo", done, Echo(true), 0, false, "", 0, addLines},
      {"added lines, a 302 within the origin", "/redirect?to=/echo", done, Echo(true), 0, false, "", 0,
       addLines},
      {"added lines, a 302 to another origin", "/redirect?to=" + other + "/echo", done, Echo(false), 0, false,
       "", 0, addLines},
      {"added lines, a 302 to another origin and one back",
       "/redirect?to=" + other + "/redirect?to=" + self + "/echo", done, Echo(false), 0, false, "", 0,
       addLines},
      {"resume, the first block equal", "/f.bin", done, kContent, 0, true, kContent.substr(0, 20000), 10000},
      {"resume, the first block different: start over", "/f.bin", done, kContent, 0, true, changed, 10000},
      {"resume answered with 200: start over", "/norange/f.bin", done, kContent, 0, true,
       std::string(12000, 'q'), 5000},
      {"resume into a file longer than the resource", "/f.bin", done, kContent, 0, true,
       kContent + std::string(5000, 't'), 10000},
      // The file already holds everything: nothing more to read or write.
      {"resume at the end: 416",
       "/f.bin",
       {"AnyError", "OutputFileError"},
       kContent,
       0,
       true,
       kContent,
       30000},
  };
  for (Row& row : AuthRows("Basic", "/secret/f.bin", kRealm, asked, realm)) rows.push_back(std::move(row));
  const std::vector<Row> more = {
      {"301", "/moved301", done, kContent},
      {"302", "/moved302", done, kContent},
      {"404 with its body", "/nothing-here.bin", httpError, kNotFoundPage, 404},
      {"chunked body", "/chunked/body", done, kChunked},
  };
  rows.insert(rows.end(), more.begin(), more.end());
  for (const EscapedName& e : kEscaped)
    rows.push_back({std::string("escaped name ") + e.file, e.path, done, EscapedContent(e.file)});
  return rows;
}

class Interop : public TransferFixture {
 protected:
  // Plays `row` on the server whose address for a path `url` gives, and
  // checks how it ended. `asked` and `realm` are what the row's password
  // handler records.
  void Play(const Row& row, const std::function<std::string(const std::string&)>& url, int& asked,
            std::string& realm) {
    Fresh();
    asked = 0;
    realm.clear();
    if (row.setup) row.setup(*http_);
    http_->SetURL(url(row.path));
    if (row.resume) {
      dir_.Write("OUT.EXE", row.held);
      http_->SetOutputFileName(Out());
      ASSERT_TRUE(http_->ReadRange(row.from, 0, false));
    } else {
      ASSERT_TRUE(http_->Read(false));
    }
    ASSERT_TRUE(PumpUntil([&] { return Ended(); })) << ::testing::PrintToString(rec_.events);

    const Ev endings = Endings();
    EXPECT_EQ(endings, row.endings);
    if (row.httpError != 0) {
      EXPECT_EQ(rec_.httpErrorCode, row.httpError);
      EXPECT_EQ(rec_.errorBody, row.body);
    } else if (row.resume) {
      EXPECT_TRUE(SameBytes(ReadFile(Out()), row.body)) << "the output file";
      if (endings == Ev{"Done"}) {
        EXPECT_EQ(rec_.doneFileSize, static_cast<int>(row.body.size()));
      }
    } else if (row.body.size() < 200) {
      EXPECT_EQ(rec_.doneBody, row.body) << "the stream";  // a short text shows whole
    } else {
      EXPECT_TRUE(SameBytes(rec_.doneBody, row.body)) << "the stream";
    }
    EXPECT_EQ(asked, row.asks);
    EXPECT_EQ(realm, row.realm) << "the realm alone, without the header's other parameters";
    http_.reset();
  }
};

}  // namespace

TEST_F(Interop, SameEventsAndBytesOnNginxAndLighttpd) {
  TempDir root("upd-site"), nginxDir("upd-nginx-conf"), lighttpdDir("upd-lighttpd-conf");
  HostNamedFiles named(root.path());
  MakeSite(root.path(), named);
  testsupport::NginxServer nginx(root.str(), false, NginxConfig(nginxDir.path()));
  ASSERT_TRUE(nginx.Ok()) << nginx.Log();
  testsupport::LighttpdServer lighttpd(root.str(), LighttpdConfig(lighttpdDir.path(), root.path()));
  ASSERT_TRUE(lighttpd.Ok()) << lighttpd.Log();
  int asked = 0;
  std::string realm;
  struct Server {
    const char* name;
    std::function<std::string(const std::string&)> url;
    std::vector<Row> rows;
  };
  const Server servers[] = {
      {"nginx", [&](const std::string& p) { return nginx.Url(p); },
       Rows(asked, realm, nginx.Url(""), lighttpd.Url(""))},
      {"lighttpd", [&](const std::string& p) { return lighttpd.Url(p); },
       Rows(asked, realm, lighttpd.Url(""), nginx.Url(""))},
  };
  // Row by row on both: WinInet keeps the Basic credentials it sent to a
  // server for the process and sends them there again unasked, in place of
  // an added Authorization line, so the rows of added lines (first in the
  // table) run before any authentication on either server.
  for (size_t i = 0; i < servers[0].rows.size(); ++i) {
    for (const Server& server : servers) {
      SCOPED_TRACE(std::string(server.name) + ": " + server.rows[i].name);
      Play(server.rows[i], server.url, asked, realm);
    }
  }
}

// Digest is answered by the library on Linux and by WinInet on Windows.
TEST_F(Interop, DigestAuthenticationOnLighttpd) {
  TempDir root("upd-site"), lighttpdDir("upd-lighttpd-conf");
  HostNamedFiles named(root.path());
  MakeSite(root.path(), named);
  testsupport::LighttpdServer lighttpd(root.str(), LighttpdConfig(lighttpdDir.path(), root.path()));
  ASSERT_TRUE(lighttpd.Ok()) << lighttpd.Log();
  int asked = 0;
  std::string realm;
  for (const Row& row : AuthRows("Digest", "/digest/f.bin", kDigestRealm, asked, realm)) {
    SCOPED_TRACE(row.name);
    Play(
        row, [&](const std::string& p) { return lighttpd.Url(p); }, asked, realm);
  }
}
