#include "one/one.h"
#include "three/other.h"
