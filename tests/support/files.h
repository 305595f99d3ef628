// Small file helpers for test fixtures.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vel::support {

// The whole file; an empty text and a test failure when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Creates missing parent folders; the file gets exactly `mode`, whatever the umask.
void WriteFile(const std::filesystem::path& path, std::string_view text, unsigned mode = 0644);
// Permission bits (mode & 07777), or -1 when the path does not exist.
int FileMode(const std::filesystem::path& path);
// What FileMode reads back for an existing path given `mode`: the mode itself on POSIX;
// on Windows only the owner's write bit survives (read-only or not), execution follows
// the name (.exe, .bat, .cmd, .com) and folders read 0777.
int ModeKept(const std::filesystem::path& path, unsigned mode);

// The system's words for a file that is not there, as an error message carries them: "no such
// file or directory" on POSIX; Windows tells a missing file from a missing folder on its way.
std::string FileNotFoundText();
std::string FolderNotFoundText();
// The path with the running system's separator ("\\" on Windows).
std::string NativePath(std::string path);

// Changes the working folder for one test and goes back afterwards.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& dir);
  ~InFolder();
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace vel::support
