// The record of a kept part and the decision of the next download: resume
// from where the part ends, or start from 0.
#include <gtest/gtest.h>

#include <vector>

#include "app/PartialDownload.h"

namespace {

// A fixed clock in seconds. Records are dated relative to it and it is passed in as the current
// time, so the age cases give the same result whenever the test runs.
constexpr int64_t kNow = 1766040000;
const std::string kAddress = "downloads.example.com/downloads/zelkwin7.exe";

// The defaults describe a record that can be resumed, saved a minute before kNow, so a test
// overrides just the field it is about.
std::string Record(const std::string& address = kAddress, const std::string& validator = "\"build-7\"",
                   uint64_t length = 100000, int64_t saved = kNow - 60) {
  return app::FormatPartRecord({address, validator, length, saved});
}

}  // namespace

TEST(PartRecord, ReadsBackWhatItWrites) {
  const app::PartRecord r{kAddress, "Tue, 15 Dec 2026 10:00:00 GMT", 2097152, kNow};
  EXPECT_EQ(app::ParsePartRecord(app::FormatPartRecord(r)), r);
}

TEST(PartRecord, AnyOtherTextIsUnreadable) {
  const std::string good = Record();
  // The good text must parse first: some of the bad texts below are built from it, and their
  // refusal proves something only if the added or missing bytes cause it.
  ASSERT_TRUE(app::ParsePartRecord(good));
  for (const std::string& text : std::vector<std::string>{
           std::string(), std::string("\x7F\x45LF binary"),
           "Address=" + kAddress + "\r\nValidator=\"a\"\r\nLength=5\r\nSaved=1\r\n",  // no section
           "[Part]\r\nAddress=" + kAddress + "\r\nValidator=\"a\"\r\nLength=5\r\n",   // no Saved
           good + "Length=6\r\n",                                                     // twice
           good + "Extra=1\r\n",
           "[Part]\r\nAddress=" + kAddress + "\r\nValidator=\"a\"\r\nLength=-5\r\nSaved=1\r\n",
           "[Part]\r\nAddress=" + kAddress + "\r\nValidator=\"a\"\r\nLength=0\r\nSaved=1\r\n",
           "[Part]\r\nAddress=" + kAddress + "\r\nValidator=\r\nLength=5\r\nSaved=1\r\n",
           "[Part]\r\nAddress=" + kAddress + "\r\nValidator=\"a\"\x01\r\nLength=5\r\nSaved=1\r\n",
           good.substr(0, good.size() / 2),  // cut short by a kill
       }) {
    EXPECT_FALSE(app::ParsePartRecord(text)) << text;
  }
}

TEST(PartRecord, OfAnAnswerNeedsAValidatorAndALength) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n";
  struct Case {
    std::string headers;
    uint64_t length;
    std::optional<std::string> validator;
  };
  // A strong ETag wins over Last-Modified, and its header name is matched in any case. A weak one
  // (W/) is passed over for the date, since If-Range needs a strong validator.
  const Case cases[] = {
      {"ETag: \"build-7\"\r\n", 9, "\"build-7\""},
      {"etag: \"build-7\"\r\nLast-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n", 9, "\"build-7\""},
      {"ETag: W/\"weak\"\r\nLast-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n", 9,
       "Tue, 15 Dec 2026 10:00:00 GMT"},
      {"ETag: W/\"weak\"\r\n", 9, std::nullopt},
      {"", 9, std::nullopt},
      {"ETag: \"build-7\"\r\n", 0, std::nullopt},  // no length announced
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    const auto r = app::RecordOfAnswer(kAddress, head + c.headers + "\r\n", c.length, kNow);
    // Ends the test on a mismatch, because the comparison below dereferences c.validator whenever
    // a record came back.
    ASSERT_EQ(r.has_value(), c.validator.has_value());
    if (r) {
      EXPECT_EQ(*r, (app::PartRecord{kAddress, *c.validator, c.length, kNow}));
    }
  }
}

TEST(PartRecord, ThePlanOfTheNextDownload) {
  constexpr uint64_t kBlock = 4096;
  struct Case {
    std::string name;
    std::optional<std::string> record;
    std::optional<uint64_t> part;
    uint64_t from;  // 0: from the start, no If-Range
  };
  // A resume steps back one block from the end of the part: 40000 - 4096 asks from 35904, and even
  // a whole part of 100000 asks from 95904. A part of exactly 4096 would leave 0, which is a plain
  // start. In the last case the start would be 2^32 + 1, past 32 bits, so the plan is 0 although
  // the length of 2^33 would allow it.
  const Case cases[] = {
      {"a part and its record", Record(), 40000, 40000 - kBlock},
      {"a whole part", Record(), 100000, 100000 - kBlock},
      {"nothing kept", std::nullopt, std::nullopt, 0},
      {"a part without a record", std::nullopt, 40000, 0},
      {"a record without a part", Record(), std::nullopt, 0},
      {"an unreadable record", std::string("garbage"), 40000, 0},
      {"another address", Record("downloads.example.com/downloads/marvwin.exe"), 40000, 0},
      {"longer than the body", Record(kAddress, "\"build-7\"", 30000), 40000, 0},
      {"no more than a block", Record(), kBlock, 0},
      {"six days old", Record(kAddress, "\"build-7\"", 100000, kNow - 6 * 86400), 40000, 40000 - kBlock},
      {"older than a week", Record(kAddress, "\"build-7\"", 100000, kNow - 7 * 86400 - 1), 40000, 0},
      {"from far in the future", Record(kAddress, "\"build-7\"", 100000, kNow + 2 * 86400), 40000, 0},
      {"past 32 bits", Record(kAddress, "\"build-7\"", 1ull << 33), (1ull << 32) + kBlock + 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const app::ResumePlan plan = app::PlanResume(kAddress, c.record, c.part, kBlock, kNow);
    EXPECT_EQ(plan.from, c.from);
    // A plan from 0 carries an empty validator, so the two fields agree on whether the next
    // request is conditional.
    EXPECT_EQ(plan.validator, c.from == 0 ? "" : "\"build-7\"");
  }
}
