// Extra object placements, given their chance before every frame is presented.
#pragma once

void LoadExtraPlacements();
