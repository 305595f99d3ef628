/*
 * Answers the system opener with one RunnerStub expectation. Its Inspect hook reads redirect_uri
 * and state from the opened address. It then sends GET <redirect>?code=…&state=… from a background
 * thread, which the destructor joins.
 */
#include "support/scripted_browser.h"

#include <httplib.h>

#include <gtest/gtest.h>

namespace vel::support {
namespace {

// The decoded value of one query parameter of the address; empty when absent.
std::string BrowserQueryValue(const std::string& address, const std::string& key) {
  auto q = address.find('?');
  if (q == std::string::npos) return {};
  httplib::Params params;
  // parse_query_text decodes the escapes, which is why state is encoded again for the callback.
  httplib::detail::parse_query_text(address.substr(q + 1), params);
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

}  // namespace

ScriptedBrowser::ScriptedBrowser(RunnerStub& runner, std::string code) {
  // Either system's opener; the address is its last argument.
  runner.Register("^(xdg-open|rundll32 url\\.dll,FileProtocolHandler) ").Inspect([this, code](const executil::Command& cmd) {
    const std::string address = cmd.args.empty() ? std::string() : cmd.args.back();
    std::string redirect = BrowserQueryValue(address, "redirect_uri");
    std::string state = BrowserQueryValue(address, "state");
    const std::string prefix = "http://127.0.0.1:";
    // ASSERT_EQ returns from the lambda on failure, so no callback thread starts.
    ASSERT_EQ(redirect.rfind(prefix, 0), 0u) << address;
    auto slash = redirect.find('/', prefix.size());
    std::string origin = redirect.substr(0, slash);
    // A redirect with no path after the port calls back on "/".
    std::string path = slash == std::string::npos ? "/" : redirect.substr(slash);
    // The callback runs on its own thread so that Run can return to the code under test, which
    // then serves its loopback listener.
    thread_ = std::thread([origin, path, code, state] {
      httplib::Client client(origin);
      client.Get(path + "?code=" + code + "&state=" + httplib::detail::encode_query_param(state));
    });
  });
}

ScriptedBrowser::~ScriptedBrowser() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace vel::support
