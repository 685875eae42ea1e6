#include "capture/imageview.h"

void ShowImageSaved(int) {}
