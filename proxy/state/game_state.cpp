/*
 * Holds the definitions behind the header's declarations, both zero at load.
 */
#include "state/game_state.h"

void* GameWindow = nullptr;
uint8_t WindowedFlag = 0;
