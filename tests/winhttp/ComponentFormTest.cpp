// The component's settings: defaults, stored rules, settings objects and the
// "LInfo" record, and the progress figures.
#include <gtest/gtest.h>

#include "tests/winhttp/ComponentFixture.h"
#include "winhttp/Progress.h"

namespace {

// The returned text is what the form tests compare. The fixed object name and class name keep the
// first line the same for each component, so two texts differ only where stored properties do.
std::string FormOf(TWinHTTP& c) {
  platform::FormWriter w("WinHTTP1", "TWinHTTP");
  c.WriteToForm(w);
  return w.Text();
}

// Returns the property's line without its indent, or an empty string when the form has no such
// line, which the tests read as "not stored". The two spaces in front and " = " behind make the
// match exact: a nested property is found only by its full dotted name, such as
// "Proxy.ProxyBypass", and not by "ProxyBypass".
std::string Line(const std::string& form, const std::string& name) {
  const size_t p = form.find("  " + name + " = ");
  if (p == std::string::npos) return {};
  return form.substr(p + 2, form.find('\n', p) - p - 2);
}

}  // namespace

// These values do double duty: a property that equals its default gets no line in the form, and a
// form without that line leaves the constructor's value in place. Changing a default therefore
// changes what an already saved form loads as.
TEST(ComponentSettings, NewComponentHoldsTheDefaults) {
  TWinHTTP c(nullptr);
  EXPECT_EQ(c.AcceptTypes(), "text/html, */*");
  EXPECT_FALSE(c.Agent().empty());
  EXPECT_EQ(c.CacheOptions(),
            (winhttp::TCacheOptions{winhttp::coReloadIfNoExpireInformation, winhttp::coReloadUpdatedObjects,
                                    winhttp::coCreateTempFilesIfCantCache}));
  // 0x26 is 2 + 4 + 32, so members 1, 2 and 5 are set. Checking the bits as well as the names pins
  // the order of the enumeration, which comparing sets by name would not notice.
  EXPECT_EQ(c.CacheOptions().ToBits(), 0x26);  // member n is bit n
  EXPECT_EQ(c.InternetOptions().ToBits(), 0x20);
  EXPECT_EQ(c.Proxy()->AccessType, winhttp::atPreconfig);
  EXPECT_EQ(c.Proxy()->ProxyPort, 8080);
  EXPECT_EQ(c.Proxy()->ProxyBypass, "127.0.0.1;");
  EXPECT_EQ(c.OutputFileAttributes()->Complete(), winhttp::TWinHTTPFileAttributes{winhttp::atrArchive});
  // Bits 0 and 4, the archive and temporary members that SettingsObjectsAssign checks by name.
  EXPECT_EQ(c.OutputFileAttributes()->Incomplete().ToBits(), 0x11);
  EXPECT_EQ(c.TransferBufferSize(), 4096);
  EXPECT_EQ(c.ThreadPriority(), winthread::tpNormal);
  EXPECT_FALSE(c.WaitThread());
  EXPECT_EQ(c.WaitTimeout(), 0);
  EXPECT_EQ(c.RequestMethod(), winhttp::rmAutoDetect);
  EXPECT_EQ(c.MaxMemoryBody(), 0) << "0: the machine's own bound";
  EXPECT_GT(TWinHTTP::DefaultMaxMemoryBody(), int64_t{64} << 20) << "a real installer fits into memory";
  EXPECT_EQ(c.RetryCount(), 0) << "one attempt, as ever";
  EXPECT_EQ(c.RetryMaxDelay(), 30000);
  EXPECT_TRUE(c.Username().empty() && c.Password().empty());
  // Only the product text differs from a default that is not written.
  EXPECT_EQ(FormOf(c), "object WinHTTP1: TWinHTTP\n  Agent = '" + c.Agent() + "'\nend\n");
}

// Each setting is moved off its default, written out, checked line by line and read into a second
// component. Values that have no line must come back as the constructor's, not as what the first
// component held.
TEST(ComponentSettings, StoredRulesAndRoundTrip) {
  TWinHTTP c(nullptr);
  c.SetAcceptTypes("");
  c.SetAddHeaders({"X-One: 1", "X-Two: 2"});
  c.SetCacheOptions(winhttp::TCacheOptions{winhttp::coAlwaysReload, winhttp::coReloadIfNoExpireInformation,
                                           winhttp::coReloadUpdatedObjects,
                                           winhttp::coCreateTempFilesIfCantCache});
  c.Proxy()->ProxyServer = "proxy.local";  // not stored while the access type is not atUseProxy
  c.Proxy()->ProxyBypass = "";
  c.Proxy()->ProxyUsername = "pu";
  c.Range()->StartRange = 100;
  c.Timeouts()->ReceiveTimeout = 5000;
  c.OutputFileAttributes()->SetComplete({winhttp::atrArchive, winhttp::atrReadOnly});
  c.SetThreadPriority(winthread::tpLower);
  c.SetTransferBufferSize(65536);
  c.SetWaitTimeout(3000);
  // 6 GiB does not fit into 32 bits, so a narrowing anywhere on the way through the form would
  // show in the number read back.
  c.SetMaxMemoryBody(int64_t{6} << 30);
  c.SetRetryCount(4);
  c.SetRetryMaxDelay(10000);
  c.SetUsername("u");
  c.OnDone = winhttp::TWinHTTPDoneEvent(
      [](platform::TObject*, const std::string&, int, platform::TStream*) {}, "WinHTTP1Done");
  c.OnAnyError = platform::TNotifyEvent([](platform::TObject*) {}, "WinHTTP1AnyError");
  const std::string form = FormOf(c);
  // An empty AcceptTypes differs from its default and is written as ''. The empty ProxyBypass
  // further down gets no line at all, so of the two only AcceptTypes is still empty after the
  // round trip.
  EXPECT_EQ(Line(form, "AcceptTypes"), "AcceptTypes = ''");
  EXPECT_EQ(Line(form, "CacheOptions"),
            "CacheOptions = [coAlwaysReload, coReloadIfNoExpireInformation, coReloadUpdatedObjects, "
            "coCreateTempFilesIfCantCache]");
  EXPECT_EQ(Line(form, "Proxy.ProxyServer"), "");
  EXPECT_EQ(Line(form, "Proxy.ProxyBypass"), "");
  EXPECT_EQ(Line(form, "Proxy.ProxyUsername"), "Proxy.ProxyUsername = 'pu'");
  EXPECT_EQ(Line(form, "Range.StartRange"), "Range.StartRange = 100");
  EXPECT_EQ(Line(form, "Range.EndRange"), "");
  EXPECT_EQ(Line(form, "OutputFileAttributes.Complete"),
            "OutputFileAttributes.Complete = [atrArchive, atrReadOnly]");
  EXPECT_EQ(Line(form, "OutputFileAttributes.Incomplete"), "");
  EXPECT_EQ(Line(form, "ThreadPriority"), "ThreadPriority = tpLower");
  EXPECT_EQ(Line(form, "MaxMemoryBody"), "MaxMemoryBody = 6442450944");
  EXPECT_EQ(Line(form, "RetryCount"), "RetryCount = 4");
  EXPECT_EQ(Line(form, "RetryMaxDelay"), "RetryMaxDelay = 10000");
  EXPECT_EQ(Line(form, "OnDone"), "OnDone = WinHTTP1Done");
  EXPECT_EQ(Line(form, "Username"), "") << "the user name lives in LInfo only";
  // The first byte counts the two behind it: the user name's length and its single letter, both
  // scrambled as LoginRecord checks. With no password set, nothing follows them.
  EXPECT_EQ(Line(form, "LInfo"), "LInfo = {02592D}");

  platform::FormReader r;
  std::string error;
  ASSERT_TRUE(r.Parse(form, error)) << error;
  TWinHTTP d(nullptr);
  std::vector<std::string> bound;
  // The form holds only handler names, so the callback has to bind each one, and its true result
  // accepts the name. This one just notes the pairs and binds nothing.
  ASSERT_TRUE(d.ReadFromForm(
      r,
      [&](TCustomWinHTTP&, const std::string& event, const std::string& handler) {
        bound.push_back(event + "=" + handler);
        return true;
      },
      error))
      << error;
  EXPECT_EQ(bound, (std::vector<std::string>{"OnDone=WinHTTP1Done", "OnAnyError=WinHTTP1AnyError"}));
  EXPECT_EQ(d.AcceptTypes(), "");
  EXPECT_EQ(d.AddHeaders(), (std::vector<std::string>{"X-One: 1", "X-Two: 2"}));
  EXPECT_EQ(d.Proxy()->ProxyBypass, "127.0.0.1;") << "not stored, so the constructor's value";
  EXPECT_EQ(d.Range()->StartRange, 100u);
  EXPECT_EQ(d.Timeouts()->ReceiveTimeout, 5000u);
  EXPECT_EQ(d.ThreadPriority(), winthread::tpLower);
  EXPECT_EQ(d.TransferBufferSize(), 65536);
  EXPECT_EQ(d.WaitTimeout(), 3000);
  EXPECT_EQ(d.MaxMemoryBody(), int64_t{6} << 30);
  EXPECT_EQ(d.RetryCount(), 4);
  EXPECT_EQ(d.RetryMaxDelay(), 10000);
  EXPECT_EQ(d.Username(), "u");
  // No handler was bound in the second component, so its form lacks the event lines. Cutting the
  // first form from OnDone up to LInfo takes out both event lines, and everything else must match
  // to the character.
  EXPECT_EQ(FormOf(d), form.substr(0, form.find("  OnDone")) + form.substr(form.find("  LInfo")));
}

TEST(ComponentSettings, FormErrorsNameTheLine) {
  struct Case {
    const char* body;
    const char* error;
  };
  // Each body is well-formed text, so Parse accepts it and the refusal has to come from
  // ReadFromForm, which knows the properties and their value ranges.
  for (const Case& c :
       {Case{"  RequestMethod = rmPUT\n", "line 2: RequestMethod: \"rmPUT\" is not one of its values"},
        Case{"  CacheOptions = [coNope]\n", "line 2: CacheOptions: a set of its members is expected"},
        Case{"  Nonsense = 1\n", "line 2: Nonsense: unknown property"},
        Case{"  RetryCount = -1\n", "line 2: RetryCount: a number from 0 up is expected"},
        Case{"  OnDone = Missing\n", "line 2: OnDone: no handler \"Missing\" for this event"}}) {
    platform::FormReader r;
    std::string error;
    ASSERT_TRUE(r.Parse(std::string("object A: TWinHTTP\n") + c.body + "end\n", error));
    TWinHTTP d(nullptr);
    // An empty callback is passed, so there is nothing that could supply the handler "Missing".
    EXPECT_FALSE(d.ReadFromForm(r, {}, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(ComponentSettings, SettingsObjectsAssign) {
  winhttp::TWinHTTPProxy p, q;
  // Every field of q is moved off its default, so that after the copy the later reset to defaults
  // is visible in each of them.
  q.AccessType = winhttp::atUseProxy;
  q.ProxyPort = 3128;
  q.ProxyServer = "s";
  q.ProxyBypass = "";
  q.ProxyUsername = "u";
  q.ProxyPassword = "p";
  p.Assign(&q);
  EXPECT_EQ(p.ProxyPort, 3128);
  EXPECT_EQ(p.ProxyPassword, "p");
  p.Assign(nullptr);
  EXPECT_EQ(p.AccessType, winhttp::atPreconfig);
  EXPECT_EQ(p.ProxyBypass, "127.0.0.1;");
  EXPECT_TRUE(p.ProxyServer.empty() && p.ProxyUsername.empty() && p.ProxyPassword.empty());
  winhttp::TWinHTTPRange r;
  r.StartRange = 5;
  r.Assign(nullptr);
  EXPECT_EQ(r.StartRange, 0u);
  // A settings object of another class is refused with an exception.
  EXPECT_THROW(r.Assign(&q), platform::EConvertError);
  winhttp::TWinHTTPOutputFileAttributes a;
  a.SetIncomplete({});
  a.Assign(nullptr);
  EXPECT_EQ(a.Incomplete(), (winhttp::TWinHTTPFileAttributes{winhttp::atrArchive, winhttp::atrTemporary}));
}

TEST(ComponentSettings, OwnsTheSettingsObjectsItIsGivenAndReplacesANullOne) {
  TWinHTTP c(nullptr);
  auto t = std::make_unique<winhttp::TWinHTTPTimeouts>();
  t->ConnectTimeout = 7;
  // The plain pointer is taken before the move, which leaves t null. Comparing it afterwards shows
  // that the component keeps this very object and not a copy.
  const winhttp::TWinHTTPTimeouts* given = t.get();
  c.SetTimeouts(std::move(t));
  EXPECT_EQ(c.Timeouts(), given);
  EXPECT_EQ(c.Timeouts()->ConnectTimeout, 7u);
  c.SetAddHeaders({"A: 1"});
  c.SetWaitThread(true);
  EXPECT_TRUE(c.WaitThread());
  // A size of 0 is raised to 255, so a transfer does not run with an empty buffer.
  c.SetTransferBufferSize(0);
  EXPECT_EQ(c.TransferBufferSize(), 255);

  // The worker reads all four: a null one must not reach it.
  c.SetProxy(nullptr);
  c.SetRange(nullptr);
  c.SetTimeouts(nullptr);
  c.SetOutputFileAttributes(nullptr);
  ASSERT_NE(c.Proxy(), nullptr);
  ASSERT_NE(c.Range(), nullptr);
  ASSERT_NE(c.Timeouts(), nullptr);
  ASSERT_NE(c.OutputFileAttributes(), nullptr);
  EXPECT_EQ(c.Proxy()->ProxyBypass, "127.0.0.1;");
  // 0 and no longer 7: null brought a new object with default values, and the one given earlier is
  // gone.
  EXPECT_EQ(c.Timeouts()->ConnectTimeout, 0u);
  EXPECT_EQ(c.OutputFileAttributes()->Complete(), winhttp::TWinHTTPFileAttributes{winhttp::atrArchive});
  // A real transfer into an output file makes the worker run with the replaced objects.
  testsupport::TempDir dir;
  c.SetURL(testsupport::FileUrl(dir.Write("src.bin", "abc")));
  c.SetOutputFileName(dir.str() + "/OUT.BIN");
  bool done = false;
  c.OnDone = [&](platform::TObject*, const std::string&, int size, platform::TStream*) { done = size == 3; };
  // With true, Read comes back after OnDone has run, so the flag can be checked without pumping.
  EXPECT_TRUE(c.Read(true));
  EXPECT_TRUE(done);
  EXPECT_EQ(testsupport::ReadFile(dir.str() + "/OUT.BIN"), "abc");
}

TEST(LoginRecord, LayoutScrambleAndOddRecords) {
  TWinHTTP c(nullptr);
  c.SetUsername("a");
  platform::TMemoryStream s;
  c.WriteLoginInfo(s);
  ASSERT_EQ(s.Size(), 3);
  const auto* b = reinterpret_cast<const uint8_t*>(s.Memory());
  // The key depends on the record's own count byte, here 2, so each length of record has its own
  // key. The count itself is stored plain, since the reader needs it to work out the key.
  const uint8_t key = 2 ^ winhttp::TWinLoginComponent::kScramble;
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[1] ^ key, 1);
  EXPECT_EQ(b[2] ^ key, 'a');

  struct Case {
    std::string user, password;
  };
  // The last pair is the largest that fits: one byte for the name's length, 100 and 154 make 255,
  // the most a count byte can hold.
  for (const Case& k :
       {Case{"", "only-password"}, Case{"user", ""}, Case{std::string(60, 'u'), std::string(66, 'p')},
        Case{std::string(100, 'u'), std::string(154, 'p')}}) {
    TWinHTTP w(nullptr), r(nullptr);
    w.SetUsername(k.user);
    w.SetPassword(k.password);
    platform::TMemoryStream m;
    w.WriteLoginInfo(m);
    m.SetPosition(0);
    // An old name is set first, so that reading an empty one has to replace it.
    r.SetUsername("old");
    r.ReadLoginInfo(m);
    EXPECT_EQ(r.Username(), k.user);
    EXPECT_EQ(r.Password(), k.password);
  }
  TWinHTTP tooLong(nullptr);
  tooLong.SetUsername(std::string(200, 'u'));
  tooLong.SetPassword(std::string(55, 'p'));
  platform::TMemoryStream none;
  // 1 + 200 + 55 is 256, one more than the count byte can hold. The size is checked before
  // anything is written, so the stream stays empty.
  EXPECT_THROW(tooLong.WriteLoginInfo(none), platform::EWriteError);
  EXPECT_EQ(none.Size(), 0);

  // Reads a raw record into a component that already has a login, so that a damaged or empty
  // record which left the old values in place would show.
  auto read = [](std::vector<uint8_t> rec) {
    TWinHTTP r(nullptr);
    r.SetUsername("old");
    r.SetPassword("old");
    platform::TMemoryStream m;
    if (!rec.empty()) m.Write(rec.data(), static_cast<int64_t>(rec.size()));
    m.SetPosition(0);
    r.ReadLoginInfo(m);
    return std::make_pair(r.Username(), r.Password());
  };
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(read({0}), (P{"", ""}));
  EXPECT_EQ(read({}), (P{"", ""}));
  const uint8_t k3 = 3 ^ winhttp::TWinLoginComponent::kScramble;
  // The count promises three bytes, and the name's length claims 9 characters where only two
  // remain. The name becomes "xy" and nothing is left for a password.
  EXPECT_EQ(read({3, uint8_t(9 ^ k3), uint8_t('x' ^ k3), uint8_t('y' ^ k3)}), (P{"xy", ""}))
      << "a user-name length beyond the record is cut to the record";
  EXPECT_EQ(read({3, uint8_t(1 ^ k3)}), (P{"", ""})) << "a record cut short reads what is there";
}

TEST(Progress, Figures) {
  struct Case {
    // dataSize counts only the bytes from rangeStart on, so the percentage is (rangeStart +
    // bytesRead) of (rangeStart + dataSize). In the second case that is 1500 of 2000, or 75.
    uint64_t dataSize, bytesRead, rangeStart;
    uint32_t elapsedMs;
    uint8_t percent;
    uint32_t elapsed;
    int32_t left;
    float rate;
  };
  // The rate is in KiB per second, and below one full second the bytes count as if one second had
  // passed: 2048 bytes after 999 ms give 2.0. The time left is the elapsed time scaled to the
  // whole size, less the elapsed time: 10 s for 1 of 5 GiB gives 50 - 10 = 40. With a size of 0
  // this turns negative, as in -3. 300 % keeps 300 - 256 = 44.
  const Case cases[] = {
      {4096, 2048, 0, 2000, 50, 2, 2, 1.0f},
      {1000, 500, 1000, 0, 75, 0, 0, 500.0f / 1024},
      {1000, 125, 0, 0, 12, 0, 0, 125.0f / 1024},  // 12.5 rounds to the even 12
      {1000, 135, 0, 0, 14, 0, 0, 135.0f / 1024},  // 13.5 rounds to the even 14
      {0, 5000, 0, 3000, 0, 3, -3, 5000.0f / 1024 / 3},
      {0, 2048, 0, 999, 0, 0, 0, 2.0f},               // the first second
      {100, 300, 0, 1000, 44, 1, -1, 300.0f / 1024},  // 300 % has its low 8 bits
      // Past 4 GiB the figures are the object's, not a wrapped count's.
      {5ull << 30, 1ull << 30, 0, 10000, 20, 10, 40, 1024.0f * 1024 / 10},
      {4294967306ull - 4294966272ull, 1024, 4294966272ull, 1000, 100, 1, 0, 1.0f},
      {10ull << 30, 10, 0, 1000000, 0, 1000, INT32_MAX,
       10.0f / 1024 / 1000},  // the estimate held to its range
  };
  for (const Case& c : cases) {
    const uint32_t start = 0xFFFFFF00u;  // the tick counter wraps in between
    // The start is 256 ticks before the wrap, so 2000 ms later the counter reads 1744. Unsigned
    // subtraction still gives 2000, where a signed or wider difference would not.
    const auto f = winhttp::CalcProgress(c.dataSize, c.bytesRead, c.rangeStart, start + c.elapsedMs, start);
    EXPECT_EQ(f.PercentsDone, c.percent) << c.bytesRead;
    EXPECT_EQ(f.ElapsedTime, c.elapsed) << c.bytesRead;
    EXPECT_EQ(f.EstimatedTimeLeft, c.left) << c.bytesRead;
    EXPECT_FLOAT_EQ(f.TransferRate, c.rate) << c.bytesRead;
  }
}
