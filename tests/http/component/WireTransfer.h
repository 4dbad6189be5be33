#pragma once
// A transfer component driven on the test's main thread until its ending,
// with the events that decide the tests here recorded in order.
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "winhttp/WinHTTP.h"

namespace wiretest {

struct Ending {
  std::vector<std::string> events;  // in the order raised
  std::string body;                 // OnDone's stream
  int httpError = 0;
};

class Component {
 public:
  Component() : http_(std::make_unique<TWinHTTP>(nullptr)) {
    http_->Proxy()->AccessType = winhttp::atDirect;
    http_->OnDone = [this](platform::TObject*, const std::string&, int, platform::TStream* s) {
      end_.events.push_back("Done");
      if (s == nullptr) return;
      end_.body.resize(static_cast<size_t>(s->Size()));
      s->SetPosition(0);
      if (!end_.body.empty()) s->Read(end_.body.data(), static_cast<int64_t>(end_.body.size()));
    };
    http_->OnAnyError = [this](platform::TObject*) { end_.events.push_back("AnyError"); };
    http_->OnAborted = [this](platform::TObject*) { end_.events.push_back("Aborted"); };
    http_->OnHTTPError = [this](platform::TObject*, int code, platform::TStream*) {
      end_.events.push_back("HTTPError");
      end_.httpError = code;
    };
    http_->OnHostUnreachable = [this](platform::TObject*) { end_.events.push_back("HostUnreachable"); };
    http_->OnConnLost = [this](platform::TObject*, const std::string&, int, int, platform::TStream*) {
      end_.events.push_back("ConnLost");
    };
  }

  TWinHTTP& operator*() { return *http_; }
  TWinHTTP* operator->() { return http_.get(); }
  // Frees the component (a free during a transfer kills its worker).
  void Free() { http_.reset(); }

  // Reads `url` into memory and serves the main thread until the ending.
  Ending Get(const std::string& url) {
    end_ = Ending();
    http_->SetURL(url);
    if (!http_->Read(false)) {
      end_.events.push_back("refused");
      return end_;
    }
    testsupport::PumpUntil([&] { return Ended(); });
    return end_;
  }
  bool Ended() const {
    for (const std::string& e : end_.events)
      if (e == "Done" || e == "AnyError" || e == "Aborted") return true;
    return false;
  }

 private:
  std::unique_ptr<TWinHTTP> http_;
  Ending end_;
};

}  // namespace wiretest
