/*
 * Holds the one skin picture and reloads it when the settings change. SkinCommand runs the dialog,
 * whose OK stores the settings through SkinDialogOk, then frees the old picture, calls LoadSkin
 * and asks for a repaint. The picture, the loader, the window's calls and the last folder share
 * one SkinState reached through S(). A failed load also switches the skin off in the settings.
 */
#include "app/skin.h"
#include "common/mainini.h"

#include <utility>

#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace {


struct SkinState {
  struct_LEAD_Bitmap SkinBitmap;
  bool loaderSet = false;
  SkinLoader loader;
  SkinCalls calls;
  std::string szGetDirName;  // folder of the last file chosen
};

SkinState& S() {
  static SkinState s;
  return s;
}

SkinLoader& Loader() {
  SkinState& s = S();
  // The flag, not the functions, tells whether a loader was chosen, so one set earlier by
  // SetSkinLoader is kept even if some of its functions are empty.
  if (!s.loaderSet) {
    s.loader = ProgramSkinLoader();
    s.loaderSet = true;
  }
  return s.loader;
}

void Disable() { WritePrivateProfileString("Skin", "Enabled", "0", kIni); }

void Box(bool messages, const std::string& text, const std::string& caption) {
  if (messages && S().calls.messageBox) S().calls.messageBox(text, caption);
}

// The folder of a Linux path, or "" for a bare name.
std::string FolderOf(const std::string& hostPath) {
  const size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return "";
  // "/skins/a.jpg" gives "/skins". For "/a.jpg" the slash is at 0 and cutting there would leave
  // "", which means no folder, so "/" is returned.
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

}  // namespace

SkinLoader ProgramSkinLoader() {
  SkinLoader l;
  l.fileInfo = [](const std::string& p, struct_file_information* info) {
    return L_FileInfo(p.c_str(), info, 0);
  };
  l.load = [](const std::string& p, struct_LEAD_Bitmap* b, int bpp, int order) {
    return L_LoadBitmap(p.c_str(), b, bpp, order);
  };
  l.free = [](struct_LEAD_Bitmap* b) { L_FreeBitmap(b); };
  return l;
}

void SetSkinLoader(SkinLoader loader) {
  S().loader = std::move(loader);
  S().loaderSet = true;
}

void SetSkinCalls(SkinCalls calls) { S().calls = std::move(calls); }

const struct_LEAD_Bitmap* LoadedSkin() {
  const struct_LEAD_Bitmap& b = S().SkinBitmap;
  return b.Allocated ? &b : nullptr;
}

bool LoadSkin(bool messages) {
  // The name is used whole: a Linux path may be longer than the Windows one.
  const std::string name = GetPrivateProfileString("Skin", "Filename", "none", kIni);
  if (name == "none") {
    Disable();
    return false;
  }
  FreeSkin();  // a picture still held would be lost under the new one
  const std::string path = plat::ToHostPath(name);
  // The header is read first because the load call needs its bit depth and order.
  struct_file_information info;
  int rc = Loader().fileInfo ? Loader().fileInfo(path, &info) : plat::kImgNotFound;
  if (rc < 1) {
    Disable();
    Box(messages, plat::Format("Error %d - On Read of File Information", rc), name);
    return false;
  }
  rc = Loader().load ? Loader().load(path, &S().SkinBitmap, info.BitsPerPixel, info.Order)
                     : plat::kImgNotFound;
  if (rc < 1 || !S().SkinBitmap.Allocated) {
    // A failed load may still have left memory allocated in the bitmap, so it is released. In the
    // other case Allocated is false and there is nothing to free.
    if (rc < 1) FreeSkin();
    Disable();
    Box(messages, plat::Format("Error %d - On Load Bitmap", rc), name);
    return false;
  }
  return true;
}

void FreeSkin() {
  struct_LEAD_Bitmap& b = S().SkinBitmap;
  if (!b.Allocated) return;
  if (Loader().free) Loader().free(&b);
  // Cleared here whatever the loader does, so a second call returns early and LoadedSkin gives
  // null.
  b.Allocated = false;
}

void SkinCommand(HWND) {
  // Read before the dialog can change it. Going from 1 to 0 frees the picture and loads none;
  // staying at 1 frees and reloads, even after Cancel.
  const bool before = GetPrivateProfileInt("Skin", "Enabled", 0, kIni) != 0;
  if (S().calls.runSkinDialog) S().calls.runSkinDialog();
  if (before) FreeSkin();
  if (GetPrivateProfileInt("Skin", "Enabled", 0, kIni) != 0) LoadSkin(true);
  if (S().calls.invalidate) S().calls.invalidate();
}

SkinDialogState SkinDialogOpen() {
  SkinDialogState st;
  st.enabled = GetPrivateProfileInt("Skin", "Enabled", 0, kIni) != 0;
  st.filename = GetPrivateProfileString("Skin", "Filename", "", kIni);
  return st;
}

void SkinDialogOk(const SkinDialogState& state) {
  WritePrivateProfileString("Skin", "Enabled", state.enabled ? "1" : "0", kIni);
  WritePrivateProfileString("Skin", "Filename", state.filename.c_str(), kIni);
}

std::string SkinDialogFolder() { return S().szGetDirName; }

std::optional<std::string> SkinDialogBrowse(const std::string& current) {
  SkinState& s = S();
  std::string folder = s.szGetDirName;
  if (folder.empty() && !current.empty() && current != "none")
    folder = FolderOf(plat::ToHostPath(current));
  if (!s.calls.pickFile) return std::nullopt;
  const std::optional<std::string> chosen = s.calls.pickFile(folder);
  if (!chosen || chosen->empty()) return std::nullopt;
  // Remembered in Linux form, before the conversion below, because pickFile expects a Linux
  // folder.
  s.szGetDirName = FolderOf(*chosen);
  if (std::optional<std::string> win = plat::ToWindowsPath(*chosen)) return *win;
  return *chosen;
}

void ResetSkinForTesting() {
  SkinState& s = S();
  // Must precede the change of loader, so that the picture is freed by the loader in use until
  // now.
  FreeSkin();
  s.SkinBitmap = struct_LEAD_Bitmap{};
  s.loader = ProgramSkinLoader();
  s.loaderSet = true;
  s.calls = SkinCalls{};
  s.szGetDirName.clear();
}
