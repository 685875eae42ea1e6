/*
 * Defines the settings file name; the header's extern declaration gives this const external
 * linkage.
 */
#include "common/mainini.h"

const char* const kIni = "REDURE.INI";
