// A Runner for unit tables: every command the code under test may run is
// registered with its answer; each registration answers one call. A call that
// no registration matches fails the test, and so does a registration still
// unused when the stub goes away, so a table states every program a case runs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "executil/executil.h"

namespace vel::support {

class RunnerStub : public executil::Runner {
 public:
  class Expectation {
   public:
    // Standard output and standard error the command writes.
    Expectation& Prints(std::string out);
    Expectation& PrintsErr(std::string err);
    // Ends with this status ("exit status N"), or with the given exit text.
    Expectation& Exits(int status, std::string exitText = {});
    // The program cannot be started: Run and Start give this error.
    Expectation& FailsToStart(std::string message);
    // Started with Start, it runs until killed.
    Expectation& KeepsRunning();
    // Extra checks on the command (folder, environment, streams, input).
    Expectation& Inspect(std::function<void(const executil::Command&)> check);

   private:
    friend class RunnerStub;
    std::string pattern_;
    std::string out_, err_;
    int status_ = 0;
    std::string exitText_;
    std::optional<std::string> startError_;
    bool keepsRunning_ = false;
    std::function<void(const executil::Command&)> check_;
    bool used_ = false;
  };

  // Output a command copies to the console (Tee, Inherit) goes to console's
  // streams, which must outlive the stub: an InProcess's Context() to check
  // it, the process's by default.
  RunnerStub();
  explicit RunnerStub(const core::Context& console);
  ~RunnerStub() override;
  RunnerStub(const RunnerStub&) = delete;
  RunnerStub& operator=(const RunnerStub&) = delete;

  // `pattern` is an RE2 expression searched in the command line (name and
  // arguments joined by spaces, as Command::Line gives it); anchor it with ^ and $
  // to match the whole line. The first unused registration that matches answers.
  Expectation& Register(std::string pattern);
  // LookPath finds `name` at `path`; names not given are not found.
  void Program(std::string name, std::string path);

  // Every command run or started so far, in order.
  std::vector<executil::Command> Calls() const;

  Result<executil::Finished> Run(const executil::Command& cmd) override;
  Result<std::unique_ptr<executil::Process>> Start(const executil::Command& cmd) override;
  Result<std::string> LookPath(std::string_view name) override;

 private:
  // The registration that answers, or nullptr after reporting the unexpected call.
  Expectation* Take(const executil::Command& cmd);
  executil::Finished Answer(const Expectation& e, const executil::Command& cmd) const;

  const core::Context* console_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Expectation>> expectations_;
  std::map<std::string, std::string, std::less<>> programs_;
  std::vector<executil::Command> calls_;
};

}  // namespace vel::support
