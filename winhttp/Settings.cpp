#include "winhttp/Settings.h"

#include "winhttp/FormNames.h"

namespace winhttp {

void TWinHTTPProxy::Assign(const TPersistent* Source) {
  if (Source == nullptr) {
    *this = TWinHTTPProxy();
    return;
  }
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
  if (value == complete_) return;
  complete_ = value;
  Changed();
}

void TWinHTTPOutputFileAttributes::SetIncomplete(TWinHTTPFileAttributes value) {
  if (value == incomplete_) return;
  incomplete_ = value;
  Changed();
}

void WriteSettings(platform::FormWriter& w, const TWinHTTPProxy& p) {
  if (p.AccessType != atPreconfig) w.WriteIdent("AccessType", NameOf(AccessTypeNames, p.AccessType));
  if (p.ProxyPort != 8080) w.WriteInteger("ProxyPort", p.ProxyPort);
  if (p.AccessType == atUseProxy) {
    w.WriteString("ProxyServer", p.ProxyServer);
    w.WriteString("ProxyBypass", p.ProxyBypass);
  }
  if (!p.ProxyUsername.empty()) w.WriteString("ProxyUsername", p.ProxyUsername);
  if (!p.ProxyPassword.empty()) w.WriteString("ProxyPassword", p.ProxyPassword);
}

void WriteSettings(platform::FormWriter& w, const TWinHTTPRange& r) {
  if (r.StartRange != 0) w.WriteInteger("StartRange", r.StartRange);
  if (r.EndRange != 0) w.WriteInteger("EndRange", r.EndRange);
}

void WriteSettings(platform::FormWriter& w, const TWinHTTPTimeouts& t) {
  if (t.ConnectTimeout != 0) w.WriteInteger("ConnectTimeout", t.ConnectTimeout);
  if (t.ReceiveTimeout != 0) w.WriteInteger("ReceiveTimeout", t.ReceiveTimeout);
  if (t.SendTimeout != 0) w.WriteInteger("SendTimeout", t.SendTimeout);
}

void WriteSettings(platform::FormWriter& w, const TWinHTTPOutputFileAttributes& a) {
  if (a.Complete() != TWinHTTPOutputFileAttributes::kDefaultComplete)
    w.WriteSet("Complete", SetNames(a.Complete(), FileAttributeNames));
  if (a.Incomplete() != TWinHTTPOutputFileAttributes::kDefaultIncomplete)
    w.WriteSet("Incomplete", SetNames(a.Incomplete(), FileAttributeNames));
}

}  // namespace winhttp
