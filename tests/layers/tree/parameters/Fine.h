#pragma once
#include "engine/dsp/Kernel.h"
