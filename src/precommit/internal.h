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
// Unprefixed line on err.
void printLine(std::ostream& err, const std::string& text);

bool isGitopsSecretsYAML(const std::string& path);
bool isGitopsGeneratedYAML(const std::string& path);

// One change between HEAD and the index, as git stages it.
struct StagedChange {
  char status = 0;   // git's letter: A, C, D, M, R, T, U or X
  std::string mode;  // the index mode after the change; "000000" once deleted
  std::string path;  // the name after the change, or the deleted name
  std::string from;  // the earlier name of a rename or a copy
  bool InIndex() const { return status != 'D'; }
  bool IsLink() const { return mode == "120000"; }
};

// Encrypts or repairs the staged GitOps secret files that need it and stages
// them again; true when anything was staged again. A secret path staged as a
// link is refused before any file is read.
Result<bool> prepareStagedGitopsSecretsYAML(const Gate& gate, const std::string& root,
                                            const std::vector<StagedChange>& staged);

}  // namespace vel::precommit
