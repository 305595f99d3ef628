// Slot and port choice against real listeners on 127.0.0.1 (Linux: the
// owners are read from /proc).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "bootstrap/bootstrap.h"
#include "core/format.h"
#include "executil/host.h"
#include "mobile/mobile.h"
#include "support/support.h"

namespace vel::mobile {
namespace {

// Listening sockets held by the test, closed at its end.
class Listeners {
 public:
  ~Listeners() {
    for (int fd : fds_) ::close(fd);
  }
  bool Listen(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      return false;
    }
    fds_.push_back(fd);
    return true;
  }

 private:
  std::vector<int> fds_;
};

executil::Host LinuxHost() {
  return support::HostOver(core::ProcessContext(), {{"PATH", "/usr/bin:/bin"}}, core::RealFiles(), "linux",
                           executil::SystemRunner());
}

// A base whose ports at `taken` offsets this test now listens on and whose
// ports at `free` offsets nobody listens on.
int HoldBlock(Listeners& l, executil::Host& h, const std::vector<int>& taken, const std::vector<int>& free) {
  std::mt19937 rng(std::random_device{}());
  for (int tries = 0; tries < 50; ++tries) {
    // Below the kernel's range of outgoing ports (32768 on), whose
    // connections elsewhere would hold a port that no one listens on.
    int base = 20000 + static_cast<int>(rng() % 12000);
    bool ok = true;
    for (int off : free) ok = ok && !bootstrap::PortListening(h, base + off).value_or(true);
    for (int off : taken) ok = ok && l.Listen(base + off);
    if (ok) return base;
  }
  ADD_FAILURE() << "no free block found";
  return 0;
}

TEST(FreeInstance, DeviceSlotsProbeInOrder) {
  auto h = LinuxHost();
  Listeners l;
  // chrome is never probed: slot 0 even when its port is busy.
  int base = HoldBlock(l, h, {0, 3, 4}, {5});
  EXPECT_EQ(PickFreeInstance(h, base, 20, "chrome").value_or(-1), 0);
  EXPECT_EQ(PickFreeInstance(h, base, 20, "ios_device").value_or(-1), 2);

  Listeners all;
  int full = HoldBlock(all, h, {6, 7, 8}, {});
  auto none = PickFreeInstance(h, full, 20, "Android-Device");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "all three ports for android-device are in use; stop another session first");
}

TEST(PortForRun, CandidatesInTheNextBlocks) {
  auto h = LinuxHost();
  struct Case {
    const char* name;
    const char* target;
    int stride;
    std::vector<int> taken, free;
    int wantOffset;  // from base; -1: the "no free port" error
  };
  const Case cases[] = {
      {"chrome is never checked", "web", 20, {0}, {}, 0},
      {"emulator port taken: next block", "android-emulator", 20, {2}, {22}, 22},
      {"stride 0 means 20", "ios-simulator", 0, {1, 21}, {41}, 41},
      {"own stride", "android-device", 7, {6}, {13}, 13},
      {"all three taken", "android", 30, {2, 32, 62}, {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Listeners l;
    int base = HoldBlock(l, h, c.taken, c.free);
    auto got = ResolvePortForRun(h, base, c.stride, c.target, 0);
    if (c.wantOffset >= 0) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, base + c.wantOffset);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(),
                Sprintf("no free port for android-emulator near %d (also tried +30 and +60)", base + 2));
    }
  }
}

TEST(PortForRun, RangeAndTargetErrors) {
  auto h = LinuxHost();
  auto high = ResolvePortForRun(h, 65530, 20, "android-device", 0);
  ASSERT_FALSE(high);
  EXPECT_EQ(high.error().Message(), "computed port 65536 is out of range");
  auto unknown = ResolvePortForRun(h, 4000, 20, "TV", 0);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "unknown run target: TV");
  auto slot = ResolvePortForRun(h, 4000, 20, "ios-device", 5);
  ASSERT_FALSE(slot);
  EXPECT_EQ(slot.error().Message(), "ios-device port slot must be 0, 1, or 2");
}

}  // namespace
}  // namespace vel::mobile
