// A list answer read as it arrives, for text listings of answers too large to
// hold: each element is read straight from the window it stands in, handed
// out and dropped, so only the element under way is kept. The outcome is
// ReadEach's with a restart, in every case:
// - an answer that does not open with an array is kept whole and read by it;
// - once something does not read straight, the rest is kept, and the part
//   already handed out stands in as filler of the same lines and columns
//   (elements that read straight decode without error the general way too,
//   and the general way's errors name only lines, columns and members), so the
//   general way over that text gives the whole answer's error.
//
// Include it only in .cpp files or a package's internal header (straight.h).
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "json/straight.h"

namespace vel::json {

namespace detail {

// Where the element that starts at `at` ends, following strings and
// brackets only; resumable, for an element that spans several chunks.
struct ElementScan {
  std::size_t at = 0;
  std::size_t depth = 0;
  bool started = false, inString = false, escaped = false;

  // The end, or npos when the text runs out first.
  std::size_t End(std::string_view text) {
    for (; at < text.size(); ++at) {
      const char c = text[at];
      if (inString) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          inString = false;
          if (depth == 0) return ++at;
        }
        continue;
      }
      if (c == '"') {
        inString = started = true;
      } else if (c == '{' || c == '[') {
        ++depth;
        started = true;
      } else if (c == '}' || c == ']') {
        if (depth == 0) return at;  // a scalar's end, or a bracket out of place
        if (--depth == 0) return ++at;
      } else if (c == ',') {
        if (depth == 0) return at;
      } else if (IsWhiteSpace(c)) {
        if (depth == 0 && started) return at;
      } else {
        started = true;
      }
    }
    return std::string_view::npos;
  }
};

// Text of the same line count whose last line is as long, opening an array
// and closing one value in it: what stands for the elements handed out.
std::string ArrayFiller(std::size_t newlines, std::size_t lastLine);

}  // namespace detail

template <class T>
class ListStream {
 public:
  // Elements are read once `window` bytes are waiting: the one cut at the
  // window's end is looked at again once it has arrived, which a large
  // window makes rare.
  static constexpr std::size_t kWindow = std::size_t{128} << 10;

  ListStream(std::function<void(T&)> each, std::function<void()> restart, std::size_t window = kWindow)
      : each_(std::move(each)), restart_(std::move(restart)), window_(window) {}

  void Feed(std::string_view chunk) {
    if (chunk.empty()) return;
    any_ = true;
    buf_.append(chunk);
    if (state_ == State::Lead) lead();
    if ((state_ == State::Items || state_ == State::After) && buf_.size() - pos_ >= window_) items(false);
  }

  // Nothing arrived.
  bool Empty() const { return !any_; }

  // As ReadEach(text, each, restart) over the whole answer.
  Result<bool> Finish() {
    if (state_ == State::Lead) state_ = State::Whole;
    if (state_ == State::Items || state_ == State::After) items(true);
    if (state_ == State::Whole) return ReadEach<T>(std::string_view(buf_), each_, restart_);
    if (state_ == State::After) return true;
    if (dropped_ > 0) buf_.insert(0, detail::ArrayFiller(newlines_, lastLine_));
    auto list = Unmarshal<List<T>>(buf_);
    if (!list) {
      restart_();
      return std::unexpected(list.error());
    }
    // Not expected (what failed straight fails the general way), but then the
    // elements after the filler's one are the rest.
    for (std::size_t k = (dropped_ > 0 ? 1 : 0) + handed_ - dropped_; k < list->size(); ++k) each_((*list)[k]);
    return true;
  }

  // The answer, or the text that stands for it, for an error's message.
  std::string_view Text() const { return buf_; }

 private:
  enum class State { Lead, Items, After, Whole, Kept };

  void lead() {
    std::size_t k = 0;
    while (k < buf_.size() && IsWhiteSpace(buf_[k])) ++k;
    if (k == buf_.size()) return;
    if (buf_[k] != '[') {
      state_ = State::Whole;
      return;
    }
    state_ = State::Items;
    pos_ = k + 1;
  }

  void items(bool eof) {
    for (;;) {
      while (pos_ < buf_.size() && IsWhiteSpace(buf_[pos_])) ++pos_;
      if (pos_ == buf_.size()) break;
      const char c = buf_[pos_];
      if (state_ == State::After) return keep();
      if (expectSep_) {
        if (c == ',') {
          expectSep_ = false;
          afterComma_ = true;
          ++pos_;
          continue;
        }
        if (c != ']') return keep();
        state_ = State::After;
        ++pos_;
        continue;
      }
      if (c == ']' && !afterComma_) {
        state_ = State::After;
        ++pos_;
        continue;
      }
      if (!element(eof)) break;
      if (state_ == State::Kept) return;
    }
    if (eof && state_ == State::Items) return keep();
    compact();
  }

  // One element from pos_; false when it may not have arrived whole yet.
  bool element(bool eof) {
    bool whole = eof;
    if (waiting_) {
      // Read again only once it has arrived whole: a long element is not read
      // over and over as its chunks come.
      if (!eof && scan_.End(buf_) == std::string_view::npos) return false;
      waiting_ = false;
      whole = true;
    }
    Reader r(buf_);
    r.Rewind(Reader::Mark{pos_, 1});
    item_ = T{};
    if (detail::ReadAt(r, item_)) {
      each_(item_);
      ++handed_;
      pos_ = r.Here().at;
      lastEnd_ = pos_;
      expectSep_ = true;
      afterComma_ = false;
      return true;
    }
    if (!whole) {
      scan_ = detail::ElementScan{pos_};
      if (scan_.End(buf_) == std::string_view::npos) {
        waiting_ = true;
        return false;
      }
    }
    keep();
    return true;
  }

  // The rest is kept for the general way.
  void keep() { state_ = State::Kept; }

  // Drops what has been handed out, counting its lines.
  void compact() {
    if (lastEnd_ < (std::size_t{64} << 10) || lastEnd_ * 2 < buf_.size()) return;
    const char* p = buf_.data();
    const char* end = p + lastEnd_;
    const char* lastNewline = nullptr;
    for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, '\n', end - q))) != nullptr; ++q) {
      ++newlines_;
      lastNewline = q;
    }
    lastLine_ = lastNewline != nullptr ? static_cast<std::size_t>(end - lastNewline - 1) : lastLine_ + lastEnd_;
    buf_.erase(0, lastEnd_);
    pos_ -= lastEnd_;
    if (scan_.at >= lastEnd_) scan_.at -= lastEnd_;
    lastEnd_ = 0;
    dropped_ = handed_;
  }

  std::function<void(T&)> each_;
  std::function<void()> restart_;
  const std::size_t window_;
  std::string buf_;
  T item_{};
  State state_ = State::Lead;
  bool any_ = false;
  bool expectSep_ = false;   // an element was read: a comma or the close is next
  bool afterComma_ = false;  // a comma was read: an element is next
  std::size_t pos_ = 0;      // where reading goes on, in buf_
  std::size_t lastEnd_ = 0;  // the end of the last element handed out, in buf_ (0: none since the last drop)
  std::size_t handed_ = 0;
  std::size_t dropped_ = 0;  // of those handed out, dropped from buf_
  bool waiting_ = false;     // the element at pos_ has not arrived whole
  std::size_t newlines_ = 0, lastLine_ = 0;  // of the text dropped
  detail::ElementScan scan_;
};

}  // namespace vel::json
