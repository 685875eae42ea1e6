#include "capture/lightlevel.h"

void AnalyzeImage(int) {}
