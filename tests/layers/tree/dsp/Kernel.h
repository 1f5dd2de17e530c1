#pragma once
// Through "../": the check resolves the path and reports it.
#include "../engine/Processor.h"
