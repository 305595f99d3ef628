#include "support/in_process.h"

namespace vel::support {

InProcess::InProcess() : InProcess(EnvMap{}) {}

InProcess::InProcess(EnvMap environment) : env(std::move(environment)) {
  ctx_.out = &out_;
  ctx_.err = &err_;
  ctx_.in = &in_;
  ctx_.lookupEnv = [this](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  ctx_.now = [this] {
    std::lock_guard<std::mutex> lock(clockMu_);
    return now_ ? *now_ : core::Clock::now();
  };
}

void InProcess::SetNow(core::Clock::time_point t) {
  std::lock_guard<std::mutex> lock(clockMu_);
  now_ = t;
  ctx_.sleep = [this](core::Clock::duration d) { Advance(d); };
}

void InProcess::Advance(core::Clock::duration d) {
  std::lock_guard<std::mutex> lock(clockMu_);
  now_ = (now_ ? *now_ : core::Clock::now()) + d;
}

RunResult InProcess::Run(const std::function<void()>& body) {
  out_.str("");
  out_.clear();
  err_.str("");
  err_.clear();
  in_.str(input);
  in_.clear();
  RunResult result;
  try {
    body();
  } catch (const core::ExitRequest& e) {
    result.status = e.status;
    err_ << e.report;
  }
  result.out = out_.str();
  result.err = err_.str();
  return result;
}

}  // namespace vel::support
