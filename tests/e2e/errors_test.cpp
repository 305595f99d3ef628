// Errors that say what happened, through the binary: what was read (the
// request or the file), what was wrong with it in this tool's words, and where.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace vel::e2e {
namespace {

using support::FakeServer;
using support::TempHome;

// The prefix each expected error line begins with.
const std::string kErr = "\u274C ";

// A sign-in page that a proxy or a wrong address answers with status 200.
std::string LargeHTMLPage() {
  // The 6000 filler bytes make the page far longer than the 160-byte cut.
  return "<!DOCTYPE html>\n<html>\n  <head><title>Sign in</title></head>\n  <body>\n" + std::string(6000, 'x') +
         "\n  </body>\n</html>\n";
}
// Its start as the message shows it: white space runs as one space, cut at 160 bytes.
std::string LargeHTMLPageStart() {
  // Each run of line ends and indentation becomes one space, and x's fill the text to exactly 160
  // bytes. After the ellipsis comes the whole page's size, not the count left out.
  std::string start = "<!DOCTYPE html> <html> <head><title>Sign in</title></head> <body> ";
  return start + std::string(160 - start.size(), 'x') + "\u2026 (" + std::to_string(LargeHTMLPage().size()) + " bytes)";
}

// A port on 127.0.0.1 that nothing listens on: a server's, after it has stopped.
std::string ClosedPort() {
  // Held through a pointer so the server can be destroyed before returning, which frees its port.
  auto server = std::make_unique<FakeServer>();
  std::string url = server->URL();
  server.reset();
  return url.substr(url.rfind(':') + 1);
}

TEST(Errors, SayWhatWasReadAndWhatWasWrong) {
  TempHome home;
  // Writes the text under the temporary home and returns the full path, which serves as the
  // argument and appears in the expected message.
  const auto file = [&](const std::string& name, const std::string& text) {
    support::WriteFile(home.Home() / name, text);
    return (home.Home() / name).string();
  };
  const std::string broken = file("broken.json", "{\n  \"name\": \"Shop\",\n  \"slug\": \n}\n");
  const std::string yaml = file("project.yaml", "name: Shop\nslug: shop\n");
  const std::string wrongType = file("type.json", "{\"name\": \"Shop\", \"repositories\": {}}");
  // Taken once and shared by both cases that use it.
  const std::string port = ClosedPort();

  struct Case {
    const char* what;
    std::vector<std::string> args;
    // Each answer is sent with status 200, so every failure comes from the body or the connection,
    // never from the status.
    std::string path, answer;  // the fake backend's one answer (status 200); "" for none
    std::string backend;       // --backend-url; "" for the fake backend
    std::string err;           // {backend} stands for the fake backend's address
  };
  const Case cases[] = {
      {"an HTML page with status 200, cut to a readable length",
       {"platform", "orgs", "list"},
       "/my/organizations",
       LargeHTMLPage(),
       "",
       kErr + "Get \"{backend}/my/organizations\": not JSON: the answer starts with '<': " + LargeHTMLPageStart() +
           "\n"},
      {"the same for whoami",
       {"whoami"},
       "/auth/me",
       "<html><body>Bad gateway</body></html>",
       "",
       kErr + "Get \"{backend}/auth/me\": not JSON: the answer starts with '<': "
              "<html><body>Bad gateway</body></html> (37 bytes)\n"},
      {"broken JSON: the line and column",
       {"platform", "orgs", "list"},
       "/my/organizations",
       "[\n  {\"id\": \"o1\",\n   \"name\": }\n]",
       "",
       kErr +
           "Get \"{backend}/my/organizations\": invalid JSON at line 3, column 12: '}' where a value should begin\n"},
      {"an answer cut short",
       {"platform", "projects", "list"},
       "/my/projects",
       R"([{"id":"p1","slug":"a","name":"A"},{"id":"p2"})",
       "",
       kErr + "Get \"{backend}/my/projects\": JSON cut short at line 1, column 47: the document is not complete\n"},
      {"a member of the wrong type",
       {"platform", "orgs", "get"},
       "/my/organizations/o1",
       R"({"id":"o1","memberships":[{"id":"m1","role":7}]})",
       "",
       kErr + "Get \"{backend}/my/organizations/o1\": member \"memberships.role\" holds a number where a text is "
              "expected\n"},
      {"a refused connection",
       {"platform", "orgs", "list"},
       "",
       "",
       "http://127.0.0.1:" + port,
       kErr + "Get \"http://127.0.0.1:" + port + "/my/organizations\": could not connect to 127.0.0.1 port " + port +
           " (nothing accepts connections there: check the address and that the server runs)\n"},
      {"a backend address without a scheme",
       {"platform", "orgs", "list"},
       "",
       "",
       "127.0.0.1:" + port,
       kErr + "the address \"127.0.0.1:" + port +
           "/my/organizations\" has no scheme: begin it with https:// (or "
           "http:// for this machine), as in https://127.0.0.1:" +
           port + "\n"},
      {"a host name without a scheme",
       {"whoami"},
       "",
       "",
       "api.example.test",
       kErr + "the address \"api.example.test/auth/me\" has no scheme: begin it with https:// (or http:// for this "
              "machine), as in https://api.example.test\n"},
      {"a --from-json file that does not parse",
       {"platform", "projects", "create", "--from-json", broken},
       "",
       "",
       "",
       kErr + broken + ": invalid JSON at line 4, column 1: '}' where a value should begin\n"},
      {"a --from-json file that is not JSON",
       {"platform", "projects", "update", "p1", "--from-json", yaml},
       "",
       "",
       "",
       kErr + yaml + ": not JSON: the file starts with 'n': name: Shop slug: shop (22 bytes)\n"},
      {"a --from-json file with a member of the wrong type",
       {"platform", "projects", "create", "--from-json", wrongType},
       "",
       "",
       "",
       kErr + wrongType + ": member \"repositories\" holds an object where a list of objects is expected\n"},
  };
  // Each case gets a fresh backend; with an empty path nothing is registered, since those cases
  // use a closed port, an address without a scheme or a local file only.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer backend;
    if (!c.path.empty()) backend.Always("GET", c.path, 200, c.answer);
    std::vector<std::string> args = c.args;
    // An API key and organization are given so no stored sign-in is needed; --backend-url goes
    // last so its value can follow.
    for (const char* a : {"--api-key", "k", "--org-id", "o1", "--backend-url"}) args.push_back(a);
    args.push_back(c.backend.empty() ? backend.URL() : c.backend);
    auto r = Vel(args, home);
    // Every case must fail with status 1 and write nothing to standard output.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::string err = c.err;
    // 9 is the length of "{backend}"; only its first occurrence is replaced, since each message
    // names the backend at most once.
    if (auto at = err.find("{backend}"); at != std::string::npos) err.replace(at, 9, backend.URL());
    EXPECT_EQ(r.err, err);
  }
}

}  // namespace
}  // namespace vel::e2e
