// Shared by the client's own files only.
#pragma once

namespace vel::httpclient::internal {

// curl_global_init, once per process, before the first handle of any thread.
void EnsureCurl();

}  // namespace vel::httpclient::internal
