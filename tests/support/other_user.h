// A second local user for tests of folders that users share (POSIX): it
// plants entries through setpriv where the machine allows it, else the test,
// running as root, makes them and hands them to that user's uid.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace vel::support {

class OtherUser {
 public:
  static constexpr unsigned kID = 4242;

  // Root is needed either way; setpriv is used when it runs.
  OtherUser() {
    if (::geteuid() != 0) return;
    available_ = true;
    viaSetpriv_ = std::filesystem::exists("/usr/bin/setpriv") && Sh("true").status == 0;
  }
  bool Available() const { return available_; }
  bool ViaSetpriv() const { return viaSetpriv_; }

  // The script run by /bin/sh as that user, $1 and $2 its arguments.
  RunResult Sh(const std::string& script, const std::string& a = "", const std::string& b = "") const {
    const std::string id = std::to_string(kID);
    return RunBinary("/usr/bin/setpriv",
                     {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", "/bin/sh", "-c", script, "sh", a, b},
                     {{"PATH", "/usr/bin:/bin"}});
  }

  // The program (with its arguments) started as that user, running beside
  // the test; only with setpriv (ViaSetpriv).
  std::unique_ptr<Child> Start(const std::string& program, const std::vector<std::string>& args) const {
    const std::string id = std::to_string(kID);
    std::vector<std::string> argv{"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", program};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Child>("/usr/bin/setpriv", argv, EnvMap{{"PATH", "/usr/bin:/bin"}});
  }

  // A folder of that user's with the mode (its parents must exist).
  bool Mkdir(const std::filesystem::path& dir, unsigned mode) const {
    if (viaSetpriv_) return Sh("mkdir \"$1\" && chmod \"$2\" \"$1\"", dir.string(), octal(mode)).status == 0;
    std::error_code ec;
    std::filesystem::create_directory(dir, ec);
    return !ec && ::chmod(dir.c_str(), mode) == 0 && ::lchown(dir.c_str(), kID, kID) == 0;
  }
  // A symbolic link of that user's at link, pointing to target.
  bool Link(const std::filesystem::path& target, const std::filesystem::path& link) const {
    if (viaSetpriv_) return Sh("ln -s \"$1\" \"$2\"", target.string(), link.string()).status == 0;
    std::error_code ec;
    std::filesystem::create_symlink(target, link, ec);
    return !ec && ::lchown(link.c_str(), kID, kID) == 0;
  }
  // Whether that user can read the file; only with setpriv (ViaSetpriv).
  bool CanRead(const std::filesystem::path& file) const {
    return viaSetpriv_ && Sh("cat \"$1\" >/dev/null 2>&1", file.string()).status == 0;
  }

 private:
  static std::string octal(unsigned mode) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%o", mode);
    return buf;
  }
  bool available_ = false;
  bool viaSetpriv_ = false;
};

}  // namespace vel::support
