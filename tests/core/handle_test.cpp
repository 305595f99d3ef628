#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>

#include "core/handle.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vel::core {
namespace {

#if !defined(_WIN32)
bool MakePipe(int fds[2]) { return ::pipe(fds) == 0; }
long ReadSome(int fd, char* buf, unsigned n) { return static_cast<long>(::read(fd, buf, n)); }
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// What a case does with the owner of a pipe's write end; the read end then
// tells whether the write end was closed (end of input) or is still open.
TEST(Fd, ClosesExactlyOnceWhateverPathTheOwnerTakes) {
  struct Case {
    const char* name;
    std::function<void(Fd&)> act;
    bool closed;
  };
  const Case cases[] = {
      {"goes out of scope", [](Fd&) {}, true},
      {"reset", [](Fd& w) { w.Reset(); }, true},
      {"closed, then closed and reset again", [](Fd& w) {
         EXPECT_EQ(w.Close(), 0);
         EXPECT_EQ(w.Close(), 0);
         w.Reset();
       }, true},
      {"moved into another owner that goes", [](Fd& w) { Fd other(std::move(w)); }, true},
      {"moved by assignment over an empty owner", [](Fd& w) {
         Fd other;
         other = std::move(w);
       }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_TRUE(MakePipe(fds));
    Fd r(fds[0]);
    {
      Fd w(fds[1]);
      c.act(w);
    }
    char b = 0;
    EXPECT_EQ(ReadSome(r.Get(), &b, 1), 0) << "the write end is still open";
  }
}

// The number a closed descriptor had is soon another file's: an owner that
// was moved from or closed must not close it a second time.
TEST(Fd, AnOwnerMovedFromClosesNothingLater) {
  int fds[2];
  ASSERT_TRUE(MakePipe(fds));
  Fd r(fds[0]);
  int reused = -1;
  {
    Fd w(fds[1]);
    { Fd other(std::move(w)); }
    reused = ::dup(r.Get());  // the lowest free number: the write end's, as a rule
    ASSERT_GE(reused, 0);
  }
  EXPECT_TRUE(IsOpen(reused));
  ::close(reused);
}

TEST(Fd, ReleaseGivesUpAndResetTakesOver) {
  int fds[2];
  ASSERT_TRUE(MakePipe(fds));
  Fd r(fds[0]), w(fds[1]);
  int raw = w.Release();
  EXPECT_FALSE(w);
  EXPECT_EQ(w.Get(), -1);
  EXPECT_TRUE(IsOpen(raw));

  // An owner given another descriptor closes the one it had.
  Fd holder(r.Release());
  holder.Reset(raw);
  EXPECT_FALSE(IsOpen(fds[0]));
  EXPECT_TRUE(IsOpen(raw));
  EXPECT_EQ(holder.Close(), 0);
  EXPECT_FALSE(IsOpen(raw));

  // A close the system refuses reports its reason; the owner is empty afterwards.
  Fd stale(raw);
  EXPECT_EQ(stale.Close(), EBADF);
  EXPECT_FALSE(stale.Valid());
}

#else
bool IsOpen(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != 0;
}

TEST(Handle, ClosesOnceAndTreatsBothEmptyValuesAsNothing) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    Handle h(raw);
    Handle moved(std::move(h));
    EXPECT_FALSE(h.Valid());
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));
  for (HANDLE none : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    Handle h(none);
    EXPECT_FALSE(h);
    EXPECT_EQ(h.Close(), 0);
  }
  Handle given(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE kept = given.Release();
  EXPECT_FALSE(given);
  EXPECT_TRUE(IsOpen(kept));
  Handle owner(kept);
  EXPECT_EQ(owner.Close(), 0);
  EXPECT_FALSE(IsOpen(kept));
}
#endif

}  // namespace
}  // namespace vel::core
