/*
 * Checks the download helpers. ProgressText turns a byte count and an optional total into a line.
 * Progress redraws that line in place on a stream, at most once per interval of an injected clock,
 * and clears it when done or destroyed. Fetch streams an HTTP body into an OutFile while checking
 * the status, a size bound and a SHA-256 digest, and reports failures as a Fault carrying the
 * status or the actual digest. The fault cases run through an in-memory stub, and the progress
 * case through a real local server.
 */
#include "download/download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "core/outfile.h"
#include "encoding/encoding.h"
#include "executil/executil.h"
#include "httpclient/transport.h"
#include "support/support.h"

namespace vel::download {
namespace {

using namespace std::chrono_literals;

// Units step by 1024 with one decimal, and both the decimal and the percentage are cut, not
// rounded: 1535 B is 1.499 KiB, shown as 1.4, and 5.5 of 12 MiB is 45.8%, shown as 45%. A total of
// 0 shows no share, and a count above the total stops at 100%.
TEST(ProgressText, SizesAndShares) {
  struct Case {
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    std::string want;
  };
  const Case cases[] = {
      {0, std::nullopt, "Downloaded 0 B"},
      {1023, std::nullopt, "Downloaded 1023 B"},
      {1024, std::nullopt, "Downloaded 1.0 KiB"},
      {1535, 4096, "Downloaded 1.4 KiB of 4.0 KiB (37%)"},
      {(5u << 20) + (1u << 19), 12u << 20, "Downloaded 5.5 MiB of 12.0 MiB (45%)"},
      {12u << 20, 12u << 20, "Downloaded 12.0 MiB of 12.0 MiB (100%)"},
      {std::uint64_t{3} << 30, std::nullopt, "Downloaded 3.0 GiB"},
      {10, 0, "Downloaded 10 B"},  // an announced length of nothing tells nothing
      {20, 10, "Downloaded 20 B of 10 B (100%)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressText(c.received, c.total), c.want) << c.want;
}

// The line is drawn at the first bytes, then at most once per interval of the
// clock given, in place; Done clears what was drawn.
TEST(Progress, DrawsInPlaceAtMostOncePerInterval) {
  std::ostringstream out;
  auto t = core::Clock::time_point{} + 1000h;
  Progress p(
      out, [&t] { return t; }, 250ms);
  p.Total(10u << 20);
  p.Add(1u << 20);
  const std::string first = "\rDownloaded 1.0 MiB of 10.0 MiB (10%)";
  EXPECT_EQ(out.str(), first);
  // With the interval at 250 ms, the adds at +100 and +249 ms stay silent and the one at +250 ms
  // draws the 4 MiB total, so the interval counts from the last drawing and ends at exactly 250
  // ms.
  t += 100ms;
  p.Add(1u << 20);
  t += 149ms;
  p.Add(1u << 20);
  EXPECT_EQ(out.str(), first) << "drawn again before the interval ended";
  t += 1ms;
  p.Add(1u << 20);
  const std::string second = first + "\rDownloaded 4.0 MiB of 10.0 MiB (40%)";
  EXPECT_EQ(out.str(), second);
  p.Done();
  // Done overwrites the 36 characters of the last text with spaces and returns the cursor; a
  // second Done writes nothing.
  EXPECT_EQ(out.str(), second + "\r" + std::string(36, ' ') + "\r");
  p.Done();
  EXPECT_EQ(out.str(), second + "\r" + std::string(36, ' ') + "\r") << "nothing left to clear";
}

TEST(Progress, AShorterLineCoversTheLongerOne) {
  std::ostringstream out;
  auto t = core::Clock::time_point{} + 1000h;
  Progress p(out, [&t] { return t; });
  p.Add(1023 * 1024);
  t += 1s;
  p.Add(1024);
  // The 18-character MiB line is padded with 3 spaces to cover the 21-character KiB line it
  // replaces, and Done then clears 21 columns.
  EXPECT_EQ(out.str(), "\rDownloaded 1023.0 KiB\rDownloaded 1.0 MiB   ");
  p.Done();
  EXPECT_TRUE(out.str().ends_with("   \r" + std::string(21, ' ') + "\r")) << out.str();
  std::ostringstream quiet;
  {
    // A Progress that never drew writes nothing when destroyed, while one that drew clears its
    // 14-character line.
    Progress none(quiet, [&t] { return t; });
  }
  EXPECT_EQ(quiet.str(), "") << "nothing drawn, nothing cleared";
  std::ostringstream cleared;
  {
    Progress left(cleared, [&t] { return t; });
    left.Add(1);
  }
  EXPECT_EQ(cleared.str(), "\rDownloaded 1 B\r              \r") << "cleared when it goes";
}

// What each answer gives, through an in-memory transport.
TEST(Fetch, Faults) {
  const std::string body = "release bytes";
  const std::string good = encoding::SHA256Hex(body).value();
  struct Case {
    const char* name;
    int status;
    bool anySuccess;
    std::size_t maxBytes;
    std::string sha256;
    std::optional<Fault> fault;  // nullopt: the file holds the body
  };
  // A maxBytes of 0 means no bound, and an empty sha256 skips the check. Without anySuccess only
  // 200 is taken; with it, 201 passes but 404 still fails. A body exactly at the bound is
  // accepted, and one byte over gives TooLarge.
  const Case cases[] = {
      {"200", 200, false, 0, good, std::nullopt},
      {"unchecked", 200, false, 0, "", std::nullopt},
      {"201 where only 200 carries the file", 201, false, 0, good, Fault::Status},
      {"201 among the successes", 201, true, 0, good, std::nullopt},
      {"404", 404, true, 0, good, Fault::Status},
      {"over the bound", 200, false, body.size() - 1, good, Fault::TooLarge},
      {"exactly the bound", 200, false, body.size(), good, std::nullopt},
      {"another digest", 200, false, 0, std::string(64, '0'), Fault::Digest},
  };
  for (const auto& c : cases) {
    support::HttpStub server;
    server.Script("GET", "/file", c.status, body);
    support::TempDir dir;
    core::OutFile file;
    ASSERT_TRUE(file.Create((dir / "file.part").string(), true));
    executil::InterruptWatch interrupts;
    Request req{.url = server.URL() + "/file", .maxBytes = c.maxBytes, .sha256 = c.sha256, .anySuccess = c.anySuccess};
    auto r = Fetch(*server.Transport(), req, file, interrupts, nullptr);
    if (!c.fault) {
      ASSERT_TRUE(r) << c.name;
      ASSERT_TRUE(file.SyncAndClose()) << c.name;
      EXPECT_EQ(support::ReadFile(dir / "file.part"), body) << c.name;
      file.Keep();
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().fault, *c.fault) << c.name;
    if (c.fault == Fault::Status) {
      EXPECT_EQ(r.error().status, c.status) << c.name;
    }
    // A digest mismatch reports the digest actually received, and no underlying cause.
    if (c.fault == Fault::Digest) {
      EXPECT_EQ(r.error().actual, good) << c.name;
      EXPECT_FALSE(r.error().cause) << c.name;
    }
  }
}

// Over the wire the progress learns the announced length, and is cleared
// before Fetch returns.
TEST(Fetch, ShowsProgressOfTheAnnouncedLength) {
  // 300000 bytes are 292.97 KiB, shown as 292.9. The clock moves a second on each reading, so
  // every chunk is drawn, and the output has to end with the full line cleared by spaces one
  // shorter than it, since the leading carriage return takes no column.
  const std::string body(300000, 'x');
  support::FakeServer server;
  server.Script("GET", "/big", 200, body, {{"Content-Type", "application/octet-stream"}});
  support::TempDir dir;
  core::OutFile file;
  ASSERT_TRUE(file.Create((dir / "big.part").string(), true));
  executil::InterruptWatch interrupts;
  std::ostringstream out;
  auto t = core::Clock::time_point{} + 1000h;
  Progress progress(out, [&t] { return t += 1s; });  // every chunk is drawn
  Request req{.url = server.URL() + "/big", .maxBytes = 1u << 20};
  auto r = Fetch(*support::RealTransport(), req, file, interrupts, &progress);
  ASSERT_TRUE(r);
  const std::string shown = out.str();
  const std::string last = "\rDownloaded 292.9 KiB of 292.9 KiB (100%)";
  EXPECT_TRUE(shown.starts_with("\rDownloaded ")) << shown;
  EXPECT_NE(shown.find(" of 292.9 KiB ("), std::string::npos) << shown;
  EXPECT_TRUE(shown.ends_with(last + "\r" + std::string(last.size() - 1, ' ') + "\r")) << shown;
}

}  // namespace
}  // namespace vel::download
