#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The peer program as a child with its three standard streams on pipes.
class Child {
 public:
  Child() {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      execl(MCP_STDIO_PEER, MCP_STDIO_PEER, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }

  void Send(const std::string& line) {
    std::string bytes = line + "\n";
    ASSERT_EQ(write(in_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseInput() {
    close(in_);
    in_ = -1;
  }

  // Reads both outputs until `done` holds for standard output or the deadline passes.
  template <class Pred>
  bool Pump(Pred done, Clock::duration timeout) {
    auto deadline = Clock::now() + timeout;
    while (!done(out)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
      bool open = false;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
        if (n > 0) open = true;
      }
      if (!open && (fds[0].revents & POLLHUP) && (fds[1].revents & POLLHUP)) return done(out);
    }
    return true;
  }

  // The exit status, or -1 when the child is still running at the deadline.
  int Wait(Clock::duration timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  std::string out, err;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int in_ = -1, out_ = -1, err_ = -1;
};

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(ServeStdio, OnlyProtocolOnStandardOutputAndPromptEndWithCallsInFlight) {
  Child c;
  ASSERT_TRUE(c.Started());
  c.Send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  c.Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  c.Send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"noisy"}})");
  c.Send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"hang"}})");
  c.Send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  ASSERT_TRUE(c.Pump([](const std::string& out) { return Has(out, R"("id":1,)") && Has(out, R"("id":3,)"); }, 10s))
      << "out: " << c.out << "\nerr: " << c.err;
  auto begin = Clock::now();
  c.CloseInput();
  EXPECT_EQ(c.Wait(5s), 0) << c.err;
  EXPECT_LT(Clock::now() - begin, 5s);
  c.Pump([](const std::string& out) { return Has(out, "after serve\n"); }, 2s);

  const std::string want =
      R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"velmora","version":"0.10.1"}}})"
      "\n";
  ASSERT_TRUE(c.out.starts_with(want)) << c.out;
  std::string rest = c.out.substr(want.size());
  const std::string one = R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"quiet"}]}})" "\n";
  const std::string three = R"({"jsonrpc":"2.0","id":3,"result":{}})" "\n";
  EXPECT_TRUE(rest == one + three + "after serve\n" || rest == three + one + "after serve\n") << rest;
  EXPECT_TRUE(Has(c.err, "noise on cout\n")) << c.err;
  EXPECT_TRUE(Has(c.err, "noise from printf\n")) << c.err;
}

}  // namespace
