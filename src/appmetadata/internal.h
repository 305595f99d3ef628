// Shared by the package's files: path and file tests of the check.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/fileview.h"

namespace vel::appmetadata {

// Joined and cleaned with the system's separator.
std::string join(std::initializer_list<std::string_view> elems);
// path relative to root when it lies below it, else path itself.
std::string rel(const std::string& root, const std::string& path);

bool fileExists(const core::FileView& files, const std::string& path);  // anything, links followed
bool dirExists(const core::FileView& files, const std::string& path);
// Readable and more than white space.
bool fileNonEmpty(const core::FileView& files, const std::string& path);
// The file's text without surrounding white space; "" when unreadable.
std::string readTrimmed(const core::FileView& files, const std::string& path);

// Names of the folder's sub-folders in name order; empty when it cannot be listed.
std::vector<std::string> subFolders(const core::FileView& files, const std::string& path);

}  // namespace vel::appmetadata
