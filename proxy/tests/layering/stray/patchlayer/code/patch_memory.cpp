#include "platform/platform.h"

void Give(void* block) { PlatformRelease(block, 16); VirtualFree(block, 0, 0x8000); }
