// Calls of the capture engine into the camera windows (their records are
// filled by both hosts). The camera windows are not built yet: until they
// are, these do nothing.
#pragma once

// A picture of camera index 0..31 was stored: its window's next paint shows
// the record icon.
void ShowImageSaved(int c);
