// Pieces of the package that its tests reach directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "androidsdk/androidsdk.h"

namespace vel::androidsdk {

// The steps of the JDK search.
bool validJavaHome(const executil::Host& h, const std::string& dir);
std::string javaHomeFromAsdf(executil::Host& h);
std::string javaHomeFromLibexec(executil::Host& h);
std::string javaHomeFromPath(const executil::Host& h);
void ensureJavaHomeEnv(executil::Host& h);

}  // namespace vel::androidsdk
