#pragma once
// The component's four settings objects.
#include <cstdint>
#include <string>

#include "platform/Persistent.h"
#include "winhttp/Types.h"

namespace winhttp {

// How the session reaches the server.
class TWinHTTPProxy : public platform::TPersistent {
 public:
  void Assign(const TPersistent* Source) override;
  std::string ClassName() const override { return "TWinHTTPProxy"; }

  TWinHTTPAccessType AccessType = atPreconfig;
  int32_t ProxyPort = 8080;
  std::string ProxyServer;
  std::string ProxyBypass = "127.0.0.1;";
  std::string ProxyUsername;
  std::string ProxyPassword;
};

// A byte range for transfers started without a range of their own.
class TWinHTTPRange : public platform::TPersistent {
 public:
  void Assign(const TPersistent* Source) override;
  std::string ClassName() const override { return "TWinHTTPRange"; }

  uint32_t StartRange = 0;
  uint32_t EndRange = 0;  // 0: the rest of the object
};

// Time-outs in milliseconds; 0 leaves the HTTP layer's own value.
class TWinHTTPTimeouts : public platform::TPersistent {
 public:
  void Assign(const TPersistent* Source) override;
  std::string ClassName() const override { return "TWinHTTPTimeouts"; }

  uint32_t ConnectTimeout = 0;
  uint32_t ReceiveTimeout = 0;
  uint32_t SendTimeout = 0;
};

// The attributes of the output file once complete, and while incomplete.
class TWinHTTPOutputFileAttributes : public platform::TPersistent {
 public:
  static constexpr TWinHTTPFileAttributes kDefaultComplete{atrArchive};
  static constexpr TWinHTTPFileAttributes kDefaultIncomplete{atrArchive, atrTemporary};

  void Assign(const TPersistent* Source) override;
  std::string ClassName() const override { return "TWinHTTPOutputFileAttributes"; }

  TWinHTTPFileAttributes Complete() const { return complete_; }
  TWinHTTPFileAttributes Incomplete() const { return incomplete_; }
  // A value that differs from the present one is stored, then Changed runs.
  void SetComplete(TWinHTTPFileAttributes value);
  void SetIncomplete(TWinHTTPFileAttributes value);

 protected:
  virtual void Changed() {}

 private:
  TWinHTTPFileAttributes complete_ = kDefaultComplete;
  TWinHTTPFileAttributes incomplete_ = kDefaultIncomplete;
};

}  // namespace winhttp
