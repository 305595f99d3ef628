// Everything the test programs share.
#pragma once

#include "support/controls.h"
#include "support/fake_files.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/http_stub.h"
#include "support/in_process.h"
#include "support/marks.h"
#include "support/peers.h"
#include "support/process.h"
#include "support/raw_server.h"
#include "support/rotating_idp.h"
#include "support/runner_stub.h"
#include "support/short_body_server.h"
#include "support/standins.h"
#include "support/temp.h"
