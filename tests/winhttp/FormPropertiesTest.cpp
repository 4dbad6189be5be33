// Every stored property through the form and back: each set to a value
// other than its default gives its one line, and a component that reads the
// form writes it again unchanged. Values of the wrong kind are refused with
// their reason.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/winhttp/ComponentFixture.h"

namespace {

// Writes the component's properties under a fixed object name and class. Because both are the same
// on each call, two results differ only where the properties differ, which lets the round trip
// below compare whole texts.
std::string FormOf(TWinHTTP& c) {
  platform::FormWriter w("WinHTTP1", "TWinHTTP");
  c.WriteToForm(w);
  return w.Text();
}

// The form's lines besides the header, the Agent (which differs from its
// empty default) and the closing end.
std::vector<std::string> Lines(const std::string& form, const std::string& agentLine) {
  std::vector<std::string> lines;
  // Skips the header line. Without a newline in the text, npos + 1 wraps to 0, the loop then finds
  // no newline either, and the result is empty.
  size_t start = form.find('\n') + 1;
  for (size_t end; (end = form.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = form.substr(start, end - start);
    if (line != "end" && line != agentLine) lines.push_back(line);
  }
  return lines;
}

// One stored property: how to change it and what the form must then say. The name has to equal the
// entry at the same place in FormPropertyNames, since the two lists are compared element by
// element.
struct Case {
  std::string name;
  std::function<void(TWinHTTP&)> set;
  // In the order the form writes them, indent included. A property that brings others with it
  // lists those too.
  std::vector<std::string> lines;  // what the form holds besides the Agent
};

// Adding a stored property to the component means adding a case here at the same position. Each
// value must differ from the default, or the form would hold no line for it.
std::vector<Case> Cases() {
  using namespace winhttp;
  // Under atUseProxy the form holds the server and the bypass list together, even when one is
  // empty, so both cases that use this expect three lines. The port, user name and password need
  // no access type and are written alone.
  auto useProxy = [](TWinHTTP& c) { c.Proxy()->AccessType = atUseProxy; };
  return {
      {"AcceptTypes", [](TWinHTTP& c) { c.SetAcceptTypes("text/plain"); }, {"  AcceptTypes = 'text/plain'"}},
      {"AddHeaders",
       [](TWinHTTP& c) {
         // The list becomes one text with CR LF after each item, the last included. The empty
         // middle item therefore shows as #13#10#13#10, and each quote inside an item is doubled,
         // so X-'B' becomes 'X-''B'''.
         c.SetAddHeaders({"X-A: 1", "", "X-'B'"});
       },
       {"  AddHeaders = 'X-A: 1'#13#10#13#10'X-''B'''#13#10"}},
      {"Agent", [](TWinHTTP& c) { c.SetAgent("Other agent"); }, {"  Agent = 'Other agent'"}},
      {"Proxy.AccessType",
       [](TWinHTTP& c) { c.Proxy()->AccessType = atDirect; },
       {"  Proxy.AccessType = atDirect"}},
      {"Proxy.ProxyPort", [](TWinHTTP& c) { c.Proxy()->ProxyPort = -3128; }, {"  Proxy.ProxyPort = -3128"}},
      {"Proxy.ProxyServer",
       [useProxy](TWinHTTP& c) {
         useProxy(c);
         c.Proxy()->ProxyServer = "proxy.local";
       },
       {"  Proxy.AccessType = atUseProxy", "  Proxy.ProxyServer = 'proxy.local'",
        "  Proxy.ProxyBypass = '127.0.0.1;'"}},
      {"Proxy.ProxyBypass",
       [useProxy](TWinHTTP& c) {
         useProxy(c);
         c.Proxy()->ProxyBypass = "";
       },
       {"  Proxy.AccessType = atUseProxy", "  Proxy.ProxyServer = ''", "  Proxy.ProxyBypass = ''"}},
      {"Proxy.ProxyUsername",
       [](TWinHTTP& c) { c.Proxy()->ProxyUsername = "pu"; },
       {"  Proxy.ProxyUsername = 'pu'"}},
      {"Proxy.ProxyPassword",
       [](TWinHTTP& c) { c.Proxy()->ProxyPassword = "p#w"; },
       {"  Proxy.ProxyPassword = 'p#w'"}},
      {"URL", [](TWinHTTP& c) { c.SetURL("http://h/a\tb"); }, {"  URL = 'http://h/a'#9'b'"}},
      {"CacheOptions", [](TWinHTTP& c) { c.SetCacheOptions({}); }, {"  CacheOptions = []"}},
      {"InternetOptions",
       [](TWinHTTP& c) {
         // Given in the reverse of the expected order: the members' order in the form does not
         // depend on the order in which they are set.
         c.SetInternetOptions({ioNoCookies, ioIgnoreCertificateInvalid});
       },
       {"  InternetOptions = [ioIgnoreCertificateInvalid, ioNoCookies]"}},
      {"OutputFileName",
       [](TWinHTTP& c) { c.SetOutputFileName("out.bin"); },
       {"  OutputFileName = 'out.bin'"}},
      {"OutputFileAttributes.Complete",
       [](TWinHTTP& c) {
         c.OutputFileAttributes()->SetComplete({atrHidden, atrOffline});
       },
       {"  OutputFileAttributes.Complete = [atrHidden, atrOffline]"}},
      {"OutputFileAttributes.Incomplete",
       [](TWinHTTP& c) { c.OutputFileAttributes()->SetIncomplete({}); },
       {"  OutputFileAttributes.Incomplete = []"}},
      {"POSTData", [](TWinHTTP& c) { c.SetPOSTData("a=1&b=2"); }, {"  POSTData = 'a=1&b=2'"}},
      {"Range.StartRange",
       [](TWinHTTP& c) { c.Range()->StartRange = 4294967295u; },
       {"  Range.StartRange = 4294967295"}},
      {"Range.EndRange", [](TWinHTTP& c) { c.Range()->EndRange = 499; }, {"  Range.EndRange = 499"}},
      {"Referer", [](TWinHTTP& c) { c.SetReferer("http://r/"); }, {"  Referer = 'http://r/'"}},
      {"ShowGoOnlineMessage",
       [](TWinHTTP& c) { c.SetShowGoOnlineMessage(true); },
       {"  ShowGoOnlineMessage = True"}},
      {"RequestMethod", [](TWinHTTP& c) { c.SetRequestMethod(rmPOST); }, {"  RequestMethod = rmPOST"}},
      {"Timeouts.ConnectTimeout",
       [](TWinHTTP& c) { c.Timeouts()->ConnectTimeout = 1; },
       {"  Timeouts.ConnectTimeout = 1"}},
      {"Timeouts.ReceiveTimeout",
       [](TWinHTTP& c) { c.Timeouts()->ReceiveTimeout = 2; },
       {"  Timeouts.ReceiveTimeout = 2"}},
      {"Timeouts.SendTimeout",
       [](TWinHTTP& c) { c.Timeouts()->SendTimeout = 3; },
       {"  Timeouts.SendTimeout = 3"}},
      {"ThreadPriority",
       [](TWinHTTP& c) { c.SetThreadPriority(winthread::tpIdle); },
       {"  ThreadPriority = tpIdle"}},
      {"TransferBufferSize",
       [](TWinHTTP& c) { c.SetTransferBufferSize(255); },
       {"  TransferBufferSize = 255"}},
      {"WaitThread", [](TWinHTTP& c) { c.SetWaitThread(true); }, {"  WaitThread = True"}},
      {"WaitTimeout", [](TWinHTTP& c) { c.SetWaitTimeout(-1); }, {"  WaitTimeout = -1"}},
      {"WorkOffline", [](TWinHTTP& c) { c.SetWorkOffline(true); }, {"  WorkOffline = True"}},
      {"MaxMemoryBody",
       [](TWinHTTP& c) { c.SetMaxMemoryBody(INT64_MAX); },
       {"  MaxMemoryBody = 9223372036854775807"}},
      {"RetryCount", [](TWinHTTP& c) { c.SetRetryCount(4); }, {"  RetryCount = 4"}},
      {"RetryMaxDelay",
       [](TWinHTTP& c) { c.SetRetryMaxDelay(2147483647); },
       {"  RetryMaxDelay = 2147483647"}},
  };
}

// Runs each case in two steps: component a is changed and written, then component b reads that
// text and must write the same text again. The first step checks the wording of the line, the
// second that no value is lost or altered on the way back.
TEST(FormProperties, EveryPropertyWritesItsLineAndReadsBack) {
  const std::vector<Case> cases = Cases();
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.name);
  // Compares names and order at once, so a missing, extra or misplaced case stops the test before
  // any property is tried.
  ASSERT_EQ(names, TWinHTTP::FormPropertyNames()) << "a case for every stored property, in the form's order";

  for (const Case& c : cases) {
    // A new component for each case, so that a value set by one case cannot add a line to the
    // next.
    TWinHTTP a(nullptr);
    // Has to be taken before set runs. Taken afterwards, it would match the changed Agent line,
    // and Lines would drop the one line the Agent case expects. The text is quoted without
    // escapes, which holds as long as the default agent has no quote or control character.
    const std::string agentLine = "  Agent = '" + a.Agent() + "'";
    c.set(a);
    const std::string form = FormOf(a);
    EXPECT_EQ(Lines(form, agentLine), c.lines) << c.name;

    platform::FormReader r;
    std::string error;
    ASSERT_TRUE(r.Parse(form, error)) << c.name << ": " << error;
    TWinHTTP b(nullptr);
    ASSERT_TRUE(b.ReadFromForm(r, {}, error)) << c.name << ": " << error;
    // Compares the whole text, so the Agent line that Lines leaves out is covered as well.
    EXPECT_EQ(FormOf(b), form) << c.name;
  }
}

// Each line here is well formed, so Parse accepts it and the refusal has to come from
// ReadFromForm, which knows the type of each property. The last check is the opposite: there Parse
// itself refuses.
TEST(FormProperties, ValuesOfTheWrongKindAreRefused) {
  struct Refusal {
    const char* line;
    const char* error;
  };
  // The numbers sit just outside their limits: 2147483648 is one past a signed 32-bit number,
  // 4294967296 one past an unsigned one. A quoted 'tpIdle' is refused although the bare name is a
  // valid value, a set refuses members of another set, and Proxy alone is unknown because only its
  // dotted parts are properties.
  const Refusal refusals[] = {
      {"AcceptTypes = 5", "AcceptTypes: a quoted text is expected"},
      {"AddHeaders = [a]", "AddHeaders: a quoted text is expected"},
      {"Proxy.ProxyPort = 2147483648", "Proxy.ProxyPort: a 32-bit number is expected"},
      {"Range.StartRange = -1", "Range.StartRange: a number from 0 to 4294967295 is expected"},
      {"Timeouts.SendTimeout = 4294967296",
       "Timeouts.SendTimeout: a number from 0 to 4294967295 is expected"},
      {"TransferBufferSize = 'big'", "TransferBufferSize: a 32-bit number is expected"},
      {"WaitThread = Yes", "WaitThread: True or False is expected"},
      {"WorkOffline = 1", "WorkOffline: True or False is expected"},
      {"ThreadPriority = 'tpIdle'", "ThreadPriority: \"tpIdle\" is not one of its values"},
      {"Proxy.AccessType = atNone", "Proxy.AccessType: \"atNone\" is not one of its values"},
      {"OutputFileAttributes.Complete = atrArchive",
       "OutputFileAttributes.Complete: a set of its members is expected"},
      {"InternetOptions = [coAlwaysReload]", "InternetOptions: a set of its members is expected"},
      {"MaxMemoryBody = -1", "MaxMemoryBody: a number from 0 up is expected"},
      {"RetryCount = -1", "RetryCount: a number from 0 up is expected"},
      {"RetryMaxDelay = 2147483648", "RetryMaxDelay: a number from 0 up is expected"},
      {"OnDone = 'x'", "OnDone: a handler name is expected"},
      {"LInfo = 'x'", "LInfo: a block of bytes is expected"},
      {"Proxy = 1", "Proxy: unknown property"},
  };
  for (const Refusal& c : refusals) {
    platform::FormReader r;
    std::string error;
    ASSERT_TRUE(r.Parse(std::string("object A: TWinHTTP\n  ") + c.line + "\nend\n", error)) << c.line;
    // A new component for each refusal, so nothing an earlier line left behind can affect the
    // outcome.
    TWinHTTP d(nullptr);
    EXPECT_FALSE(d.ReadFromForm(r, {}, error)) << c.line;
    EXPECT_EQ(error, std::string("line 2: ") + c.error);
  }
  // A set that ends in a comma misses a member: the form itself is refused
  // (it was read as the set without it).
  platform::FormReader r;
  std::string error;
  // No component is involved: the comma with nothing after it is an error of syntax, reported by
  // the parser with its line.
  EXPECT_FALSE(r.Parse("object A: TWinHTTP\n  CacheOptions = [coAlwaysReload,]\nend\n", error));
  EXPECT_EQ(error, "line 2: a set member is not a name");
}

}  // namespace
