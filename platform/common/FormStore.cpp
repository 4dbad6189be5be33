/*
 * Writes a form's properties as text and reads them back. FormWriter gathers one "name = value"
 * line per property and Text puts the object header and the closing end around them;
 * FormReader::Parse goes through such text line by line, and ParseValue picks a reader by the
 * value's first character. The two sides must agree on each notation, and a value must fit on one
 * line. The two filers carry binary properties between this text and callbacks that work on a
 * stream.
 */
#include "platform/FormStore.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace platform {

namespace {

// Printable text goes between quotes with inner quotes doubled, and control characters become
// codes outside them: a, line feed, b gives 'a'#10'b'. A line break therefore never reaches the
// output raw, which the line-based reader depends on.
std::string QuoteString(const std::string& s) {
  if (s.empty()) return "''";
  std::string out;
  bool open = false;
  // Unsigned, so that bytes from 128 up are not negative and do not pass for control characters;
  // they are written as they are.
  for (unsigned char c : s) {
    if (c < 32 || c == 127) {
      if (open) out.push_back('\'');
      open = false;
      out += "#" + std::to_string(c);
    } else {
      if (!open) out.push_back('\'');
      open = true;
      if (c == '\'') out.push_back('\'');
      out.push_back(static_cast<char>(c));
    }
  }
  if (open) out.push_back('\'');
  return out;
}

bool IsIdentStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The casts matter here and in the other character tests: passing a negative char to these
// functions is undefined. Text made only of blanks gives an empty string.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Each reader below takes a value that begins as its kind does; on failure
// it returns false with `why`.

// 'text' pieces and #nn character codes, one after the other.
bool ParseString(const std::string& v, FormValue& out, std::string& why) {
  // Appends to out.text, so out must come in fresh. Quoted pieces and codes may alternate without
  // blanks between them: 'a'#10'b' gives three characters.
  out.kind = FormValue::Kind::String;
  size_t i = 0;
  while (i < v.size()) {
    if (v[i] == '\'') {
      ++i;
      for (;;) {
        if (i >= v.size()) {
          why = "a quoted text is not closed";
          return false;
        }
        if (v[i] == '\'') {
          // Two quotes in a row inside a piece stand for one and the piece goes on; a single quote
          // closes it. So 'it''s' gives it's, and '' alone gives an empty text.
          if (i + 1 < v.size() && v[i + 1] == '\'') {
            out.text.push_back('\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        out.text.push_back(v[i++]);
      }
    } else if (v[i] == '#') {
      size_t j = ++i;
      while (j < v.size() && std::isdigit(static_cast<unsigned char>(v[j]))) ++j;
      // The length is tested before the conversion, so std::stoi sees at most three digits and
      // cannot throw. #065 gives 65, while #256 and #0065 are refused.
      if (j == i || j - i > 3 || std::stoi(v.substr(i, j - i)) > 255) {
        why = "a character code after # is not a number from 0 to 255";
        return false;
      }
      out.text.push_back(static_cast<char>(std::stoi(v.substr(i, j - i))));
      i = j;
    } else {
      why = "unexpected text after a quoted text";
      return false;
    }
  }
  return true;
}

bool IsName(const std::string& s) {
  if (s.empty() || !IsIdentStart(s[0])) return false;
  for (char c : s) {
    if (!IsIdentChar(c)) return false;
  }
  return true;
}

// [name, name, ...]
bool ParseSet(const std::string& v, FormValue& out, std::string& why) {
  out.kind = FormValue::Kind::Set;
  // The length test keeps a lone "[" from passing and makes the size - 2 below valid.
  if (v.size() < 2 || v.back() != ']') {
    why = "a set is not closed with ]";
    return false;
  }
  const std::string inner = Trim(v.substr(1, v.size() - 2));
  if (inner.empty()) return true;
  // Every comma stands between two members, the last one too.
  size_t from = 0;
  for (;;) {
    const size_t comma = inner.find(',', from);
    const std::string item =
        Trim(inner.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    // This also catches a missing member: "[a,]" and "[a,,b]" both leave an empty item, which is
    // not a name.
    if (!IsName(item)) {
      why = "a set member is not a name";
      return false;
    }
    out.set.push_back(item);
    if (comma == std::string::npos) return true;
    from = comma + 1;
  }
}

// {hex digits}, blanks allowed between them.
bool ParseBinary(const std::string& v, FormValue& out, std::string& why) {
  out.kind = FormValue::Kind::Binary;
  if (v.size() < 2 || v.back() != '}') {
    why = "a block of bytes is not closed with }";
    return false;
  }
  // Blanks are dropped before the digits are paired, so "{0A F F}" becomes 0AFF and gives the
  // bytes 10 and 255. "{}" gives no bytes.
  std::string hex;
  for (size_t i = 1; i + 1 < v.size(); ++i) {
    if (!std::isspace(static_cast<unsigned char>(v[i]))) hex.push_back(v[i]);
  }
  if (hex.size() % 2 != 0) {
    why = "a block of bytes has an odd number of digits";
    return false;
  }
  for (size_t i = 0; i < hex.size(); i += 2) {
    // Both digits are checked first because std::stoi would otherwise stop early or throw on
    // something like "0x" or "zz".
    if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
        !std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
      why = "a block of bytes holds something that is not hexadecimal";
      return false;
    }
    out.bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return true;
}

// A decimal number within 64 bits.
bool ParseInteger(const std::string& v, FormValue& out, std::string& why) {
  out.kind = FormValue::Kind::Integer;
  size_t used = 0;
  try {
    // Throws for a lone "-" and for a number beyond 64 bits. Setting used to 0 then makes the
    // comparison below fail, as v is not empty here; "12x" fails there too, with 2 characters used
    // out of 3.
    out.integer = std::stoll(v, &used, 10);
  } catch (...) {
    used = 0;
  }
  if (used != v.size()) {
    why = "not a whole number";
    return false;
  }
  return true;
}

// An identifier: an enumeration member, True or False, a handler's name.
bool ParseIdent(const std::string& v, FormValue& out, std::string& why) {
  if (!IsName(v)) {
    why = "not a name";
    return false;
  }
  out.kind = FormValue::Kind::Ident;
  out.text = v;
  return true;
}

// A property's value, trimmed; its first character tells its kind.
bool ParseValue(const std::string& v, FormValue& out, std::string& why) {
  // Only the first character is looked at to choose, and the chosen reader must then accept the
  // whole value; there is no second try as another kind.
  if (v.empty()) {
    why = "a value is missing";
    return false;
  }
  const char c = v[0];
  if (c == '\'' || c == '#') return ParseString(v, out, why);
  if (c == '[') return ParseSet(v, out, why);
  if (c == '{') return ParseBinary(v, out, why);
  if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') return ParseInteger(v, out, why);
  if (IsIdentStart(c)) return ParseIdent(v, out, why);
  why = "unknown kind of value";
  return false;
}

}  // namespace

FormWriter::FormWriter(const std::string& objectName, const std::string& className)
    : objectName_(objectName), className_(className) {}

// Every Write method ends here, so the prefix of the open nesting applies to all kinds of value.
void FormWriter::Add(const std::string& name, const std::string& value) {
  body_ += "  " + prefix_ + name + " = " + value + "\n";
}

void FormWriter::WriteString(const std::string& name, const std::string& value) {
  Add(name, QuoteString(value));
}
void FormWriter::WriteInteger(const std::string& name, int64_t value) {
  Add(name, std::to_string(value));
}
void FormWriter::WriteBoolean(const std::string& name, bool value) {
  Add(name, value ? "True" : "False");
}
void FormWriter::WriteIdent(const std::string& name, const std::string& ident) {
  Add(name, ident);
}

void FormWriter::WriteSet(const std::string& name, const std::vector<std::string>& members) {
  std::string v = "[";
  for (size_t i = 0; i < members.size(); ++i) v += (i ? ", " : "") + members[i];
  Add(name, v + "]");
}

void FormWriter::WriteBinary(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string v = "{";
  // Room for two digits and the terminating zero.
  char hex[3];
  for (uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    v += hex;
  }
  Add(name, v + "}");
}

void FormWriter::BeginNested(const std::string& name) {
  // Saves the whole former prefix, so EndNested restores it without having to cut the name off.
  // After BeginNested("Font"), a property Size is written as Font.Size; deeper levels add further
  // names and dots.
  nested_.push_back(prefix_);
  prefix_ += name + ".";
}

void FormWriter::EndNested() {
  // A call without a matching BeginNested changes nothing.
  if (nested_.empty()) return;
  prefix_ = nested_.back();
  nested_.pop_back();
}

// Builds the text anew from what has been added so far and leaves the writer unchanged, so more
// properties can follow.
std::string FormWriter::Text() const {
  return "object " + objectName_ + ": " + className_ + "\n" + body_ + "end\n";
}

// Accepts one header, then properties, then "end", with blank lines anywhere. Parsing stops at the
// first error, and the names and properties read up to there stay in the reader, so a false result
// must be heeded.
bool FormReader::Parse(const std::string& text, std::string& error) {
  objectName_.clear();
  className_.clear();
  props_.clear();
  std::stringstream ss(text);
  std::string raw;
  int lineNo = 0;
  bool begun = false, ended = false;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(ss, raw)) {
    ++lineNo;
    std::string line = Trim(raw);
    if (line.empty()) continue;
    if (ended) return fail("text after the closing end");
    if (!begun) {
      // Matches only at position 0; the 7 below is the length of "object " with its blank.
      if (line.rfind("object ", 0) != 0) return fail("expected \"object <name>: <class>\"");
      std::string rest = Trim(line.substr(7));
      size_t colon = rest.find(':');
      if (colon == std::string::npos) return fail("expected \"object <name>: <class>\"");
      objectName_ = Trim(rest.substr(0, colon));
      className_ = Trim(rest.substr(colon + 1));
      if (objectName_.empty() || className_.empty()) return fail("expected \"object <name>: <class>\"");
      begun = true;
      continue;
    }
    if (line == "end") {
      ended = true;
      continue;
    }
    // The first "=" separates, since a name cannot hold one but a quoted value can: Caption =
    // 'a=b' gives the name Caption and the value 'a=b'.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("expected \"<property> = <value>\"");
    FormProperty p;
    p.name = Trim(line.substr(0, eq));
    p.line = lineNo;
    if (p.name.empty() || !IsIdentStart(p.name[0])) return fail("a property name is missing");
    for (char c : p.name) {
      // Dots are allowed after the first character, which is how the names of nested properties
      // arrive; they are kept whole, not split into levels.
      if (!IsIdentChar(c) && c != '.') return fail("\"" + p.name + "\" is not a property name");
    }
    std::string why;
    if (!ParseValue(Trim(line.substr(eq + 1)), p.value, why)) return fail(why);
    props_.push_back(std::move(p));
  }
  if (!begun) return fail("the form is empty");
  if (!ended) return fail("the closing end is missing");
  return true;
}

// The first property of that name wins if it occurs twice, and case matters. The pointer leads
// into props_, so it must not be used after another Parse.
const FormProperty* FormReader::Find(const std::string& name) const {
  for (const FormProperty& p : props_) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

void FormWriterFiler::DefineBinaryProperty(const std::string& name, const StreamProc& /*readData*/,
                                           const StreamProc& writeData, bool hasData) {
  // Without data no line is written at all, so on reading the property is simply not found and
  // readData is not called.
  if (!hasData || !writeData) return;
  TMemoryStream s;
  writeData(s);
  writer_.WriteBinary(name, std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size()));
}

void FormReaderFiler::DefineBinaryProperty(const std::string& name, const StreamProc& readData,
                                           const StreamProc& /*writeData*/, bool /*hasData*/) {
  const FormProperty* p = reader_.Find(name);
  // A missing property or one of another kind is passed over in silence, leaving the component's
  // data as it was.
  if (p == nullptr || p->value.kind != FormValue::Kind::Binary || !readData) return;
  TMemoryStream s;
  if (!p->value.bytes.empty()) s.Write(p->value.bytes.data(), static_cast<int64_t>(p->value.bytes.size()));
  // Writing has moved the position to the end; readData must start at the first byte.
  s.SetPosition(0);
  readData(s);
}

}  // namespace platform
