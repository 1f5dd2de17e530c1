#pragma once
// Downward: allowed.
#include "parameters/Fine.h"
