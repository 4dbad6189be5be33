// The parsers of an answer's header values on any bytes: no crash, and every
// value they give within its bounds and given back when written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "winhttp/HeaderValues.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckNumber(std::string_view text, int64_t lo, int64_t hi) {
  const auto v = winhttp::ParseNumber(text, lo, hi);
  if (!v) return;
  Check(*v >= lo && *v <= hi);
  // Only blanks, a sign and digits make a number.
  bool digit = false;
  for (char c : text) {
    Check(c == ' ' || c == '\t' || c == '+' || c == '-' || (c >= '0' && c <= '9'));
    digit = digit || (c >= '0' && c <= '9');
  }
  Check(digit);
  Check(winhttp::ParseNumber(std::to_string(*v), lo, hi) == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  CheckNumber(text, 0, INT64_MAX);
  CheckNumber(text, INT32_MIN, INT32_MAX);
  (void)winhttp::StatusCodeOf(text);
  (void)winhttp::ContentLengthOf(text);

  if (const auto r = winhttp::ParseContentRange(text)) {
    if (r->first < 0) {
      Check(r->last < 0 && r->length >= 0);
    } else {
      Check(r->first <= r->last && (r->length < 0 || r->last < r->length));
    }
    const std::string range = r->first < 0 ? "*" : std::to_string(r->first) + "-" + std::to_string(r->last);
    const std::string length = r->length < 0 ? "*" : std::to_string(r->length);
    Check(winhttp::ParseContentRange("bytes " + range + "/" + length) == r);
    // The range it states is the range it answers (last 0 would ask for the rest).
    if (r->first >= 0 && r->last != 0) {
      Check(winhttp::AnswersRange(r->first, r->last, text, std::to_string(r->last - r->first + 1)));
    }
  }
  // The input as the Content-Range and as the length of an answer to a range.
  (void)winhttp::AnswersRange(0, 0, text, text);
  (void)winhttp::AnswersRange(100, 4095, text, std::string("3996"));

  const std::string realm = winhttp::RealmOf(text);
  Check(realm.size() <= text.size());
  if (text.find("=\"") == std::string::npos) Check(realm == text);

  const std::string target = winhttp::TargetAsWritten(text);
  Check(!target.empty() && target[0] == '/' && target.find('#') == std::string::npos);
  Check(target.size() <= text.size() + 1);
  return 0;
}
