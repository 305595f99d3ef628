// A fast local HTTP/1.1 server for the benchmarks: answers GET requests for
// the given paths with the given files (read once), keeps connections alive,
// one thread per connection. Prints its port on the first line of output.
//
//   canned_server /my/projects=projects.json [/other=file ...]
//
// A request for another path gets 404 with "[]"; any method is answered alike.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Maps each request path to its whole response body. main fills it before the accept loop starts.
// After that the connection threads only read it, so it does not change while they run.
std::map<std::string, std::string> bodies;

// Loops because send may write fewer bytes than asked. MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of SIGPIPE, so one client hanging up cannot end the process.
// Returns false on an error or a zero-byte write.
bool sendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Answers requests on one connection in turn until the peer closes or an I/O call fails. `in`
// keeps bytes read past one request for the next round, so pipelined requests are answered in
// order.
void serve(int fd) {
  // TCP_NODELAY lets the separate header and body writes leave at once instead of waiting to be
  // coalesced, which would add delay to every round trip.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string in;
  char buf[65536];
  for (;;) {
    size_t end;
    // Reads until the blank line that ends the header block. A read of 0 (peer closed) or an error
    // closes the socket and ends the thread.
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) {
        ::close(fd);
        return;
      }
      in.append(buf, static_cast<size_t>(r));
    }
    std::string head = in.substr(0, end);
    // Removes the header block and its four-byte terminator, leaving whatever followed it.
    in.erase(0, end + 4);
    // A request body (Content-Length) is read and dropped.
    size_t length = 0;
    // The scan starts at each CRLF, so the request line itself is never matched, and the last
    // Content-Length line wins. "Content-Length: 12" gives 12, since stoul skips the leading
    // space.
    for (size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos;) {
      at += 2;
      if (strncasecmp(head.c_str() + at, "Content-Length:", 15) == 0) length = std::stoul(head.substr(at + 15));
    }
    while (in.size() < length) {
      ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) {
        ::close(fd);
        return;
      }
      in.append(buf, static_cast<size_t>(r));
    }
    // Drops the body so that the next round starts at the next request.
    in.erase(0, length);
    size_t sp1 = head.find(' ');
    size_t sp2 = head.find(' ', sp1 + 1);
    // The target lies between the first two spaces: "GET /my/projects?page=2 HTTP/1.1" yields
    // "/my/projects?page=2", and the next line cuts off "?page=2".
    std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string path = target.substr(0, target.find('?'));
    auto it = bodies.find(path);
    static const std::string missing = "[]";
    // A reference either to the stored body or to the function-local static "[]". Both outlive the
    // sends below.
    const std::string& body = it != bodies.end() ? it->second : missing;
    std::string status = it != bodies.end() ? "200 OK" : "404 Not Found";
    std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n";
    if (!sendAll(fd, reply.data(), reply.size()) || !sendAll(fd, body.data(), body.size())) {
      ::close(fd);
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    size_t eq = arg.find('=');
    // An argument without '=' ends the program with status 2 before any socket is opened.
    if (eq == std::string::npos) return 2;
    std::ifstream f(arg.substr(eq + 1), std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "canned_server: cannot read %s\n", arg.substr(eq + 1).c_str());
      return 1;
    }
    // Reads the file whole, in binary. A path given twice keeps the last file.
    bodies[arg.substr(0, eq)] = std::string(std::istreambuf_iterator<char>(f), {});
  }
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The zero-initialised address asks for port 0 on loopback, so the kernel picks a free port;
  // getsockname reads it back below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 64) != 0) {
    std::perror("canned_server");
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // The port is flushed at once, because stdout to a pipe is fully buffered and a reader would
  // otherwise not see the line.
  std::printf("%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  for (;;) {
    // A failed accept is simply retried. Each connection gets a detached thread that closes its
    // own socket.
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread(serve, fd).detach();
  }
}
