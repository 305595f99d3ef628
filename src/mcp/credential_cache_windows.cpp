#include "mcp/credential_cache.h"

namespace vel::mcp {

// Windows keeps no change time that every write moves: every call reads the files.
std::optional<FileStamp> StampFile(const std::string&) { return std::nullopt; }

bool IsFolder(const std::string&) { return false; }

}  // namespace vel::mcp
