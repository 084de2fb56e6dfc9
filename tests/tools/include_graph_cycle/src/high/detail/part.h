// A subfolder belongs to the folder above it that holds files: this include is src/high's.
#include "low/low.h"
