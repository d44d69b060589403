#include "three/three.h"
