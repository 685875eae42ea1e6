// Shared libraries loaded at run time, the stand-in for LoadLibrary,
// GetProcAddress and FreeLibrary. A library is always loaded by an explicit
// path (never searched for by bare name in the current folder or the library
// path), with every symbol resolved at load and kept local to the library.
#pragma once

#include <string>

namespace plat {

// An opaque handle of a loaded library; null when nothing is loaded.
using DynLibHandle = void*;

// Loads the library at hostPath (a path with at least one '/'); null when it
// cannot be loaded. The reason of the last failure on this thread is kept
// for DynLibLastError.
DynLibHandle DynLibOpen(const std::string& hostPath);

// Address of the named symbol in the library, or null when it has none.
void* DynLibSymbol(DynLibHandle lib, const char* name);

// Unloads the library; a null handle is ignored. Returns false when the
// loader refused.
bool DynLibClose(DynLibHandle lib);

// True when the library at hostPath is loaded in this process now (by
// anyone); it is not loaded by asking.
bool DynLibIsLoaded(const std::string& hostPath);

// Loader's text for the last failed open or look-up on this thread.
std::string DynLibLastError();

// The folder holding the running program file (from /proc/self/exe), without
// a trailing '/'; empty when it cannot be found.
std::string ProgramDirectory();

}  // namespace plat
