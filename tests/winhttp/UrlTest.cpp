#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/ErrorCodes.h"
#include "platform/LastError.h"
#include "winhttp/WinHTTP.h"

// The shapes callers rely on, unqualified after the one include.
static_assert(
    std::is_same_v<decltype(&SplitURL), bool (*)(const std::string&, std::string&, std::string&, std::string&,
                                                 std::string&, std::string&, std::string&, uint16_t&)>);
static_assert(std::is_same_v<decltype(&EscapeURL), std::string (*)(const std::string&)>);

namespace {

struct Pieces {
  std::string scheme, host, path, user, password, extra;
  uint16_t port = 0;
  bool operator==(const Pieces&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Pieces& p) {
  return os << "{scheme '" << p.scheme << "' host '" << p.host << "' path '" << p.path << "' user '" << p.user
            << "' password '" << p.password << "' extra '" << p.extra << "' port " << p.port << "}";
}

// Outputs filled with values no split produces, to see that a failure keeps them.
const Pieces kUntouched{"s?", "h?", "p?", "u?", "w?", "x?", 4321};

bool Split(const std::string& url, Pieces& p) {
  return SplitURL(url, p.scheme, p.host, p.path, p.user, p.password, p.extra, p.port);
}

struct SplitCase {
  const char* what;
  std::string url;
  bool ok;
  Pieces expected;  // when ok
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.what << ": " << c.url;
}

class SplitURLTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitURLTable, SplitsOrKeepsOutputs) {
  const SplitCase& c = GetParam();
  Pieces got = kUntouched;
  ASSERT_EQ(Split(c.url, got), c.ok) << c.url;
  EXPECT_EQ(got, c.ok ? c.expected : kUntouched) << c.url;
  if (!c.ok) {
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidArgument) << c.url;
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Addresses, SplitURLTable, ::testing::Values(
    SplitCase{"full", "http://server:8080/dir/file.exe?v=2", true,
              {"http", "server", "/dir/file.exe", "", "", "?v=2", 8080}},
    SplitCase{"no scheme is http", "server/downloads/zelkwin7.exe", true,
              {"http", "server", "/downloads/zelkwin7.exe", "", "", "", 80}},
    SplitCase{"host only", "server", true, {"http", "server", "", "", "", "", 80}},
    // "://" in the query alone: no "http://" is added, so the parser sees no usable scheme...
    SplitCase{"scheme test in query", "server/x?u=http://a", false, {}},
    // ...or takes what stands before the first ":" for one.
    SplitCase{"host:port taken for scheme", "localhost:8080/x?u=http://a", true,
              {"localhost", "", "8080/x", "", "", "?u=http://a", 0}},
    SplitCase{"escapes decoded", "http://server/%41b%20c.exe?q=%41%2b", true,
              {"http", "server", "/Ab c.exe", "", "", "?q=A+", 80}},
    SplitCase{"incomplete escapes kept", "http://server/p%zzq%4", true,
              {"http", "server", "/p%zzq%4", "", "", "", 80}},
    SplitCase{"file", "file:///tmp/a%20b.exe", true, {"file", "", "/tmp/a b.exe", "", "", "", 0}},
    SplitCase{"file drive as authority", "file://C:/x/a.exe", true, {"file", "", "/C:/x/a.exe", "", "", "", 0}},
    SplitCase{"file drive with bar", "file://c|/x", true, {"file", "", "/c:/x", "", "", "", 0}},
    SplitCase{"file drive alone", "file://C:", true, {"file", "", "/C:", "", "", "", 0}},
    SplitCase{"file other host", "file://otherhost/abs/path", true, {"file", "otherhost", "/abs/path", "", "", "", 0}},
    SplitCase{"file host with port", "file://ab:1/x", true, {"file", "ab", "/x", "", "", "", 1}},
    SplitCase{"https default", "https://server/a", true, {"https", "server", "/a", "", "", "", 443}},
    SplitCase{"ftp default", "ftp://server/a", true, {"ftp", "server", "/a", "", "", "", 21}},
    SplitCase{"scheme lower-cased", "HTTPS://Server/A", true, {"https", "Server", "/A", "", "", "", 443}},
    SplitCase{"other scheme", "svn+ssh.x-1://host/r", true, {"svn+ssh.x-1", "host", "/r", "", "", "", 0}},
    SplitCase{"scheme starts with digit", "1http://host/", false, {}},
    SplitCase{"empty scheme", "://host/", false, {}},
    SplitCase{"blank before scheme", " http://host/", false, {}},
    SplitCase{"ipv6", "http://[::1]:8080/x", true, {"http", "[::1]", "/x", "", "", "", 8080}},
    SplitCase{"ipv6 no port", "http://[2001:db8::7]/", true, {"http", "[2001:db8::7]", "/", "", "", "", 80}},
    SplitCase{"ipv6 unclosed", "http://[::1/x", false, {}},
    SplitCase{"ipv6 junk after bracket", "http://[::1]x/", false, {}},
    SplitCase{"user and password escaped", "http://us%40er:p%3Ass@host/", true,
              {"http", "host", "/", "us@er", "p:ss", "", 80}},
    SplitCase{"user only", "http://user@host/", true, {"http", "host", "/", "user", "", "", 80}},
    SplitCase{"empty password", "http://user:@host/", true, {"http", "host", "/", "user", "", "", 80}},
    SplitCase{"at in user name", "http://a@b:c:d@host:81/", true, {"http", "host", "/", "a@b", "c:d", "", 81}},
    SplitCase{"at in path only", "http://host/a@b", true, {"http", "host", "/a@b", "", "", "", 80}},
    SplitCase{"empty port", "http://host:/x", true, {"http", "host", "/x", "", "", "", 80}},
    SplitCase{"leading zeros", "http://host:0080/x", true, {"http", "host", "/x", "", "", "", 80}},
    SplitCase{"highest port", "http://host:65535/", true, {"http", "host", "/", "", "", "", 65535}},
    SplitCase{"port above 65535", "http://host:65536/", false, {}},
    SplitCase{"huge port", "http://host:184467440737095516170/", false, {}},
    SplitCase{"port 0", "http://host:0/", false, {}},
    SplitCase{"port not a number", "http://host:8o/", false, {}},
    SplitCase{"two ports", "http://host:80:81/", false, {}},
    SplitCase{"spaces", "http://server/a b.exe?q=x y", true, {"http", "server", "/a b.exe", "", "", "?q=x y", 80}},
    SplitCase{"fragment", "http://host#top", true, {"http", "host", "", "", "", "#top", 80}},
    SplitCase{"query then fragment", "http://host/p?q#f", true, {"http", "host", "/p", "", "", "?q#f", 80}},
    SplitCase{"decoded zero byte", "http://host/a%00b", false, {}},
    SplitCase{"raw zero byte", std::string("http://host/a\0b", 15), false, {}}));
// clang-format on

// One piece at its limit splits; one character more fails. Escapes count decoded.
struct LimitCase {
  const char* piece;
  std::size_t limit;
  std::string (*make)(std::size_t length);
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.piece;
}

class SplitURLLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SplitURLLimits, AcceptsLimitRefusesOneMore) {
  const LimitCase& c = GetParam();
  Pieces got;
  EXPECT_TRUE(Split(c.make(c.limit), got)) << c.piece;
  got = kUntouched;
  EXPECT_FALSE(Split(c.make(c.limit + 1), got)) << c.piece;
  EXPECT_EQ(got, kUntouched);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorNameTooLong);
}

std::string Repeat(std::size_t n, const std::string& s = "a") {
  std::string r;
  for (std::size_t i = 0; i < n; ++i) r += s;
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, SplitURLLimits,
    ::testing::Values(
        LimitCase{"scheme", 32, [](std::size_t n) { return Repeat(n) + "://host/"; }},
        LimitCase{"host", 256, [](std::size_t n) { return "http://" + Repeat(n) + "/"; }},
        LimitCase{"escaped host", 256, [](std::size_t n) { return "http://" + Repeat(n, "%41") + "/"; }},
        LimitCase{"user", 128, [](std::size_t n) { return "http://" + Repeat(n) + "@host/"; }},
        LimitCase{"password", 128, [](std::size_t n) { return "http://u:" + Repeat(n) + "@host/"; }},
        LimitCase{"path", 2048, [](std::size_t n) { return "http://host/" + Repeat(n - 1); }},
        LimitCase{"extra", 2048, [](std::size_t n) { return "http://host/?" + Repeat(n - 1); }}),
    [](const auto& param_info) {
      std::string name = param_info.param.piece;
      for (char& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name;
    });

TEST(SplitURL, SchemelessAddressWithLongHostStillFailsOnLimit) {
  Pieces got = kUntouched;
  EXPECT_FALSE(Split(Repeat(257) + "/x", got));
  EXPECT_EQ(got, kUntouched);
}

TEST(EscapeURL, Examples) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" ", "%20"},
      {"+", "%2B"},
      {"%", "%25"},
      {"\xE9", "%E9"},
      {"\t", "%09"},
      {std::string(1, '\0'), "%00"},
      {"%41", "%2541"},
      {"?&=/~\x7F:;@\"'[]{}", "?&=/~\x7F:;@\"'[]{}"},
      {"?q=a b#c*d<e>", "?q=a%20b%23c%2Ad%3Ce%3E"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(EscapeURL(in), out) << in;
}

// Every byte against the list of bytes that may not stand in a request line.
TEST(EscapeURL, EachByteEscapedExactlyWhenListed) {
  const std::string listed = " #%*+<>";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool escaped = b < 0x20 || b >= 0x80 || listed.find(c) != std::string::npos;
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string expected = escaped ? std::string{'%', kHex[b >> 4], kHex[b & 15]} : std::string(1, c);
    EXPECT_EQ(EscapeURL(std::string(1, c)), expected) << "byte " << b;
  }
}

}  // namespace
