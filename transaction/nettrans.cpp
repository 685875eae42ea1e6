#include "transaction/nettrans.h"

bool GetMonDevTransFields(int /*device*/, MonDevTransFields& /*fields*/) { return false; }
int GetCfgCh(int /*device*/) { return 0; }
bool UnitUseEbcdic(int /*device*/) { return false; }
