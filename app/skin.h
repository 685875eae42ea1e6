// The main window's skin: a picture stretched over the client area behind the
// camera windows, or black.
//
// Whether a picture is loaded is kept here, in memory: painting and freeing
// test the picture itself, never [Skin] "Enabled", so another program that
// flips the key cannot make the window paint or free a picture that is not
// there. The key only decides whether to load.
//
// GUI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/types.h"
#include "platform/imaging/imaging.h"

// The imaging calls the skin uses; the program's are those of
// platform/imaging (tests put fakes in their place).
struct SkinLoader {
  std::function<int(const std::string& hostPath, struct_file_information* info)> fileInfo;
  std::function<int(const std::string& hostPath, struct_LEAD_Bitmap* bitmap, int bitsPerPixel,
                    int order)>
      load;
  std::function<void(struct_LEAD_Bitmap* bitmap)> free;
};
SkinLoader ProgramSkinLoader();
void SetSkinLoader(SkinLoader loader);

// What the skin needs of the window.
struct SkinCalls {
  // Runs `IDD_SKIN` modally (the dialog calls SkinDialog* below); true for OK.
  std::function<bool()> runSkinDialog;
  // A box with OK and the caption.
  std::function<void(const std::string& text, const std::string& caption)> messageBox;
  // The client area is painted again, erased first.
  std::function<void()> invalidate;
  // The open-file dialog "Skin Flename" in the folder: the chosen file's
  // Linux path, or nullopt when cancelled.
  std::function<std::optional<std::string>(const std::string& folder)> pickFile;
};
void SetSkinCalls(SkinCalls calls);

// The picture, or null when none is loaded.
const struct_LEAD_Bitmap* LoadedSkin();

// Loads the skin named by [Skin] "Filename" (default "none"). "none" (with
// case), a file whose header cannot be read or a picture that cannot be
// loaded write [Skin] "Enabled" = "0"; with messages the two failures show
// "Error %d - On Read of File Information" / "Error %d - On Load Bitmap",
// captioned with the file name. True when a picture is loaded.
bool LoadSkin(bool messages);
// Releases the picture when one is loaded (the main window's destroy).
void FreeSkin();
// The Skin command (51726): the dialog, then the picture freed and loaded
// again as the settings now say, then the client area painted again.
void SkinCommand(HWND window);

// `SkinProc`: what the dialog shows at opening, OK and Browse.
struct SkinDialogState {
  bool enabled = false;     // 101 "Enable Custom Skin"
  std::string filename;     // 102, as stored
};
SkinDialogState SkinDialogOpen();
void SkinDialogOk(const SkinDialogState& state);
// `GetSkinFileName`: the file dialog in the folder of the last file chosen
// (of the box's file before any); the chosen file as it is stored (Windows
// form below the site root, else its Linux path), or nullopt.
std::optional<std::string> SkinDialogBrowse(const std::string& current);
// The folder the file dialog opens in next.
std::string SkinDialogFolder();

void ResetSkinForTesting();
