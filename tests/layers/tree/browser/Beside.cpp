// Two subsystems on one level do not include each other.
#include "compressor_ui/Other.h"
