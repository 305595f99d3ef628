// The run request of run-local, declared beside the run targets.
#pragma once

#include "mobile/request.h"

namespace vel::runlocal {

using RunRequest = mobile::RunRequest;

}  // namespace vel::runlocal
