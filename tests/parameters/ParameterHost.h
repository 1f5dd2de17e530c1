#pragma once

// The parameters' tests share the host stand-ins of tests/support.
#include "support/HostRecorder.h"
