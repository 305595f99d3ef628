// Windows keeps one permission bit: the read-only attribute, which the
// owner's write bit maps to (std::filesystem's view of it).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "core/wintext.h"
#include "support/files.h"

namespace vel::support {

void WriteFile(const std::filesystem::path& path, std::string_view text, unsigned mode) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::error_code ec;
  // Owner write is restored first, because a file left read-only by an earlier call (a mode
  // without 0200) would refuse the truncating open; ec absorbs the error when the file does not
  // exist yet.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) {
    ADD_FAILURE() << "cannot write " << path;
    return;
  }
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  f.close();
  if (!f) ADD_FAILURE() << "short write to " << path;
  // std::filesystem maps these bits onto the read-only attribute, which is set when the owner
  // write bit 0200 is absent.
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode & 07777),
                               std::filesystem::perm_options::replace, ec);
}

int ModeKept(const std::filesystem::path& path, unsigned mode) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return 0777;
  // For example, 0640 keeps the owner write bit and so reads 0666, and 0400 reads 0444. A name
  // "run.BAT" is lowercased to ".bat" and gains 0111, so with 0400 it reads 0555.
  int kept = (mode & 0200) != 0 ? 0666 : 0444;
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".exe" || ext == ".bat" || ext == ".cmd" || ext == ".com") kept |= 0111;
  return kept;
}

std::string FileNotFoundText() { return core::win::ErrorText(ERROR_FILE_NOT_FOUND); }
std::string FolderNotFoundText() { return core::win::ErrorText(ERROR_PATH_NOT_FOUND); }

std::string NativePath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

int FileMode(const std::filesystem::path& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) return -1;
  // perms::mask keeps the 07777 bits, the same range the POSIX FileMode returns.
  return static_cast<int>(st.permissions() & std::filesystem::perms::mask);
}

}  // namespace vel::support
