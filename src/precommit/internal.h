// Helpers shared by the gate's source files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "precommit/precommit.h"

namespace vel::precommit {

// Identity of a refusal whose reasons are printed already.
inline constexpr const char* kRefusedPrinted = "precommit.refused";

// git in root with standard output taken alone; a failing run gives the exit
// description and git's standard error. extraEnv goes to this child only.
Result<std::string> gitCapture(executil::Runner& runner, const std::string& root, const std::vector<std::string>& args,
                               const std::vector<std::string>& extraEnv = {});
// The names of a -z listing, in git's order; empty names dropped.
std::vector<std::string> splitNames(std::string_view out);
// The file of a "/"-separated path below root, in the system's separators.
std::string onDisk(const std::string& root, const std::string& rel);
// Unprefixed line on standard error.
void printLine(const std::string& text);

bool isGitopsSecretsYAML(const std::string& path);
bool isGitopsGeneratedYAML(const std::string& path);

// Encrypts or repairs the staged GitOps secret files that need it and stages
// them again; true when anything was staged again.
Result<bool> prepareStagedGitopsSecretsYAML(const Gate& gate, const std::string& root,
                                            const std::vector<std::string>& staged);

}  // namespace vel::precommit
