// The confining resolver with the name mapping of the link.
//
// Input: one byte of options (which root, whether the file may be missing,
// whether the name goes through the viewer's name mapping first), then the
// name. Checked: a name the resolver accepts leads to a regular file (or,
// when it may be missing, into an existing folder) inside the root's real
// folder, with no ".." left in the result; the same name resolves the same
// way twice; links planted inside that lead out, FIFOs and folders are never
// accepted.
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "imagestore/ovinfile.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "testsupport/site_root.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& name) {
  std::fprintf(stderr, "resolver invariant broken: %s (name \"%s\")\n", what.c_str(), name.c_str());
  std::abort();
}

struct Env {
  testsupport::TempSiteRoot site;
  std::string outside;
  Env() {
    setenv("TZ", "UTC0", 1);
    tzset();
    outside = site.Path() + "-outside";
    fs::create_directories(outside + "/dir");
    plat::WriteFileAtomic(outside + "/secret.TXT", "secret");
    for (const char* d : {"C/IMG", "D/IMG/T050304", "D/IMG/L050304/08", "E/IMG", "C/BANKOVIN_NT"})
      fs::create_directories(site.Host(d));
    site.WriteFile("D/IMG/T050304.DTF", "index");
    site.WriteFile("D/IMG/T050304/I000000.PCX", "p");
    site.WriteFile("D/IMG/L050304/08/W103007.PCX", "l");
    site.WriteFile("D/IMG/a.TXT", "a");
    site.WriteFile("C/WINNT/TRANDATA.INI", "t");
    fs::create_symlink(outside + "/secret.TXT", site.Host("D/IMG/out.TXT"));
    fs::create_symlink(outside + "/dir", site.Host("D/IMG/outdir"));
    fs::create_symlink(site.Host("D/IMG/a.TXT"), site.Host("D/IMG/in.TXT"));
    fs::create_symlink("../../C/WINNT/TRANDATA.INI", site.Host("D/IMG/up.TXT"));
    fs::create_symlink("loop.TXT", site.Host("D/IMG/loop.TXT"));
    mkfifo(site.Host("D/IMG/fifo.TXT").c_str(), 0600);
    plat::SetCurrentDirectory("C:\\BANKOVIN_NT");
    WritePrivateProfileString("OvinFile", "Drives", "3", "REDURE.INI");
    LoadOvinFileSettings();
  }
};

Env& E() {
  static Env* env = new Env;
  return *env;
}

bool Below(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  E();
  if (size == 0) return 0;
  static const char* const kRoots[] = {"D:\\IMG", "E:\\IMG\\", "C:\\WINNT", "D:\\IMG\\T050304"};
  const uint8_t options = data[0];
  const std::string root = kRoots[options & 3];
  const bool allowMissing = options & 4;
  std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
  if (options & 8) {
    std::string mapped;
    MapFilePath(mapped, name);
    name = mapped;
  }
  const plat::ConfinedPath r = plat::ResolveConfined(root, name, allowMissing);
  const plat::ConfinedPath again = plat::ResolveConfined(root, name, allowMissing);
  if (r.error != again.error || r.hostPath != again.hostPath) Fail("not deterministic", name);
  // A host translation of anything never crashes, whatever it gives.
  (void)plat::ToHostPath(name);
  if (r.error != plat::ConfineError::kNone) return 0;

  std::error_code ec;
  const std::string realRoot = fs::canonical(plat::ToHostPath(root), ec).string();
  if (ec) Fail("a root that does not exist was accepted", name);
  for (const auto& part : fs::path(r.hostPath))
    if (part == "..") Fail("\"..\" in the result", name);
  struct stat st {};
  if (lstat(r.hostPath.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) Fail("not a regular file: " + r.hostPath, name);
    const std::string real = fs::canonical(r.hostPath, ec).string();
    if (ec || real != r.hostPath) Fail("a link left in the result: " + r.hostPath, name);
    if (!Below(real, realRoot)) Fail("outside the root: " + real, name);
  } else {
    if (!allowMissing) Fail("a missing file accepted", name);
    const std::string folder = fs::canonical(fs::path(r.hostPath).parent_path(), ec).string();
    if (ec || !Below(folder, realRoot)) Fail("a new file outside the root: " + r.hostPath, name);
  }
  return 0;
}
