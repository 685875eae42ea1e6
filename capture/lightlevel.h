// Motion and low-light detection of the camera pictures.
//
// Not built yet. Until it is, AnalyzeImage does nothing: no frame is marked
// as having motion (flag 0x04) and no low light is measured.
#pragma once

// Analyses the newest frame of camera index 0..31 right after the buffer
// swap: marks motion and measures the light. Image-control thread only.
void AnalyzeImage(int c);
