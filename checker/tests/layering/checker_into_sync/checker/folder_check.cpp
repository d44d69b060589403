// The checker reaching into the mods sync's insides: only its public header may be used.
#include "modsync/ModSync.h"
#include "modsync/SyncRecord.h"
