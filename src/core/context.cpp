#include "core/context.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace vel::core {
namespace {

std::atomic<const Context*> current{nullptr};

}  // namespace

const Context& ProcessContext() {
  static const Context* ctx = [] {
    auto* c = new Context;  // never destroyed: background threads may outlive main
    c->out = &std::cout;
    c->err = &std::cerr;
    c->in = &std::cin;
    c->lookupEnv = [](std::string_view name) -> std::optional<std::string> {
      const char* v = std::getenv(std::string(name).c_str());
      if (v == nullptr) return std::nullopt;
      return std::string(v);
    };
    c->now = [] { return Clock::now(); };
    c->exit = [](int status) {
      std::cout.flush();
      std::cerr.flush();
      std::fflush(nullptr);
      std::_Exit(status);
    };
    return c;
  }();
  return *ctx;
}

const Context& Current() {
  const Context* c = current.load(std::memory_order_acquire);
  return c != nullptr ? *c : ProcessContext();
}

ScopedContext::ScopedContext(const Context& ctx) : previous_(current.exchange(&ctx)) {}

ScopedContext::~ScopedContext() { current.store(previous_); }

void Exit(int status) {
  const Context& c = Current();
  c.out->flush();
  c.err->flush();
  c.exit(status);
  throw ExitRequest{status};  // a test exit that returned
}

}  // namespace vel::core
