// Compiled against the parameters' library alone: the framework sits above the parameters, so
// its headers are not on this file's include roots and the include below must not be found.
// The layers' test builds this file and expects exactly that failure.
#include "parameters/MidiParam.h"
#include "framework/MySharedData.h"
