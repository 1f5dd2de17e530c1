// Two subsystems on one level do not include each other.
#include "account/Other.h"
