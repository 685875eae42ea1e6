// The main settings file of the system, "REDURE.INI" in the Windows
// directory (C:\WINNT). Every module that reads or writes its settings names
// it through kIni.
#pragma once

extern const char* const kIni;
