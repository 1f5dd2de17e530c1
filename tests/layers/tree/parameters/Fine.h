#pragma once
#include "dsp/Kernel.h"
