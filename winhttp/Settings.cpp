/*
 * Copies settings objects from one another through a shared Assign pattern. A null source restores
 * the defaults, a source of the same class or one derived from it is copied field by field, and
 * anything else is handed to the base class. The file attributes also report changes made through
 * their setters.
 */
#include "winhttp/Settings.h"

namespace winhttp {

void TWinHTTPProxy::Assign(const TPersistent* Source) {
  if (Source == nullptr) {
    *this = TWinHTTPProxy();
    return;
  }
  // A field added to the class must be added here too, or copies will silently miss it.
  if (auto* p = dynamic_cast<const TWinHTTPProxy*>(Source)) {
    AccessType = p->AccessType;
    ProxyPort = p->ProxyPort;
    ProxyBypass = p->ProxyBypass;
    ProxyServer = p->ProxyServer;
    ProxyUsername = p->ProxyUsername;
    ProxyPassword = p->ProxyPassword;
    return;
  }
  TPersistent::Assign(Source);
}

void TWinHTTPRange::Assign(const TPersistent* Source) {
  if (Source == nullptr) {
    StartRange = EndRange = 0;
    return;
  }
  if (auto* r = dynamic_cast<const TWinHTTPRange*>(Source)) {
    StartRange = r->StartRange;
    EndRange = r->EndRange;
    return;
  }
  TPersistent::Assign(Source);
}

void TWinHTTPTimeouts::Assign(const TPersistent* Source) {
  if (Source == nullptr) {
    ConnectTimeout = ReceiveTimeout = SendTimeout = 0;
    return;
  }
  if (auto* t = dynamic_cast<const TWinHTTPTimeouts*>(Source)) {
    ConnectTimeout = t->ConnectTimeout;
    ReceiveTimeout = t->ReceiveTimeout;
    SendTimeout = t->SendTimeout;
    return;
  }
  TPersistent::Assign(Source);
}

// Both values are written directly, so Changed does not run for an assignment, unlike in the
// setters.
void TWinHTTPOutputFileAttributes::Assign(const TPersistent* Source) {
  if (Source == nullptr) {
    complete_ = kDefaultComplete;
    incomplete_ = kDefaultIncomplete;
    return;
  }
  if (auto* a = dynamic_cast<const TWinHTTPOutputFileAttributes*>(Source)) {
    complete_ = a->complete_;
    incomplete_ = a->incomplete_;
    return;
  }
  TPersistent::Assign(Source);
}

void TWinHTTPOutputFileAttributes::SetComplete(TWinHTTPFileAttributes value) {
  // Setting an equal value returns early, so Changed runs only for a real difference.
  if (value == complete_) return;
  complete_ = value;
  Changed();
}

void TWinHTTPOutputFileAttributes::SetIncomplete(TWinHTTPFileAttributes value) {
  if (value == incomplete_) return;
  incomplete_ = value;
  Changed();
}

}  // namespace winhttp
