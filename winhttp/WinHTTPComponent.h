/*
 * Turns the customisable base into the class that users create. It adds no state and no behaviour:
 * the constructor passes the owner on, and the using-declarations make the listed base members
 * public, so a call runs the base's own code.
 */
#pragma once
// TWinHTTP: the component with every setting published.
#include "winhttp/CustomWinHTTP.h"

namespace winhttp {

// Getters and setters are listed in pairs, so a new setting needs both names here;
// DefaultMaxMemoryBody is the one entry without a setter. A using-declaration brings in every
// overload of its name, and a base member not listed keeps the access the base gives it. A listed
// name must stay accessible to derived classes, or this class stops compiling.
class TWinHTTP : public TCustomWinHTTP {
 public:
  explicit TWinHTTP(platform::TComponent* AOwner) : TCustomWinHTTP(AOwner) {}

  using TCustomWinHTTP::AcceptTypes;
  using TCustomWinHTTP::AddHeaders;
  using TCustomWinHTTP::Agent;
  using TCustomWinHTTP::CacheOptions;
  using TCustomWinHTTP::DefaultMaxMemoryBody;
  using TCustomWinHTTP::IfRange;
  using TCustomWinHTTP::InternetOptions;
  using TCustomWinHTTP::MaxMemoryBody;
  using TCustomWinHTTP::OutputFileAttributes;
  using TCustomWinHTTP::OutputFileName;
  using TCustomWinHTTP::POSTData;
  using TCustomWinHTTP::Proxy;
  using TCustomWinHTTP::Range;
  using TCustomWinHTTP::Referer;
  using TCustomWinHTTP::RequestMethod;
  using TCustomWinHTTP::RetryCount;
  using TCustomWinHTTP::RetryMaxDelay;
  using TCustomWinHTTP::SetAcceptTypes;
  using TCustomWinHTTP::SetAddHeaders;
  using TCustomWinHTTP::SetAgent;
  using TCustomWinHTTP::SetCacheOptions;
  using TCustomWinHTTP::SetIfRange;
  using TCustomWinHTTP::SetInternetOptions;
  using TCustomWinHTTP::SetMaxMemoryBody;
  using TCustomWinHTTP::SetOutputFileAttributes;
  using TCustomWinHTTP::SetOutputFileName;
  using TCustomWinHTTP::SetPOSTData;
  using TCustomWinHTTP::SetProxy;
  using TCustomWinHTTP::SetRange;
  using TCustomWinHTTP::SetReferer;
  using TCustomWinHTTP::SetRequestMethod;
  using TCustomWinHTTP::SetRetryCount;
  using TCustomWinHTTP::SetRetryMaxDelay;
  using TCustomWinHTTP::SetShowGoOnlineMessage;
  using TCustomWinHTTP::SetThreadPriority;
  using TCustomWinHTTP::SetTimeouts;
  using TCustomWinHTTP::SetTransferBufferSize;
  using TCustomWinHTTP::SetURL;
  using TCustomWinHTTP::SetWaitThread;
  using TCustomWinHTTP::SetWaitTimeout;
  using TCustomWinHTTP::SetWorkOffline;
  using TCustomWinHTTP::ShowGoOnlineMessage;
  using TCustomWinHTTP::ThreadPriority;
  using TCustomWinHTTP::Timeouts;
  using TCustomWinHTTP::TransferBufferSize;
  using TCustomWinHTTP::URL;
  using TCustomWinHTTP::WaitThread;
  using TCustomWinHTTP::WaitTimeout;
  using TCustomWinHTTP::WorkOffline;
};

}  // namespace winhttp
