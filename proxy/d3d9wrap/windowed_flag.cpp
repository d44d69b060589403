/*
 * Gives the windowed-mode request its one definition, which includers of the header share.
 */
#include "windowed_flag.h"

uint8_t WindowedFlag = 0;
