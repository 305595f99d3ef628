// Errors as values: a message, an optional identity code for sentinel errors,
// an optional integer payload (HTTP or exit status), an optional text payload
// (such as an answer body) and the wrapped cause.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vel {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::string code = {}) : message_(std::move(message)), code_(std::move(code)) {}

  const std::string& Message() const { return message_; }
  const std::string& Code() const { return code_; }
  int Status() const { return status_; }
  const std::string& Detail() const { return detail_; }
  const Error* Cause() const { return cause_.get(); }

  Error& WithCode(std::string code) { code_ = std::move(code); return *this; }
  Error& WithStatus(int status) { status_ = status; return *this; }
  Error& WithDetail(std::string detail) { detail_ = std::move(detail); return *this; }
  Error& WithCause(const Error& cause) { cause_ = std::make_shared<Error>(cause); return *this; }

  // True when this error or any error it wraps carries the identity code.
  // An empty code identifies nothing.
  bool Is(std::string_view code) const { return Find(code) != nullptr; }
  // The first error in the chain with the code, or nullptr (always for an empty code).
  const Error* Find(std::string_view code) const {
    if (code.empty()) return nullptr;
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (e->code_ == code) return e;
    }
    return nullptr;
  }

 private:
  std::string message_;
  std::string code_;
  int status_ = 0;
  std::string detail_;
  std::shared_ptr<const Error> cause_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

namespace core {

// An operating-system error text worded as the tool's other errors: the first
// letter in lower case unless the text opens with an acronym ("RFS ...").
std::string LowerErrorText(std::string text);
// The system's text for an errno value, so worded ("no such file or directory").
std::string ErrnoText(int err);

}  // namespace core

}  // namespace vel
