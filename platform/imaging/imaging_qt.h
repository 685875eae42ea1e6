// The picture of a loaded bitmap handle as a QImage, for Qt callers that
// draw it themselves or look at its pixels.
#pragma once

#include <QImage>

#include "platform/imaging/imaging.h"

// Null when nothing is loaded.
const QImage* ImagingImage(const struct_LEAD_Bitmap& bitmap);
