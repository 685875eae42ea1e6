// The main window's status line, the storage indicator in its menu bar and
// its title.
//
// The image store's threads report through the host hooks UpdateStatusWnd and
// ShowCheckImageStorage (common/hosthooks.h): the windowed host's hooks copy
// what they are given and post it to the GUI thread (StatusPoster), so no
// worker ever waits for the GUI thread, and a stop that joins such a worker
// cannot hang on it. A post made after the window has gone is dropped.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "common/types.h"

// Seconds until the status line is cleared: 6 when a text is shown.
extern std::atomic<int> iSecondsToClearStatus;

// How the host runs a call on its GUI thread later (queued; dropped when the
// window is gone). Installed by the window; {} when it goes.
using StatusPoster = std::function<void(std::function<void()>)>;
void SetStatusPoster(StatusPoster poster);

// What the window draws: the status text and the indicator's text. Called on
// the GUI thread.
struct StatusView {
  std::function<void(const std::string&)> showStatusText;
  std::function<void(const std::string&)> showStorageText;
};
void SetStatusView(StatusView view);

// The host hooks' bodies: any thread, never waiting.
void PostStatusText(const char* text);
void PostCheckImageStorage(bool on);

// GUI thread: puts the text into the status line; a non-empty text sets the
// count to 6.
void ShowStatusText(const std::string& text);
// The one-second timer (id 1006): counts down, and clears the text at 0.
void OneSecondTimer();
// The status line's text now (GUI thread).
std::string StatusLineText();

// The indicator's text: on with [OvinFile] "Clean Storage Active" set gives
// "Checking Storage - Internal", on without it "Checking Storage", off "".
std::string StorageIndicatorText(bool on);

// UpdateWindowTitle's text from [OvinVideo] "Current Image" and the site
// definitions file's camera names.
std::string WindowTitleText();

void ResetStatusLineForTesting();
