#include "../two/two.h"
