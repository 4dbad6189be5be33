// Answers the layer refuses reach the component's user as an unreachable
// host, as any answer that is not valid HTTP does.
#include <gtest/gtest.h>

#include "tests/http/component/WireTransfer.h"
#include "tests/support/ScriptedHttpServer.h"

using namespace testsupport;
using wiretest::Component;
using Ev = std::vector<std::string>;

TEST(ComponentWire, DifferingContentLengthsEndAsAnUnreachableHost) {
  ScriptedHttpServer server(
      {HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 20\r\n")
           .Then("0123456789")
           .EndWith(HttpReply::End::Close)});
  Component http;
  EXPECT_EQ(http.Get(server.Url("/f")).events, (Ev{"HostUnreachable", "AnyError"}));
}
