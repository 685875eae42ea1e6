// SpaceSweeper: one clean-up run of today's image drive (see sweeper.h).
// No arguments; the exit code is always 0.
#include "maintenance/spacesweeper/sweeper.h"

int main() { return sweeper::SpaceSweeperMain(); }
