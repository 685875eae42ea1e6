#include "transaction/netmon_seams.h"

// Empty until the network transaction monitor is built (see the header).
bool GetMonDevTransFields(int /*device*/, MonDevTransFields& /*fields*/) { return false; }
int GetCfgCh(int /*device*/) { return 0; }
bool UnitUseEbcdic(int /*device*/) { return false; }
