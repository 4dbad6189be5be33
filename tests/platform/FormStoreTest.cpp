/*
 * Writes a component's properties as form text and parses that text back, comparing names, kinds
 * and values. The parser is also fed broken forms, for which it must return false and name the
 * line. Binary properties go through a pair of callbacks, one that fills a stream and one that
 * empties it, joined to the writer or reader by a filer.
 */
#include <gtest/gtest.h>

#include "platform/FormStore.h"

using platform::FormReader;
using platform::FormValue;
using platform::FormWriter;

TEST(FormStore, EveryKindOfValueRoundTrips) {
  FormWriter w("WinHTTP1", "TWinHTTP");
  // Holds an apostrophe, which also delimits quoted text, along with a line break, a tab, a
  // control character and a byte above 127.
  const std::string odd = "it's a\r\nline\twith \x01 and \xE9";
  w.WriteString("URL", odd);
  w.WriteString("AcceptTypes", "");
  w.WriteInteger("WaitTimeout", -5);
  w.WriteBoolean("WaitThread", true);
  w.WriteSet("CacheOptions", {"coAlwaysReload", "coPragmaNoCache"});
  w.WriteSet("InternetOptions", {});
  w.BeginNested("Proxy");
  w.WriteIdent("AccessType", "atUseProxy");
  w.EndNested();
  w.WriteIdent("OnDone", "WinHTTP1Done");
  w.WriteBinary("LInfo", {0x02, 0xA5, 0x00, 0xFF});

  FormReader r;
  std::string error;
  ASSERT_TRUE(r.Parse(w.Text(), error)) << error << "\n" << w.Text();
  EXPECT_EQ(r.ObjectName(), "WinHTTP1");
  EXPECT_EQ(r.ClassName(), "TWinHTTP");
  // Nine with the nested property, which is stored under its dotted name "Proxy.AccessType"; the
  // Proxy block adds no entry of its own.
  ASSERT_EQ(r.Properties().size(), 9u);
  EXPECT_EQ(r.Find("URL")->value.text, odd);
  EXPECT_EQ(r.Find("AcceptTypes")->value.kind, FormValue::Kind::String);
  EXPECT_EQ(r.Find("AcceptTypes")->value.text, "");
  EXPECT_EQ(r.Find("WaitTimeout")->value.integer, -5);
  EXPECT_EQ(r.Find("WaitThread")->value.text, "True");
  EXPECT_EQ(r.Find("CacheOptions")->value.set,
            (std::vector<std::string>{"coAlwaysReload", "coPragmaNoCache"}));
  EXPECT_TRUE(r.Find("InternetOptions")->value.set.empty());
  EXPECT_EQ(r.Find("Proxy.AccessType")->value.text, "atUseProxy");
  EXPECT_EQ(r.Find("OnDone")->value.text, "WinHTTP1Done");
  EXPECT_EQ(r.Find("LInfo")->value.bytes, (std::vector<uint8_t>{0x02, 0xA5, 0x00, 0xFF}));
  EXPECT_EQ(r.Find("Missing"), nullptr);
}

TEST(FormStore, MalformedFormsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "line 0: the form is empty"},
      {"thing X: Y\nend\n", "line 1: expected \"object <name>: <class>\""},
      {"object A: B\n  URL = 'open\nend\n", "line 2: a quoted text is not closed"},
      {"object A: B\n\n  X = [a, 1b]\nend\n", "line 3: a set member is not a name"},
      {"object A: B\n  X = {0A1}\nend\n", "line 2: a block of bytes has an odd number of digits"},
      {"object A: B\n  X = #300\nend\n", "line 2: a character code after # is not a number from 0 to 255"},
      {"object A: B\n  X = 12ab\nend\n", "line 2: not a whole number"},
      {"object A: B\n  just words\nend\n", "line 2: expected \"<property> = <value>\""},
      {"object A: B\n  X = 1\n", "line 2: the closing end is missing"},
      {"object A: B\nend\nmore\n", "line 3: text after the closing end"},
  };
  for (const Case& c : cases) {
    FormReader r;
    std::string error;
    EXPECT_FALSE(r.Parse(c.text, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(FormStore, DefinedBinaryPropertyIsWrittenOnlyWithDataAndReadBack) {
  std::vector<uint8_t> seen;
  auto writeData = [](platform::TStream& s) { s.WriteBuffer("\x01\x02\x03", 3); };
  auto readData = [&](platform::TStream& s) {
    uint8_t b[8];
    // Asks for 8 bytes and gets the 3 that were stored; the returned count sets the size of
    // `seen`.
    int64_t n = s.Read(b, sizeof b);
    seen.assign(b, b + n);
  };
  FormWriter empty("A", "B");
  // The last argument says whether there is data; with false nothing is written, not even the
  // property's name.
  platform::FormWriterFiler(empty).DefineBinaryProperty("LInfo", readData, writeData, false);
  EXPECT_EQ(empty.Text(), "object A: B\nend\n");

  FormWriter w("A", "B");
  platform::FormWriterFiler(w).DefineBinaryProperty("LInfo", readData, writeData, true);
  FormReader r;
  std::string error;
  ASSERT_TRUE(r.Parse(w.Text(), error)) << error;
  // The flag is false here and the data still arrives: reading goes by what the form holds.
  platform::FormReaderFiler(r).DefineBinaryProperty("LInfo", readData, writeData, false);
  EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3}));
}
