// A lower layer naming a header of a higher one: the check reports this line.
#include "Fine.h"
#include "framework/Shared.h"
