// The component's form data: one table of the stored properties, which both
// WriteToForm and ReadFromForm walk.
#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <tuple>

#include "winhttp/CustomWinHTTP.h"
#include "winhttp/FormNames.h"

namespace winhttp {

namespace {

using platform::FormValue;
using platform::FormWriter;
using K = FormValue::Kind;

// How a kind of value is written to a form and read from one. Read returns
// why the form's value is not one of the kind's, or nothing.
struct Text {
  using Value = std::string;
  static void Write(FormWriter& w, const std::string& name, const Value& v) { w.WriteString(name, v); }
  // The reason comes back as a string, and an empty one means that the value was taken. The other
  // kinds keep the same contract: out is assigned only once the value has passed, so a refused
  // value leaves it as it was.
  static std::string Read(const FormValue& f, Value& out) {
    if (f.kind != K::String) return "a quoted text is expected";
    out = f.text;
    return {};
  }
};

// Lines as one text, each line ended by CR LF.
struct Lines {
  using Value = std::vector<std::string>;
  static void Write(FormWriter& w, const std::string& name, const Value& v) {
    std::string text;
    // The ending goes after the last line too, so an empty last line survives the round trip: the
    // lines "a" and "" become a, CR LF, CR LF, which reads back as the same two. A line that
    // itself holds CR LF would come back as two.
    for (const std::string& line : v) text += line + "\r\n";
    w.WriteString(name, text);
  }
  static std::string Read(const FormValue& f, Value& out) {
    std::string all;
    // Text does the kind check and gives the reason. The old lines are cleared only after it has
    // passed, and an empty text then leaves an empty list.
    if (std::string why = Text::Read(f, all); !why.empty()) return why;
    out.clear();
    for (size_t start = 0; start < all.size();) {
      size_t end = all.find("\r\n", start);
      // A last line without its ending still counts. For a, CR LF, b the second search finds
      // nothing, end becomes 4, "b" is taken, and start moves to 6, past the size, which ends the
      // loop.
      if (end == std::string::npos) end = all.size();
      out.push_back(all.substr(start, end - start));
      // Steps over the two characters of CR LF. The start may pass the end of the text here, which
      // is why the loop compares with less-than and not for equality.
      start = end + 2;
    }
    return {};
  }
};

// Lo and Hi are both allowed values. They are template arguments, so the bounds and the wording of
// the refusal are settled at compile time for each alias below.
template <class Int, int64_t Lo, int64_t Hi>
struct Integer {
  using Value = Int;
  static void Write(FormWriter& w, const std::string& name, const Value& v) { w.WriteInteger(name, v); }
  static std::string Read(const FormValue& f, Value& out) {
    // The bounds are tested on the form's own number, before the cast narrows it. For UInt32,
    // 4294967296 is refused here, where a cast made first would have turned it into 0.
    if (f.kind != K::Integer || f.integer < Lo || f.integer > Hi) {
      if constexpr (Lo == 0 && Hi == UINT32_MAX) return "a number from 0 to 4294967295 is expected";
      if constexpr (Lo == INT32_MIN) return "a 32-bit number is expected";
      return "a number from 0 up is expected";
    }
    out = static_cast<Value>(f.integer);
    return {};
  }
};
using UInt32 = Integer<uint32_t, 0, UINT32_MAX>;
using Int32 = Integer<int32_t, INT32_MIN, INT32_MAX>;
using NonNegative = Integer<int64_t, 0, INT64_MAX>;
using NonNegative32 = Integer<int32_t, 0, INT32_MAX>;

struct Boolean {
  using Value = bool;
  static void Write(FormWriter& w, const std::string& name, const Value& v) { w.WriteBoolean(name, v); }
  static std::string Read(const FormValue& f, Value& out) {
    // The spelling must match exactly: "true" or a quoted 'True' is refused, not read as False.
    if (f.kind != K::Ident || (f.text != "True" && f.text != "False")) return "True or False is expected";
    out = f.text == "True";
    return {};
  }
};

// An enumeration member by its name.
template <class E, const auto& Names>
struct Member {
  using Value = E;
  static void Write(FormWriter& w, const std::string& name, const Value& v) {
    w.WriteIdent(name, NameOf(Names, v));
  }
  static std::string Read(const FormValue& f, Value& out) {
    const auto i = f.kind == K::Ident ? IndexOf(Names, f.text) : std::nullopt;
    if (!i) return "\"" + f.text + "\" is not one of its values";
    // The position of the name in Names becomes the enumeration's value, so Names must list the
    // members in the order of their values, counted from 0. A member put in the middle of one must
    // go to the same place in the other.
    out = static_cast<E>(*i);
    return {};
  }
};

// A set by the names of its members.
template <class S, const auto& Names>
struct Members {
  using Value = S;
  static void Write(FormWriter& w, const std::string& name, const Value& v) {
    w.WriteSet(name, SetNames(v, Names));
  }
  static std::string Read(const FormValue& f, Value& out) {
    // The set is taken whole or not at all: when SetFromNames yields nothing, out keeps its old
    // value.
    const auto s = f.kind == K::Set ? SetFromNames<S>(f.set, Names) : std::nullopt;
    if (!s) return "a set of its members is expected";
    out = *s;
    return {};
  }
};

// Stored-when rules: a property with a default is written when it differs.
template <class V>
auto Unless(V byDefault) {
  // The default is copied into the rule, which outlives this call inside the table. It has to
  // agree with what a new component starts with: a value equal to it is left out of the form, and
  // reading a form does not touch a property that it does not name.
  return [byDefault](const TCustomWinHTTP&, const V& v) { return !(v == byDefault); };
}
// For texts and lists of lines, whose default is empty. The component is passed to each rule,
// though this one ignores it, because a rule may depend on another property, as the proxy's host
// does.
inline constexpr auto kWhenSet = [](const TCustomWinHTTP&, const auto& v) { return !v.empty(); };

}  // namespace

// One row of the table. The codec, getter, setter and rule differ in type from property to
// property; std::function hides that, so that rows of all kinds fit in one vector.
struct TCustomWinHTTP::FormProperty {
  std::string name;
  // Writes the value when its rule says that it is stored.
  std::function<void(const TCustomWinHTTP&, FormWriter&)> write;
  // Takes the form's value; returns why not, or nothing.
  std::function<std::string(TCustomWinHTTP&, const FormValue&)> read;
};

namespace {

// A descriptor: the name, how its kind of value is written and read (Codec),
// the getter, the setter and the rule that says when it is stored.
template <class Codec, class Get, class Set, class StoredWhen>
auto Property(std::string name, Get get, Set set, StoredWhen stored) {
  using V = typename Codec::Value;
  // The name is copied into this closure, which needs it at each write. That copy must be made
  // before the name is moved into the tuple below.
  auto write = [name, get, stored](const TCustomWinHTTP& c, FormWriter& w) {
    // The value is fetched once, so the rule judges the same value that is written.
    const V v = get(c);
    if (stored(c, v)) Codec::Write(w, name, v);
  };
  auto read = [set](TCustomWinHTTP& c, const FormValue& f) {
    V v{};
    std::string why = Codec::Read(f, v);
    // The setter runs only after a good read, so a refused value never reaches the component.
    if (why.empty()) set(c, v);
    return why;
  };
  // The order of name, write and read is what entry relies on when it takes the tuple apart by
  // position.
  return std::make_tuple(std::move(name), std::move(write), std::move(read));
}

// A field of the component, read and written as it is.
template <class Codec, class M, class StoredWhen>
auto Field(std::string name, M TCustomWinHTTP::*field, StoredWhen stored) {
  // What is captured is a pointer to member, not an address within a component, so one descriptor
  // serves any component handed to it.
  return Property<Codec>(
      std::move(name), [field](const TCustomWinHTTP& c) { return c.*field; },
      [field](TCustomWinHTTP& c, const M& v) { c.*field = v; }, stored);
}

// A field of one of the settings objects the component holds.
template <class Codec, class O, class M, class StoredWhen>
auto Nested(std::string name, std::unique_ptr<O> TCustomWinHTTP::*object, M O::*field, StoredWhen stored) {
  // The settings object is looked up through the component at each call, so replacing it does not
  // leave the descriptor stale. It must exist by then: the pointer is followed without a check.
  return Property<Codec>(
      std::move(name), [object, field](const TCustomWinHTTP& c) { return (c.*object).get()->*field; },
      [object, field](TCustomWinHTTP& c, const M& v) { (c.*object).get()->*field = v; }, stored);
}

}  // namespace

// The table is built on the first call and shared by all components from then on; its rows hold no
// component, so this is sound. Its order is the order of writing. A new stored property needs just
// a row here, and both directions and the list of names follow.
const std::vector<TCustomWinHTTP::FormProperty>& TCustomWinHTTP::FormProperties() {
  using C = TCustomWinHTTP;
  using P = TWinHTTPProxy;
  using Attributes = TWinHTTPOutputFileAttributes;
  using CacheSet = Members<TCacheOptions, CacheOptionNames>;
  using InternetSet = Members<TInternetOptions, InternetOptionNames>;
  using AttributeSet = Members<TWinHTTPFileAttributes, FileAttributeNames>;
  // The proxy's host and bypass list are stored only while the proxy is used.
  const auto whileUsed = [](const C& c, const std::string&) { return c.Proxy_->AccessType == atUseProxy; };
  // Copies the three parts into a row, wrapping the two closures as std::function.
  const auto entry = [](auto&& t) { return FormProperty{std::get<0>(t), std::get<1>(t), std::get<2>(t)}; };
  // The published properties in the form's order.
  static const std::vector<FormProperty> table = {
      entry(Field<Text>("AcceptTypes", &C::AcceptTypes_, Unless(std::string("text/html, */*")))),
      entry(Field<Lines>("AddHeaders", &C::AddHeaders_, kWhenSet)),
      entry(Field<Text>("Agent", &C::Agent_, kWhenSet)),
      entry(Nested<Member<TWinHTTPAccessType, AccessTypeNames>>("Proxy.AccessType", &C::Proxy_,
                                                                &P::AccessType, Unless(atPreconfig))),
      entry(Nested<Int32>("Proxy.ProxyPort", &C::Proxy_, &P::ProxyPort, Unless(int32_t{8080}))),
      entry(Nested<Text>("Proxy.ProxyServer", &C::Proxy_, &P::ProxyServer, whileUsed)),
      entry(Nested<Text>("Proxy.ProxyBypass", &C::Proxy_, &P::ProxyBypass, whileUsed)),
      entry(Nested<Text>("Proxy.ProxyUsername", &C::Proxy_, &P::ProxyUsername, kWhenSet)),
      entry(Nested<Text>("Proxy.ProxyPassword", &C::Proxy_, &P::ProxyPassword, kWhenSet)),
      entry(Field<Text>("URL", &C::URL_, kWhenSet)),
      entry(Field<CacheSet>("CacheOptions", &C::CacheOptions_, Unless(kDefaultCacheOptions))),
      entry(Field<InternetSet>("InternetOptions", &C::InternetOptions_,
                               Unless(TInternetOptions{ioKeepConnection}))),
      entry(Field<Text>("OutputFileName", &C::OutputFileName_, kWhenSet)),
      // The attributes through their setters, which tell a change.
      entry(Property<AttributeSet>(
          "OutputFileAttributes.Complete", [](const C& c) { return c.OutputFileAttributes_->Complete(); },
          [](C& c, TWinHTTPFileAttributes v) { c.OutputFileAttributes_->SetComplete(v); },
          Unless(Attributes::kDefaultComplete))),
      entry(Property<AttributeSet>(
          "OutputFileAttributes.Incomplete", [](const C& c) { return c.OutputFileAttributes_->Incomplete(); },
          [](C& c, TWinHTTPFileAttributes v) { c.OutputFileAttributes_->SetIncomplete(v); },
          Unless(Attributes::kDefaultIncomplete))),
      entry(Field<Text>("POSTData", &C::POSTData_, kWhenSet)),
      entry(Nested<UInt32>("Range.StartRange", &C::Range_, &TWinHTTPRange::StartRange, Unless(0u))),
      entry(Nested<UInt32>("Range.EndRange", &C::Range_, &TWinHTTPRange::EndRange, Unless(0u))),
      entry(Field<Text>("Referer", &C::Referer_, kWhenSet)),
      entry(Field<Boolean>("ShowGoOnlineMessage", &C::ShowGoOnlineMessage_, Unless(false))),
      entry(Field<Member<TWinHTTPRequestMethod, RequestMethodNames>>("RequestMethod", &C::RequestMethod_,
                                                                     Unless(rmAutoDetect))),
      entry(Nested<UInt32>("Timeouts.ConnectTimeout", &C::Timeouts_, &TWinHTTPTimeouts::ConnectTimeout,
                           Unless(0u))),
      entry(Nested<UInt32>("Timeouts.ReceiveTimeout", &C::Timeouts_, &TWinHTTPTimeouts::ReceiveTimeout,
                           Unless(0u))),
      entry(
          Nested<UInt32>("Timeouts.SendTimeout", &C::Timeouts_, &TWinHTTPTimeouts::SendTimeout, Unless(0u))),
      // These through their setters: the thread component holds three, and
      // a buffer size is raised to its least.
      entry(Property<Member<TThreadPriority, ThreadPriorityNames>>(
          "ThreadPriority", [](const C& c) { return c.ThreadPriority(); },
          [](C& c, TThreadPriority v) { c.SetThreadPriority(v); }, Unless(winthread::tpNormal))),
      entry(Property<Int32>(
          "TransferBufferSize", [](const C& c) { return c.TransferBufferSize_; },
          [](C& c, int32_t v) { c.SetTransferBufferSize(v); }, Unless(TBufferSize{4096}))),
      entry(Property<Boolean>(
          "WaitThread", [](const C& c) { return c.WaitThread(); }, [](C& c, bool v) { c.SetWaitThread(v); },
          Unless(false))),
      entry(Property<Int32>(
          "WaitTimeout", [](const C& c) { return c.WaitTimeout(); },
          [](C& c, int32_t v) { c.SetWaitTimeout(v); }, Unless(int32_t{0}))),
      entry(Field<Boolean>("WorkOffline", &C::WorkOffline_, Unless(false))),
      entry(Field<NonNegative>("MaxMemoryBody", &C::MaxMemoryBody_, Unless(int64_t{0}))),
      entry(Field<NonNegative32>("RetryCount", &C::RetryCount_, Unless(int32_t{0}))),
      entry(Field<NonNegative32>("RetryMaxDelay", &C::RetryMaxDelay_, Unless(C::kDefaultRetryMaxDelay))),
  };
  return table;
}

// Names the table's rows only. Events and whatever DefineProperties adds are not among them.
std::vector<std::string> TCustomWinHTTP::FormPropertyNames() {
  std::vector<std::string> names;
  for (const FormProperty& p : FormProperties()) names.push_back(p.name);
  return names;
}

void TCustomWinHTTP::WriteToForm(platform::FormWriter& w) {
  for (const FormProperty& p : FormProperties()) p.write(*this, w);

  // An event without a handler name is left out. The name goes out as a bare identifier, the kind
  // that ReadFromForm demands for it.
  auto event = [&w](const char* name, const std::string& handler) {
    if (!handler.empty()) w.WriteIdent(name, handler);
  };
  event("OnBeforeSendRequest", OnBeforeSendRequest.HandlerName());
  event("OnHeaderInfo", OnHeaderInfo.HandlerName());
  event("OnDone", OnDone.HandlerName());
  event("OnDoneInterrupted", OnDoneInterrupted.HandlerName());
  event("OnOutputFileError", OnOutputFileError.HandlerName());
  event("OnProgress", OnProgress.HandlerName());
  event("OnRedirected", OnRedirected.HandlerName());
  event("OnUploadProgress", OnUploadProgress.HandlerName());
  event("OnUploadFieldRequest", OnUploadFieldRequest.HandlerName());
  event("OnUploadCGITimeoutFailed", OnUploadCGITimeoutFailed.HandlerName());
  event("OnAnyError", OnAnyError.HandlerName());
  event("OnAborted", OnAborted.HandlerName());
  event("OnConnLost", OnConnLost.HandlerName());
  event("OnHTTPError", OnHTTPError.HandlerName());
  event("OnHostUnreachable", OnHostUnreachable.HandlerName());
  event("OnPasswordRequest", OnPasswordRequest.HandlerName());
  event("OnProxyAuthenticationRequest", OnProxyAuthenticationRequest.HandlerName());
  event("OnWaitTimeoutExpired", OnWaitTimeoutExpired.HandlerName());

  // DefineProperties serves both directions: here it gets a filer over the writer, in ReadFromForm
  // one over the reader. It comes last in both.
  platform::FormWriterFiler filer(w);
  DefineProperties(filer);
}

// Stops at the first fault, with the reason in error. Nothing is rolled back: if URL is good and a
// later RetryCount is not, the new URL stays. On success error is not touched. Properties are
// applied in the form's order, so of two with the same name the later one wins.
bool TCustomWinHTTP::ReadFromForm(const platform::FormReader& r, const HandlerBinder& bind,
                                  std::string& error) {
  const std::vector<FormProperty>& table = FormProperties();
  for (const platform::FormProperty& p : r.Properties()) {
    const FormValue& v = p.value;
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(p.line) + ": " + p.name + ": " + why;
      return false;
    };
    const std::string& n = p.name;
    // Nested properties are found by their full dotted name, such as "Proxy.ProxyPort", compared
    // exactly. The table is asked before the "On" prefix is looked at, so a stored property whose
    // name began that way would still be found.
    const auto known =
        std::find_if(table.begin(), table.end(), [&n](const FormProperty& d) { return d.name == n; });
    if (known != table.end()) {
      if (std::string why = known->read(*this, v); !why.empty()) return fail(why);
    } else if (n.rfind("On", 0) == 0) {
      if (v.kind != K::Ident) return fail("a handler name is expected");
      // Which events exist is left to the binder: any name starting with "On" is passed to it, and
      // its refusal ends the reading. With an empty binder, a form that names an event fails.
      if (!bind || !bind(*this, n, v.text)) return fail("no handler \"" + v.text + "\" for this event");
    } else if (n == "LInfo") {
      // Only the kind is checked here; the loop takes nothing from the block.
      if (v.kind != K::Binary) return fail("a block of bytes is expected");
    } else {
      // An unknown name is an error rather than skipped, so a misspelled property cannot be lost
      // unnoticed.
      return fail("unknown property");
    }
  }
  // Reached only when each property of the form was accepted.
  platform::FormReaderFiler filer(r);
  DefineProperties(filer);
  return true;
}

}  // namespace winhttp
