// The include that runs back up: high already includes low twice.
#include "high/high.h"
