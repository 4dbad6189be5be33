// Transfers over HTTP against the scripted server (which records the exact
// requests), nginx and tinyproxy: every ending and the events it raises.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/Http.h"
#include "testkit/Environment.h"
#include "testkit/LoopbackSocket.h"
#include "testkit/TlsTrust.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/Settle.h"
#include "tests/support/TinyProxy.h"
#include "tests/winhttp/ComponentFixture.h"

using namespace componenttest;
using namespace std::chrono_literals;
using testsupport::HttpReply;
using testsupport::HttpRequestRecord;
using testsupport::ReadFile;
using testsupport::ScriptedHttpServer;
using testsupport::TempDir;
using Ev = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// Drives a TWinHTTP component from the main thread against local servers and compares the order of
// its events, the bytes it delivered and the requests that went out. A test sets handlers and
// properties on `http_`, starts a transfer with `Run`, or with `Read` or `ReadRange` followed by
// `PumpUntil`, and then looks at `rec_`, which the handlers fill while the main thread serves the
// worker's calls. Events add up in `rec_`, so it is renewed before the next transfer. Where a late
// event would matter, the workers are settled before the list is compared.
class Network : public TransferFixture {};

}  // namespace

TEST_F(Network, CompleteBodiesWithAndWithoutLength) {
  const std::string body = Pattern(10000);
  // The two replies are served in order, one for each `Run`. The second names no length and comes
  // in two parts, 3000 bytes and then 7000 after 5 ms, so only the close of the connection marks
  // its end.
  ScriptedHttpServer server(
      {HttpReply::Text(200, body), HttpReply::Head("HTTP/1.1 200 OK\r\nConnection: close\r\n")
                                       .Then(body.substr(0, 3000))
                                       .Then(5ms, body.substr(3000))
                                       .EndWith(HttpReply::End::Close)});
  http_->SetURL(server.Url("/dir/file.exe?v=2"));
  Run();
  EXPECT_EQ(rec_.events, (Ev{"Progress", "Progress", "Progress", "Done"}));
  // Progress reports the running total after each block of 4096 bytes: 10000 bytes make two full
  // blocks and a last one of 1808.
  EXPECT_EQ(rec_.progressBytes, (std::vector<int>{4096, 8192, 10000}));
  EXPECT_EQ(rec_.doneBody, body);
  ASSERT_EQ(server.Requests().size(), 1u);
  const HttpRequestRecord r = server.Requests()[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/dir/file.exe?v=2");
  EXPECT_EQ(r.Header("Accept"), "text/html, */*");
  EXPECT_EQ(r.Header("User-Agent"), http_->Agent());
  EXPECT_FALSE(r.HasHeader("Range"));

  rec_ = Recorded();
  Run();
  // Only the last event is compared here, because the number of progress events is left open for a
  // body that arrives in parts.
  EXPECT_EQ(rec_.events.back(), "Done") << "without a length any body is complete";
  EXPECT_EQ(rec_.doneBody, body);
}

// Hostile replies have their own table (HostileReplyTest.cpp).
TEST_F(Network, ErrorBodyAndNoListener) {
  ScriptedHttpServer server({HttpReply::Text(404, "<h1>gone</h1>")});
  http_->SetURL(server.Url("/x"));
  Run();
  EXPECT_EQ(rec_.events, (Ev{"Progress", "HTTPError", "AnyError"}));
  EXPECT_EQ(rec_.httpErrorCode, 404);
  EXPECT_EQ(rec_.errorBody, "<h1>gone</h1>");
  // The handler gets the error body's stream at its start, so it can read the page without seeking
  // first.
  EXPECT_EQ(rec_.errorStreamPos, 0);
  ExpectReleased();

  // Nothing listens on a port that was free a moment ago.
  rec_ = Recorded();
  // The port is asked for just before use and nothing is bound to it, so the connection is
  // refused. No answer means no HTTP status, hence HostUnreachable in place of HTTPError.
  http_->SetURL("http://127.0.0.1:" + std::to_string(testkit::FreeLoopbackPort()) + "/x");
  Run();
  EXPECT_EQ(rec_.events, (Ev{"HostUnreachable", "AnyError"}));
}

TEST_F(Network, OutputFileEndings) {
  const std::string body = Pattern(9000);
  // One server answers for the whole test; the target picks the kind of ending. The parts below
  // build on one another, since the output file that one transfer leaves is what the next one
  // finds.
  ScriptedHttpServer server([&](const HttpRequestRecord& r) {
    if (r.target == "/nolength")
      return HttpReply::Head("HTTP/1.1 200 OK\r\nConnection: close\r\n")
          .Then(body)
          .EndWith(HttpReply::End::Close);
    // The connection ends early with a close, not a reset: a reset may take
    // with it bytes the client has not read yet.
    if (r.target == "/drop")
      return HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 9000\r\n")
          .Then(body.substr(0, 5000))
          .EndWith(HttpReply::End::Close);
    if (r.target == "/missing") return HttpReply::Text(404, "not here");
    return HttpReply::Text(200, body);
  });
  http_->SetOutputFileName(Out());
  http_->SetURL(server.Url("/file"));
  Run();
  EXPECT_EQ(rec_.events.back(), "Done");
  // With an output file the body is on disk, so OnDone gets a null stream; a handler must not
  // assume that there is one.
  EXPECT_TRUE(rec_.doneStreamNull);
  EXPECT_EQ(ReadFile(Out()), body);
  EXPECT_EQ(platform::GetFileAttributes(Out()), platform::FILE_ATTRIBUTE_ARCHIVE);

  rec_ = Recorded();
  http_->SetURL(server.Url("/drop"));
  Run();
  // Just the last two events are fixed: how many progress events come before the loss is not part
  // of the rule. `end() - 2` needs at least two recorded events.
  EXPECT_EQ(std::vector<std::string>(rec_.events.end() - 2, rec_.events.end()), (Ev{"ConnLost", "AnyError"}));
  EXPECT_EQ(ReadFile(Out()).size(), 5000u) << "a partly written file stays for a resume";
  // The file's attributes tell a partial file from a finished one, which carried the plain archive
  // attribute above. Its size alone could not show that 4000 of the 9000 bytes are lacking.
  EXPECT_TRUE(MarkedIncomplete(platform::GetFileAttributes(Out()), dir_));

  rec_ = Recorded();
  http_->SetURL(server.Url("/missing"));
  Run();
  EXPECT_EQ(rec_.events, (Ev{"Progress", "HTTPError", "AnyError"}));
  EXPECT_EQ(rec_.errorBody, "not here");
  // The 5000 bytes are those of the dropped transfer before this one. A 404 page written to the
  // file would have replaced or lengthened them and spoiled a later resume.
  EXPECT_EQ(ReadFile(Out()).size(), 5000u) << "an error body never goes into the output file";

  // An output file that cannot be created: with a length the transfer ends
  // there; without one the body goes to memory.
  http_->SetOutputFileName(dir_.str() + "/no-such-folder/OUT.EXE");
  rec_ = Recorded();
  http_->SetURL(server.Url("/file"));
  Run();
  EXPECT_EQ(rec_.events, (Ev{"AnyError", "OutputFileError"}));
  ExpectReleased();
  rec_ = Recorded();
  http_->SetURL(server.Url("/nolength"));
  Run();
  EXPECT_EQ(rec_.events.back(), "Done");
  // The stream is what shows the fallback to memory: the same ending with a written file would
  // have given null.
  EXPECT_FALSE(rec_.doneStreamNull);
  EXPECT_EQ(rec_.doneBody, body);
}

// A resume is checked by comparing the first block received with the bytes the file holds at that
// position. If they agree the transfer goes on from there; if they differ, or the file has no full
// block there to compare, it starts over with a second request that has no range.
TEST_F(Network, ResumeIntoTheOutputFile) {
  const std::string content = Pattern(30000);
  ScriptedHttpServer server(testsupport::RangeHandler(content));
  // Only the first 20000 of the 30000 bytes are held, so a resume at 10000 overlaps the file by
  // 10000 bytes, more than the 4096 that are compared.
  std::string changed = content.substr(0, 20000);
  changed[10500] ^= 0x11;  // inside the first block asked for at 10000
  struct Case {
    const char* name;
    std::string held;
    uint32_t from;
    size_t requests;
  };
  // The block compared covers bytes 10000 to 14095. The changed byte at 10500 lies inside it. A
  // file of 11000 bytes holds only 1000 of the 4096, so it cannot be verified. The last file has
  // 35000 bytes and must end at 30000.
  const Case cases[] = {
      {"first block matches", content.substr(0, 20000), 10000, 1},
      {"first block differs: start over", changed, 10000, 2},
      {"file shorter than a block past the start", content.substr(0, 11000), 10000, 2},
      {"file longer than the resource: its old tail goes", content + std::string(5000, 't'), 10000, 1},
  };
  http_->SetOutputFileName(Out());
  http_->SetURL(server.Url("/installer.exe"));
  // The server keeps its record over all cases, so the requests of one case are those from this
  // index on.
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("OUT.EXE", c.held);
    rec_ = Recorded();
    ASSERT_TRUE(http_->ReadRange(c.from, 0, false));
    ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
    EXPECT_EQ(rec_.events.back(), "Done");
    // The size reported is that of the whole object, not of the 20000 bytes that the resumed
    // request brought.
    EXPECT_EQ(rec_.doneFileSize, 30000);
    EXPECT_TRUE(SameBytes(ReadFile(Out()), content));
    const auto reqs = server.Requests();
    ASSERT_EQ(reqs.size() - before, c.requests);
    // An end of 0 in ReadRange means no end: the header stops after the dash.
    EXPECT_EQ(reqs[before].Header("Range"), "bytes=10000-");
    if (c.requests == 2) {
      EXPECT_FALSE(reqs[before + 1].HasHeader("Range")) << "the restart asks for everything";
    }
    before = reqs.size();
  }
}

// The network may hand the first block of a resume over in more than one
// read; it is compared whole all the same, and the resume is kept.
TEST_F(Network, ResumeWhoseFirstBlockComesInPiecesIsKept) {
  const std::string content = Pattern(30000);
  ScriptedHttpServer server([&](const HttpRequestRecord& r) {
    HttpReply reply = testsupport::RangeHandler(content)(r);
    // Only a reply whose body is a single part is split. The 20000 bytes from 10000 on become 1000
    // at once and 19000 after 30 ms, so the first read can bring less than the 4096 bytes to be
    // compared. Comparing just what that read brought, or taking it for a short block, would end
    // in a restart.
    if (reply.body.size() == 1) {
      const std::string all = reply.body[0].bytes;
      reply.body = {{0ms, all.substr(0, 1000)}, {30ms, all.substr(1000)}};
    }
    return reply;
  });
  dir_.Write("OUT.EXE", content.substr(0, 20000));
  http_->SetOutputFileName(Out());
  http_->SetURL(server.Url("/installer.exe"));
  ASSERT_TRUE(http_->ReadRange(10000, 0, false));
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_EQ(rec_.events.back(), "Done");
  EXPECT_EQ(ReadFile(Out()), content);
  // A restart would also have produced the right file, so only the number of requests shows that
  // the resume was kept.
  EXPECT_EQ(server.Requests().size(), 1u) << "kept, not started over";
}

TEST_F(Network, ResumeAnsweredWithoutRangeOrWith416) {
  const std::string content = Pattern(8000);
  // Three resources answer a range request differently: one ignores it, one serves it as asked,
  // and one has grown since the file was written.
  ScriptedHttpServer server([&](const HttpRequestRecord& r) {
    if (r.target == "/norange") return HttpReply::Text(200, content);  // ignores the range
    if (r.target == "/complete") return testsupport::RangeHandler(content)(r);
    // "/grown": 416 for the range, but the whole object is bigger now.
    if (r.HasHeader("Range") && r.Header("Range") != "bytes=0-")
      return HttpReply::Text(416, "", "Content-Range: bytes */9000\r\n");
    // 8000 bytes of the old content and 1000 more make the 9000 that the 416 answer names as the
    // size.
    return HttpReply::Text(200, content + std::string(1000, 'z'));
  });
  http_->SetOutputFileName(Out());

  // The old file is longer than the answer, 12000 bytes against 8000, so a file overwritten
  // without being emptied would keep 4000 bytes of `q` at its end.
  dir_.Write("OUT.EXE", std::string(12000, 'q'));
  http_->SetURL(server.Url("/norange"));
  ASSERT_TRUE(http_->ReadRange(5000, 0, true));
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_EQ(rec_.events.back(), "Done");
  EXPECT_EQ(ReadFile(Out()), content) << "emptied and filled from byte 0";
  EXPECT_EQ(rec_.doneFileSize, 8000);

  // The file already holds everything: nothing is read, no file is opened.
  fs::remove(Out());
  rec_ = Recorded();
  http_->SetURL(server.Url("/complete"));
  // The object ends at byte 7999, so a range from 8000 on asks for nothing that exists.
  ASSERT_TRUE(http_->ReadRange(8000, 0, true));
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_EQ(rec_.events, (Ev{"AnyError", "OutputFileError"}));
  EXPECT_FALSE(fs::exists(Out()));
  ExpectReleased();

  // A different remote size: the transfer starts over from byte 0.
  dir_.Write("OUT.EXE", content);
  rec_ = Recorded();
  // Counted here because the same server has already answered the transfers above.
  const size_t before = server.Requests().size();
  http_->SetURL(server.Url("/grown"));
  ASSERT_TRUE(http_->ReadRange(8000, 0, true));
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_EQ(rec_.events.back(), "Done");
  EXPECT_EQ(ReadFile(Out()), content + std::string(1000, 'z'));
  const auto reqs = server.Requests();
  // The first request asks for `bytes=8000-` and gets 416 with a size of 9000, which is not the
  // 8000 held. The second asks for `bytes=0-` to learn the size, and the third fetches the object.
  // Had the old range stayed in the second request, the server would have answered 416 again.
  ASSERT_EQ(reqs.size() - before, 3u);  // the range, the size request, the restart
  EXPECT_EQ(reqs[before + 1].Header("Range"), "bytes=0-") << "the size request replaces the range";
}

TEST_F(Network, PasswordRequestRealmsAndRetries) {
  struct Case {
    std::string authenticate;
    std::string realm;
  };
  // The realm is the quoted text after the first =" : cut at its closing
  // quote, escapes undone; without =" the whole value; no header, nothing.
  const Case realms[] = {{"Basic realm=\"Secure Area\"", "Secure Area"},
                         {"Basic realm=\"Interop Secret\", charset=\"UTF-8\"", "Interop Secret"},
                         {"Digest realm=\"r@host\", nonce=\"abc\", qop=\"auth\"", "r@host"},
                         {"Basic realm=\"say \\\"hi\\\" \\\\ bye\"", "say \"hi\" \\ bye"},
                         {"Basic realm=\"never closed", "never closed"},
                         {"Basic realm=plain", "Basic realm=plain"},
                         {"", ""}};
  // Each value gets a server of its own with a single 401 in store. The handler leaves `tryAgain`
  // at false, so that answer is final and its body goes to the error events.
  for (const Case& c : realms) {
    ScriptedHttpServer server({HttpReply::Text(
        401, "denied", c.authenticate.empty() ? "" : "WWW-Authenticate: " + c.authenticate + "\r\n")});
    rec_ = Recorded();
    // The start value tells a handler that was never called from one that was called with an empty
    // realm, as the last case expects.
    std::string realm = "unset";
    http_->OnPasswordRequest = [&](platform::TObject*, const std::string& r, bool& tryAgain) {
      EXPECT_FALSE(tryAgain);
      realm = r;
    };
    http_->SetURL(server.Url("/p"));
    Run();
    EXPECT_EQ(realm, c.realm);
    EXPECT_EQ(rec_.events, (Ev{"Progress", "HTTPError", "AnyError"}));
    EXPECT_EQ(rec_.errorBody, "denied");
  }

  // This server wants credentials, and the handler supplies them through the component's own
  // properties. Setting `tryAgain` makes the transfer send the request again.
  ScriptedHttpServer server(testsupport::BasicAuthHandler(
      "Files", "ann", "s3cret",
      [](const HttpRequestRecord&) { return HttpReply::Text(200, "secret data"); }));
  int asked = 0;
  http_->OnPasswordRequest = [&](platform::TObject*, const std::string& realm, bool& tryAgain) {
    EXPECT_EQ(realm, "Files");
    ++asked;
    http_->SetUsername("ann");
    http_->SetPassword("s3cret");
    tryAgain = true;
  };
  rec_ = Recorded();
  // Emptied so that the first request goes out without credentials; otherwise it might be accepted
  // at once and the handler never asked.
  http_->SetUsername("");
  http_->SetPassword("");
  http_->SetURL(server.Url("/p"));
  Run();
  // One question is enough when the answer is right. The count also guards against asking again
  // after the second request was accepted.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(rec_.doneBody, "secret data");
  const auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
  EXPECT_EQ(reqs[1].Header("Authorization"), "Basic " + testsupport::Base64("ann:s3cret"));
}

TEST_F(Network, HeaderInfoWithDatesAndDecline) {
  // The three dates name the same moment in the three forms HTTP knows: the usual one with a
  // four-digit year, the older one with the full weekday and two digits, and the asctime form with
  // a padded day and no zone.
  ScriptedHttpServer server([](const HttpRequestRecord&) {
    return HttpReply::Text(
        200, "body",
        "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nLast-Modified: Sunday, 06-Nov-94 08:49:37 GMT\r\n"
        "Expires: Sun Nov  6 08:49:37 1994\r\nETag: \"v1\"\r\nContent-Language: de\r\n"
        "Content-Type: application/octet-stream\r\n");
  });
  // With the zone held at UTC, local time and GMT are the same, so the expected value does not
  // depend on the machine's setting.
  testsupport::ScopedTZ tz("UTC0");
  TDateTime date = 0, modified = 0, expires = 0;
  std::string etag, raw, lang, type;
  int length = 0;
  bool decline = false;
  http_->OnHeaderInfo = [&](platform::TObject*, int code, const std::string& rawHeaders,
                            const std::string& ct, const std::string& cl, const std::string&,
                            int contentLength, const std::string&, TDateTime d, TDateTime lm, TDateTime ex,
                            const std::string& et, bool& cont) {
    EXPECT_EQ(code, 200);
    // `cont` comes in as true, so a handler that does not touch it lets the transfer go on.
    EXPECT_TRUE(cont);
    raw = rawHeaders;
    type = ct;
    lang = cl;
    length = contentLength;
    date = d;
    modified = lm;
    expires = ex;
    etag = et;
    rec_.events.emplace_back("HeaderInfo");
    // `decline` is captured by reference, so the same handler accepts the first transfer and
    // refuses the second.
    cont = !decline;
  };
  http_->SetURL(server.Url("/h"));
  Run();
  // A TDateTime counts days from 30 December 1899, with the time of day as a fraction. 34644 is
  // the day, and 08:49:37 is 31777 seconds, or about 0.36779 of a day. The tolerance of 1e-6 days
  // is less than a tenth of a second.
  const TDateTime expected = 34644 + (8 * 3600 + 49 * 60 + 37) / 86400.0;  // 6 Nov 1994 08:49:37
  EXPECT_NEAR(date, expected, 1e-6);
  EXPECT_NEAR(modified, expected, 1e-6);
  EXPECT_NEAR(expires, expected, 1e-6);
  EXPECT_EQ(etag, "\"v1\"");
  EXPECT_EQ(lang, "de");
  EXPECT_EQ(type, "application/octet-stream");
  EXPECT_EQ(length, 4);
  // The raw headers begin with the status line, so a handler that splits them into names and
  // values has to step over it.
  EXPECT_EQ(raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(rec_.events, (Ev{"HeaderInfo", "Progress", "Done"}));

  decline = true;
  rec_ = Recorded();
  Run();
  // A refusal is an ending of its own: no Progress, as the body is not read, and neither Done nor
  // AnyError.
  EXPECT_EQ(rec_.events, (Ev{"HeaderInfo", "DoneInterrupted"}));
  ExpectReleased();
}

TEST_F(Network, ExtraHeadersRangeAndPostInExactRequests) {
  ScriptedHttpServer server(testsupport::RangeHandler(Pattern(1000)));
  http_->SetAddHeaders({"X-First: 1", "X-Second: two"});
  http_->SetURL(server.Url("/r"));
  ASSERT_TRUE(http_->ReadRange(10, 0, false));
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  HttpRequestRecord r = server.Requests().at(0);
  // The raw text is searched because the order counts: the added headers keep theirs, and the
  // range follows them in the same block.
  EXPECT_NE(r.raw.find("X-First: 1\r\nX-Second: two\r\nRANGE: bytes=10-\r\n"), std::string::npos) << r.raw;

  // A range from the Range setting when the transfer has none; the
  // transfer's own wins.
  http_->SetAddHeaders({});
  // Set on the component, this range stays for later transfers until it is put back to 0 below.
  http_->Range()->StartRange = 100;
  rec_ = Recorded();
  Run();
  EXPECT_EQ(server.Requests().at(1).Header("Range"), "bytes=100-");
  // 1000 bytes from position 100 on leave 900. The partial answer counts as a complete transfer,
  // because the range was asked for.
  EXPECT_EQ(rec_.doneBody, Pattern(1000).substr(100)) << "the range it asked for";
  rec_ = Recorded();
  ASSERT_TRUE(http_->ReadRange(0, 500, false));
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_EQ(server.Requests().at(2).Header("Range"), "bytes=0-500");
  // The end of a range is inclusive, as in HTTP: 0 to 500 is 501 bytes.
  EXPECT_EQ(rec_.doneBody, Pattern(1000).substr(0, 501));
  // Without this the transfers below would still carry `bytes=100-`.
  http_->Range()->StartRange = 0;

  // Form data: POST with the form header, and GET when the data is empty.
  http_->SetPOSTData("a=1&b=two");
  rec_ = Recorded();
  Run();
  r = server.Requests().at(3);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.body, "a=1&b=two");
  // Form data stays set from one transfer to the next, so it has to be emptied to return to GET.
  http_->SetPOSTData("");
  rec_ = Recorded();
  Run();
  EXPECT_EQ(server.Requests().at(4).method, "GET");
}

TEST_F(Network, OpenFlagsAsTheLayerReceivesThem) {
  ScriptedHttpServer server([](const HttpRequestRecord&) { return HttpReply::Text(200, "x"); });
  // Both are written by the handler on the worker and read here only after `Run` has seen the
  // ending, so they need no lock.
  uint32_t flags = 0;
  std::thread::id thread;
  // This event is raised directly on the worker and not passed to the main thread. A handler must
  // not touch anything the main thread uses at the same time.
  http_->OnBeforeSendRequest = [&](platform::TObject* sender, void* request) {
    EXPECT_EQ(sender, http_.get());
    thread = std::this_thread::get_id();
    flags = static_cast<platform::HttpRequest*>(request)->OpenFlags();
  };
  using F = platform::HttpOpen;
  http_->SetURL(server.Url("/f"));
  Run();
  EXPECT_EQ(flags, F::kKeepConnection | F::kHyperlink | F::kResynchronize | F::kNeedFile);
  EXPECT_NE(thread, std::this_thread::get_id()) << "raised on the worker";
  EXPECT_FALSE(server.Requests().at(0).HasHeader("Pragma"));

  http_->SetCacheOptions(
      winhttp::TCacheOptions{winhttp::coAlwaysReload, winhttp::coReloadIfNoExpireInformation,
                             winhttp::coReloadUpdatedObjects, winhttp::coCreateTempFilesIfCantCache});
  rec_ = Recorded();
  Run();
  EXPECT_EQ(flags, F::kReload | F::kKeepConnection | F::kHyperlink | F::kResynchronize | F::kNeedFile);
  EXPECT_EQ(server.Requests().at(1).Header("Pragma"), "no-cache");

  testsupport::TempDir root;
  root.Write("f", "tls");
  testsupport::NginxServer nginx(root.str(), true);
  ASSERT_TRUE(nginx.Ok()) << nginx.Log();
  // Trust in the test's own root lasts as long as this object, so it has to live until `Run` is
  // over; without it the certificate would be refused.
  const testkit::TlsRootTrust trust(nginx.CaFile());
  ASSERT_TRUE(trust.Ok());
  rec_ = Recorded();
  http_->SetURL(nginx.TlsUrl(testsupport::NginxServer::Cert::Good, "/f"));
  Run();
  // Over TLS the secure flag joins in and the need-file flag is gone, although the cache options
  // are the same as in the run before.
  EXPECT_EQ(flags, F::kSecure | F::kReload | F::kKeepConnection | F::kHyperlink | F::kResynchronize);
  EXPECT_EQ(rec_.doneBody, "tls") << ::testing::PrintToString(rec_.events) << " " << rec_.httpErrorCode;
}

TEST_F(Network, StopRequestsAtEachPollingPoint) {
  const std::string body = Pattern(20000);
  ScriptedHttpServer server(testsupport::BasicAuthHandler(
      "r", "u", "p", [&](const HttpRequestRecord&) { return HttpReply::Text(200, body); }));
  http_->SetURL(server.Url("/s"));
  // Each handler runs on the main thread while the worker waits; the stop is
  // seen at the worker's next check point.
  struct Case {
    const char* where;
    Ev events;
  };
  // A stop must cut off what would come next. The 20000 byte body would give five progress events
  // (four blocks of 4096 and one of 3616), yet a stop in the first leaves just one. All the cases
  // end in a single Aborted with no error event.
  for (const Case& c : {Case{"password request", {"Aborted"}}, Case{"header info", {"HeaderInfo", "Aborted"}},
                        Case{"progress", {"HeaderInfo", "Progress", "Aborted"}}}) {
    SCOPED_TRACE(c.where);
    rec_ = Recorded();
    // The handlers hold a reference to this string. That works because `Run` ends within the same
    // pass and the next pass replaces all three handlers.
    const std::string where = c.where;
    http_->OnPasswordRequest = [&](platform::TObject*, const std::string&, bool& again) {
      http_->SetUsername("u");
      http_->SetPassword("p");
      // In the first case the handler asks for another try and for a stop at once. The stop wins:
      // no HeaderInfo of a second answer is expected.
      again = true;
      if (where == "password request") http_->Abort(false, false);
    };
    http_->OnHeaderInfo = [&](platform::TObject*, int, const std::string&, const std::string&,
                              const std::string&, const std::string&, int, const std::string&, TDateTime,
                              TDateTime, TDateTime, const std::string&, bool&) {
      rec_.events.emplace_back("HeaderInfo");
      if (where == "header info") http_->Abort(false, false);
    };
    http_->OnProgress = [&](platform::TObject*, const std::string&, int, int, int, int, uint8_t, float,
                            platform::TStream*) {
      rec_.events.emplace_back("Progress");
      if (where == "progress") http_->Abort(false, false);
    };
    Run();
    EXPECT_EQ(rec_.events, c.events);
    ExpectReleased();
  }
}

TEST_F(Network, WaitTimeOutDuringAStalledBody) {
  // Of the 100000 bytes announced only 5000 come, and the connection stays open, so nothing but
  // the wait limit can end the blocking `Read`.
  ScriptedHttpServer server({HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n")
                                 .Then(Pattern(5000))
                                 .EndWith(HttpReply::End::Stall)});
  http_->SetURL(server.Url("/stall"));
  http_->SetWaitTimeout(300);
  int expired = 0;
  // The handler leaves its bool as it came, so the expiry takes its default course: `Read` returns
  // false and the component is idle again.
  http_->OnWaitTimeoutExpired = [&](platform::TObject*, bool&) { ++expired; };
  EXPECT_FALSE(http_->Read(true));
  EXPECT_EQ(expired, 1);
  EXPECT_FALSE(http_->Busy());
  ASSERT_TRUE(testsupport::SettleWorkers());
  // The worker is settled first so that a late event would be counted too. The sum is 0 because
  // the caller already learns of the expiry from the return value and the one event.
  EXPECT_EQ(std::count(rec_.events.begin(), rec_.events.end(), "Aborted") +
                std::count(rec_.events.begin(), rec_.events.end(), "AnyError") +
                std::count(rec_.events.begin(), rec_.events.end(), "Done"),
            0);
}

TEST_F(Network, DestroyDuringABlockedRead) {
  // A full block, then a read that holds 100 bytes and waits for the rest of its block.
  ScriptedHttpServer server({HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n")
                                 .Then(Pattern(4096 + 100))
                                 .EndWith(HttpReply::End::Stall)});
  http_->SetURL(server.Url("/stall"));
  ASSERT_TRUE(http_->Read(false));
  // Waiting for the first progress makes sure the worker is past the first block and on its way
  // into the read that cannot finish. Destroying earlier would test a stop at the start instead.
  ASSERT_TRUE(PumpUntil([&] { return !rec_.progressBytes.empty(); }));
  http_.reset();
  ASSERT_TRUE(testsupport::SettleWorkers());
  // `rec_` outlives the component, so a handler called during or after the destruction would still
  // be seen here. Neither Aborted nor an error is reported.
  EXPECT_EQ(rec_.events, (Ev{"Progress"}));
}

// A fault of the work on the worker ends the transfer once: the thread
// component's one OnAnyError, then the release, with no second error event.
// A handler run on the main thread for the worker is another matter: what it
// throws is dropped there, and the transfer goes on.
TEST_F(Network, AFaultOfTheWorkEndsInOneAnyError) {
  const std::string body = Pattern(10000);
  ScriptedHttpServer server([&](const HttpRequestRecord&) { return HttpReply::Text(200, body); });
  struct Case {
    const char* name;
    bool toFile;
    // Changes the handlers of the fresh component; the second argument is the record, for handlers
    // that must note their own event.
    std::function<void(TWinHTTP&, Recorded&)> setup;
    Ev endings;
  };
  const Case cases[] = {
      {"OnBeforeSendRequest throws",
       false,
       [](TWinHTTP& h, Recorded&) {
         h.OnBeforeSendRequest = [](platform::TObject*, void*) { throw std::runtime_error("on the worker"); };
       },
       {"AnyError"}},
      {"OnBeforeSendRequest throws what is no exception class, a file was to be written",
       true,
       [](TWinHTTP& h, Recorded&) { h.OnBeforeSendRequest = [](platform::TObject*, void*) { throw 7; }; },
       {"AnyError"}},
      {"OnHeaderInfo throws: dropped, the body is read",
       false,
       [](TWinHTTP& h, Recorded& r) {
         h.OnHeaderInfo = [&r](platform::TObject*, int, const std::string&, const std::string&,
                               const std::string&, const std::string&, int, const std::string&, TDateTime,
                               TDateTime, TDateTime, const std::string&, bool&) {
           // Recorded before the throw, because this handler stands in place of any recording one
           // and nothing after the throw runs.
           r.events.emplace_back("HeaderInfo");
           throw std::runtime_error("on the main thread");
         };
       },
       {"HeaderInfo", "Done"}},
      {"OnProgress throws: dropped, the body is read",
       true,
       [](TWinHTTP& h, Recorded& r) {
         h.OnProgress = [&r](platform::TObject*, const std::string&, int, int bytes, int, int, uint8_t, float,
                             platform::TStream*) {
           r.events.emplace_back("Progress");
           r.progressBytes.push_back(bytes);
           throw std::runtime_error("on the main thread");
         };
       },
       {"Done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh component for each case, so that a throwing handler of one case does not stay on for
    // the next.
    Fresh();
    c.setup(*http_, rec_);
    // Without this a file left by an earlier case would make the check that no file exists fail.
    std::filesystem::remove(Out());
    http_->SetOutputFileName(c.toFile ? Out() : "");
    http_->SetURL(server.Url("/e"));
    Run();
    ASSERT_TRUE(testsupport::SettleWorkers());
    // `Endings` leaves the Progress events out, so the lists name only what does not depend on the
    // number of blocks.
    EXPECT_EQ(Endings(), c.endings);
    if (c.endings.back() == "Done") {
      EXPECT_EQ(c.toFile ? ReadFile(Out()) : rec_.doneBody, body);
    } else {
      EXPECT_FALSE(fs::exists(Out())) << "the fault came before the body";
    }
    ExpectReleased();
  }
}

// A handler of the ending that throws: the failure of OnDone is reported as
// the one OnAnyError after it; an OnAnyError that throws is not called again
// for the same transfer.
TEST_F(Network, AFailingHandlerOfTheEndingIsReportedOnce) {
  ScriptedHttpServer server([&](const HttpRequestRecord& r) {
    return r.target == "/ok" ? HttpReply::Text(200, "body") : HttpReply::Text(404, "none");
  });
  struct Case {
    const char* name;
    const char* path;
    bool throwInDone;
    Ev endings;
  };
  for (const Case& c : {Case{"OnDone throws", "/ok", true, {"Done", "AnyError"}},
                        Case{"OnAnyError throws", "/missing", false, {"HTTPError", "AnyError"}}}) {
    SCOPED_TRACE(c.name);
    Fresh();
    if (c.throwInDone) {
      // The handler notes its event first and throws afterwards, so the list shows that it ran
      // once and what followed. The same holds for the OnAnyError below: a second call would add a
      // second entry.
      http_->OnDone = [this](platform::TObject*, const std::string&, int, platform::TStream*) {
        rec_.events.emplace_back("Done");
        throw std::runtime_error("in OnDone");
      };
    } else {
      http_->OnAnyError = [this](platform::TObject*) {
        rec_.events.emplace_back("AnyError");
        throw std::runtime_error("in OnAnyError");
      };
    }
    http_->SetURL(server.Url(c.path));
    Run();
    ASSERT_TRUE(testsupport::SettleWorkers());
    EXPECT_EQ(Endings(), c.endings);
    ExpectReleased();
  }
}

// What a body into memory may take is bounded: past the bound the transfer
// ends in one error, and the memory it held is gone before that error is
// reported. A length that announces too much fails before a byte is read.
class MemoryBound : public TransferFixture {
 protected:
  // 262144 bytes, four times the 65536 of `block_`, so an answer without end has to pass several
  // blocks before it meets the bound.
  static constexpr int64_t kBound = 256 * 1024;
  // Looks at what the component holds while its error is reported.
  struct Peeked : TWinHTTP {
    using TWinHTTP::TWinHTTP;
    // `Stream` and `TransferBuffer` are members of the component, reached through this derived
    // class. One of them still set at the time of the error would mean that the body's memory is
    // held.
    bool HoldsABody() const { return Stream != nullptr || TransferBuffer != nullptr; }
  };

  // `reply` passes the bound; the body that just fits comes next.
  void ExpectOneErrorPastTheBound(const HttpReply& reply, bool readsNothing) {
    ScriptedHttpServer server({reply, HttpReply::Text(200, block_)});
    // `http_` owns the object; the plain pointer is kept for `HoldsABody` and is valid until the
    // `reset` at the end.
    auto* peeked = new Peeked(nullptr);
    http_.reset(peeked);
    http_->Proxy()->AccessType = winhttp::atDirect;
    rec_ = Recorded();
    RecordAll(*http_, rec_);
    http_->OnHeaderInfo = {};
    // Starts as true, so the check fails as well if the error is never reported.
    bool heldAtTheError = true;
    http_->OnAnyError = [&](platform::TObject*) {
      rec_.events.emplace_back("AnyError");
      heldAtTheError = peeked->HoldsABody();
    };
    http_->SetMaxMemoryBody(kBound);
    http_->SetURL(server.Url("/big"));
    Run();
    ASSERT_TRUE(testsupport::SettleWorkers());
    EXPECT_EQ(Endings(), (Ev{"AnyError"}));
    EXPECT_FALSE(heldAtTheError) << "freed before the error is reported";
    if (readsNothing) {
      EXPECT_TRUE(rec_.progressBytes.empty());
    }
    // No progress may report more than the bound, so the excess is refused before it is counted as
    // received.
    for (int bytes : rec_.progressBytes) EXPECT_LE(bytes, kBound);

    // The bound holds the body that just fits.
    rec_ = Recorded();
    // The bound is set to exactly the 65536 bytes of the body: reaching it is allowed, only
    // passing it is an error. The same component is used again, which also shows that the failure
    // left it fit for another transfer.
    http_->SetMaxMemoryBody(static_cast<int64_t>(block_.size()));
    Run();
    EXPECT_EQ(Endings(), (Ev{"Done"}));
    EXPECT_TRUE(SameBytes(rec_.doneBody, block_));
    http_.reset();  // before the server
  }

  const std::string block_ = Pattern(64 * 1024);
};

TEST_F(MemoryBound, AnswerPastItEndsInOneErrorAndFreesWhatItHeld) {
  struct Case {
    const char* name;
    HttpReply reply;
    bool readsNothing;
  };
  // The first length is 262145, one byte too many, and is refused from the header alone; the stall
  // after the first part would otherwise hold the transfer up. The other two announce no length,
  // so the bound is met only while reading, for an error page just as for a good body.
  const Case cases[] = {
      {"a length past the bound",
       HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBound + 1) + "\r\n")
           .Then(block_)
           .EndWith(HttpReply::End::Stall),
       true},
      {"no length, an answer without end",
       HttpReply::Head("HTTP/1.1 200 OK\r\n").Then(block_).EndWith(HttpReply::End::Endless), false},
      {"an error page without end",
       HttpReply::Head("HTTP/1.1 404 Not Found\r\n").Then(block_).EndWith(HttpReply::End::Endless), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectOneErrorPastTheBound(c.reply, c.readsNothing);
  }
}

// Apart from the table: under Wine, giving up on chunks without end never
// returns (see tests/wine-exclusions.txt).
TEST_F(MemoryBound, ChunksWithoutEndEndInOneError) {
  // Chunk sizes are written in hex: 10000 is 65536, the size of `block_`. The answer gives no
  // total, so only the count of bytes received can stop it.
  ExpectOneErrorPastTheBound(HttpReply::Head("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n")
                                 .Then("10000\r\n" + block_ + "\r\n")
                                 .EndWith(HttpReply::End::Endless),
                             false);
}

// A bound set while a body arrives is the next transfer's.
TEST_F(MemoryBound, ABoundSetDuringATransferIsTheNextOnes) {
  ScriptedHttpServer server([&](const HttpRequestRecord&) { return HttpReply::Text(200, block_); });
  http_->SetURL(server.Url("/b"));
  // The limit drops to 1000 bytes at the first progress, while most of the 65536 are still to
  // come. The running transfer keeps the bound it started with and ends in Done; the next one
  // fails on the same body.
  http_->OnProgress = [&](platform::TObject*, const std::string&, int, int, int, int, uint8_t, float,
                          platform::TStream*) { http_->SetMaxMemoryBody(1000); };
  Run();
  EXPECT_EQ(Endings(), (Ev{"Done"}));
  EXPECT_TRUE(SameBytes(rec_.doneBody, block_));
  rec_ = Recorded();
  Run();
  EXPECT_EQ(Endings(), (Ev{"AnyError"}));
}

// A resume near the end of a 32-bit range, of an object past 4 GiB: the
// figures are the object's (Integer figures held at their largest value),
// and the file ends where the object does.
TEST_F(Network, ResumePast4GiBKeepsTheFiguresWhole) {
  // 4294959104, which still fits the 32-bit start of ReadRange (at most 4294967295), while the
  // object's end at 4294975488 does not. The 16384 bytes between them cross the 4 GiB line in the
  // middle.
  constexpr uint64_t kStart =
      (uint64_t{1} << 32) - 8192;  // the last resume position ReadRange can ask for, nearly
  constexpr uint64_t kLength = (uint64_t{1} << 32) + 8192;
  const std::string tail = Pattern(kLength - kStart, 5);  // the object's bytes from kStart on
  const std::string range =
      "bytes " + std::to_string(kStart) + "-" + std::to_string(kLength - 1) + "/" + std::to_string(kLength);
  ScriptedHttpServer server([&](const HttpRequestRecord& r) {
    // A start that was cut or wrapped on its way into the header gets a 500, so the transfer
    // cannot end in Done by accident.
    if (r.Header("Range") != "bytes=" + std::to_string(kStart) + "-")
      return HttpReply::Text(500, "unexpected");
    // The length of this answer is only 16384; the size of the whole object is known from
    // Content-Range alone.
    return HttpReply::Text(206, tail, "Content-Range: " + range + "\r\n");
  });
  std::vector<int> percents, dataSizes;
  http_->OnProgress = [&](platform::TObject*, const std::string&, int dataSize, int bytes, int, int,
                          uint8_t percent, float, platform::TStream*) {
    rec_.events.emplace_back("Progress");
    rec_.progressBytes.push_back(bytes);
    dataSizes.push_back(dataSize);
    percents.push_back(percent);
  };
  http_->SetURL(server.Url("/huge.iso"));
  for (bool toFile : {true, false}) {
    SCOPED_TRACE(toFile ? "into the output file" : "into memory");
    rec_ = Recorded();
    percents.clear();
    dataSizes.clear();
    if (toFile) {
      // A sparse file that holds the object's first block from kStart on.
      TWinHTTPFileStream held(Out(), true);
      // Setting the size leaves a hole up to `kStart`, so the file takes almost no disk. The
      // stream closes at the end of this block, before the transfer opens the same file.
      held.SetSize(static_cast<int64_t>(kStart));
      ASSERT_EQ(held.Seek(static_cast<int64_t>(kStart), platform::SeekOrigin::Beginning),
                static_cast<int64_t>(kStart));
      // One block of the true bytes, so that the comparison at the resume position succeeds. A
      // mismatch would bring a restart without the range, which this server answers with 500.
      ASSERT_EQ(held.Write(tail.data(), 4096), 4096);
    }
    http_->SetOutputFileName(toFile ? Out() : "");
    ASSERT_TRUE(http_->ReadRange(static_cast<uint32_t>(kStart), 0, false));
    ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
    EXPECT_EQ(Endings(), (Ev{"Done"}));
    EXPECT_EQ(rec_.doneFileSize, INT32_MAX);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    for (int v : dataSizes) EXPECT_EQ(v, INT32_MAX);
    // The count includes the bytes before the resume position. 4294959104 is already past
    // 2147483647, so even the first progress shows the largest value and not a negative one.
    for (int v : rec_.progressBytes) EXPECT_EQ(v, INT32_MAX);
    if (toFile) {
      EXPECT_EQ(fs::file_size(Out()), kLength);
      TWinHTTPFileStream file(Out(), false);
      ASSERT_EQ(file.Seek(static_cast<int64_t>(kStart), platform::SeekOrigin::Beginning),
                static_cast<int64_t>(kStart));
      std::string got(tail.size(), '\0');
      ASSERT_EQ(file.Read(got.data(), static_cast<int64_t>(got.size())), static_cast<int64_t>(got.size()));
      EXPECT_TRUE(SameBytes(got, tail));
    } else {
      // Into memory only the 16384 bytes of the range are held, although the figures are those of
      // the whole object.
      EXPECT_TRUE(SameBytes(rec_.doneBody, tail));
    }
  }
  // Removes the file of more than 4 GiB in apparent size as soon as it has been compared.
  fs::remove(Out());
}

TEST_F(Network, RedirectsAreFollowedWithoutOnRedirected) {
  ScriptedHttpServer server([](const HttpRequestRecord& r) {
    return r.target == "/old" ? HttpReply::Redirect(302, "/new") : HttpReply::Text(200, "moved here");
  });
  int redirected = 0;
  http_->OnRedirected = [&](platform::TObject*, const std::string&) { ++redirected; };
  http_->SetURL(server.Url("/old"));
  Run();
  EXPECT_EQ(rec_.doneBody, "moved here");
  EXPECT_EQ(redirected, 0) << "the request is opened without a context";

  // This list replaces the options set before, so keep-connection is named again next to the one
  // that is new.
  http_->SetInternetOptions(winhttp::TInternetOptions{winhttp::ioKeepConnection, winhttp::ioNoAutoRedirect});
  rec_ = Recorded();
  Run();
  // With redirects off the 302 is the final answer, and any status of that kind ends as an HTTP
  // error.
  EXPECT_EQ(rec_.events, (Ev{"HTTPError", "AnyError"}));
  EXPECT_EQ(rec_.httpErrorCode, 302);
}

TEST_F(Network, ProxyCredentialsThroughTinyproxy) {
  testsupport::TinyProxy proxy("pu", "ppw");
  ASSERT_TRUE(proxy.Ok()) << proxy.Log();
  // Two replies for three transfers: the last one is turned away by the proxy and never reaches
  // this server.
  ScriptedHttpServer server({HttpReply::Text(200, "via proxy"), HttpReply::Text(200, "via proxy")});
  http_->Proxy()->AccessType = winhttp::atUseProxy;
  http_->Proxy()->ProxyServer = "127.0.0.1";
  http_->Proxy()->ProxyPort = proxy.Port();
  http_->Proxy()->ProxyBypass = "";
  http_->SetURL(server.Url("/p"));
  int asked = 0;
  // The handler answers through its reference parameters and not through the component's
  // properties, unlike the password request of a server. Only the first question is answered, so
  // wrong handling of the credentials would show as a second one.
  http_->OnProxyAuthenticationRequest = [&](platform::TObject*, std::string& user, std::string& password,
                                            bool& again) {
    ++asked;
    EXPECT_FALSE(again);
    if (asked == 1) {
      user = "pu";
      password = "ppw";
      again = true;
    }
  };
  Run();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(rec_.doneBody, "via proxy");
  // What the handler supplied is kept in the proxy settings. The next transfer depends on that, as
  // its handler is removed.
  EXPECT_EQ(http_->Proxy()->ProxyUsername, "pu");

  // Credentials known up front go with the session; without any, 407.
  rec_ = Recorded();
  http_->OnProxyAuthenticationRequest = {};
  Run();
  EXPECT_EQ(rec_.doneBody, "via proxy");
  // With the kept credentials gone and no handler to ask, the proxy's own 407 is the final answer
  // and is reported as an HTTP error code.
  http_->Proxy()->ProxyUsername = "";
  http_->Proxy()->ProxyPassword = "";
  rec_ = Recorded();
  Run();
  EXPECT_EQ(rec_.httpErrorCode, 407);
}
