/*
 * Formats byte counts and the download line, and draws that line in place at most once per
 * interval, padding it with spaces over a longer earlier line.
 */
#include <ostream>

#include "core/format.h"
#include "download/download.h"

namespace vel::download {

std::string SizeText(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB"};
  if (bytes < 1024) return Sprintf("%d B", bytes);
  std::uint64_t unit = 1024;
  std::size_t i = 0;
  // GiB is the largest unit, so larger sizes still show in GiB.
  while (i + 1 < std::size(kUnits) && bytes >= unit * 1024) {
    unit *= 1024;
    ++i;
  }
  // For 1,572,864 bytes: the unit becomes 1,048,576, tenths is 15, and the text is "1.5 MiB".
  const std::uint64_t tenths = bytes * 10 / unit;  // below 2^64 for every size the downloads allow
  return Sprintf("%d.%d %s", tenths / 10, tenths % 10, kUnits[i]);
}

std::string ProgressText(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return "Downloaded " + SizeText(received);
  // Capped at 100, so more bytes than announced never show above 100%.
  const std::uint64_t percent = received >= *total ? 100 : received * 100 / *total;
  return Sprintf("Downloaded %s of %s (%d%%)", SizeText(received), SizeText(*total), percent);
}

Progress::Progress(std::ostream& out, std::function<core::Clock::time_point()> now, std::chrono::milliseconds every)
    : out_(&out), now_(std::move(now)), every_(every) {}

Progress::~Progress() { Done(); }

void Progress::Add(std::uint64_t bytes) {
  received_ += bytes;
  const auto now = now_();
  // The first call always draws; later calls draw only once `every` has passed since the last
  // drawing.
  if (drawn_ && now - *drawn_ < every_) return;
  drawn_ = now;
  draw();
}

void Progress::draw() {
  std::string line = ProgressText(received_, total_);
  // A shorter line than one before leaves none of it behind.
  if (line.size() < width_) line.append(width_ - line.size(), ' ');
  width_ = line.size();
  *out_ << '\r' << line << std::flush;
}

void Progress::Done() {
  // Nothing was drawn, so nothing needs clearing.
  if (width_ == 0) return;
  *out_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
  width_ = 0;
}

}  // namespace vel::download
