/*
 * Wraps the dynamic loader and keeps its failure text per thread, because dlerror forgets a
 * message once it is read. Opening, look-up and closing first clear any stale loader error, then
 * copy the new one on failure. Success leaves the earlier text in place, so it means something
 * only right after a failed call.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace plat {

namespace {
thread_local std::string tlsLastError;

void KeepError() {
  const char* e = dlerror();
  tlsLastError = e ? e : "";
}
}  // namespace

DynLibHandle DynLibOpen(const std::string& hostPath) {
  if (hostPath.empty()) {
    tlsLastError = "empty library path";
    return nullptr;
  }
  // A name without a '/' would make the loader search the library path; the
  // system only loads the file it names.
  if (hostPath.find('/') == std::string::npos) {
    tlsLastError = "not a path: " + hostPath;
    return nullptr;
  }
  dlerror();
  void* h = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) KeepError();
  return h;
}

void* DynLibSymbol(DynLibHandle lib, const char* name) {
  if (!lib || !name) return nullptr;
  dlerror();
  void* sym = dlsym(lib, name);
  if (!sym) KeepError();
  return sym;
}

bool DynLibClose(DynLibHandle lib) {
  if (!lib) return true;
  dlerror();
  if (dlclose(lib) != 0) {
    KeepError();
    return false;
  }
  return true;
}

bool DynLibIsLoaded(const std::string& hostPath) {
  if (hostPath.find('/') == std::string::npos) return false;
  // RTLD_NOLOAD loads nothing, but a hit still adds a reference, which the dlclose below gives
  // back.
  void* h = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!h) return false;
  dlclose(h);
  return true;
}

std::string DynLibLastError() { return tlsLastError; }

std::string ProgramDirectory() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  // "/opt/x/prog" gives "/opt/x", and "/prog" gives "/".
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace plat
