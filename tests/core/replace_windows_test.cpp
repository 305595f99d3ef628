// Replacing a file another reader holds open: Windows refuses the move while
// the handle lives, even with delete sharing, so saves wait for the reader.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/fsutil.h"
#include "core/outfile.h"
#include "core/wintext.h"

namespace vel::core {
namespace {

// A reader holding the file open with read, write and delete sharing still blocks the rename. A
// reader that closes after 300 ms must be outlasted by the save's retries. One that stays must
// make the save fail, leaving "old" and a message naming the rename. Both WriteFileAtomic and the
// OutFile steps are checked.
TEST(ReplaceWindows, WaitsForABriefReaderAndGivesUpOnOneThatStays) {
  struct Case {
    const char* name;
    int holdMs;  // how long the reader keeps the file open; -1 for the whole save
    bool saved;
  };
  const Case cases[] = {{"brief reader", 300, true}, {"reader that stays", -1, false}};
  // The process id keeps concurrent runs out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("vel-replace-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(dir);
  for (const auto& c : cases) {
    for (bool outFile : {false, true}) {
      std::string path = (dir / "profiles.json").string();
      // Reset to "old" each round, since an earlier round may have saved "new".
      ASSERT_TRUE(WriteFileAtomic(path, "old", 0600)) << c.name;
      HANDLE reader = CreateFileW(win::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(reader, INVALID_HANDLE_VALUE) << c.name;
      std::jthread closer;
      if (c.holdMs >= 0) {
        // Captures the reader by reference, so the save must finish before the join below.
        closer = std::jthread([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
          CloseHandle(reader);
        });
      }
      Result<void> r;
      if (outFile) {
        OutFile out;
        r = out.CreateTemp(dir.string(), "save");
        if (r) r = out.Write("new");
        if (r) r = out.SyncAndClose();
        if (r) r = out.MoveTo(path);
      } else {
        r = WriteFileAtomic(path, "new", 0600);
      }
      bool saved = r.has_value();
      // Taken before the handle closes, so the message is the save's own.
      std::string message = r ? "" : r.error().Message();
      // The handle is closed exactly once, by the thread when one was started, else here after the
      // save.
      if (closer.joinable()) {
        closer.join();
      } else {
        CloseHandle(reader);
      }
      EXPECT_EQ(saved, c.saved) << c.name << " outfile=" << outFile << ": " << message;
      auto content = ReadFile(path);
      ASSERT_TRUE(content) << c.name;
      EXPECT_EQ(*content, c.saved ? "new" : "old") << c.name << " outfile=" << outFile;
      if (!c.saved) {
        EXPECT_NE(message.find("rename"), std::string::npos) << message;
      }
    }
  }
  // The error_code form keeps a failed cleanup from throwing out of the test.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace vel::core
