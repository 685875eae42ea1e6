/*
 * Carries status and storage texts from worker threads to the window, and clears the status line
 * after a countdown. A worker's call copies its text and queues a closure through the poster; when
 * the closure runs on the GUI thread it hands the text to the view. One mutex guards both the
 * poster and the view, which the window may replace at any time. The title is worked out
 * separately from INI settings.
 */
#include "app/statusline.h"
#include "common/mainini.h"

#include <mutex>
#include <utility>

#include "app/bankovin_nt.h"
#include "platform/profile.h"
#include "platform/text.h"

std::atomic<int> iSecondsToClearStatus{0};

namespace {

constexpr int kStatusSeconds = 6;
constexpr size_t kTitleNameMax = 39;

struct StatusState {
  std::mutex mu;  // guards the poster and the view against their removal
  StatusPoster poster;
  StatusView view;
  std::string text;  // GUI thread
};

StatusState& S() {
  static StatusState s;
  return s;
}

void Post(std::function<void()> call) {
  StatusState& s = S();
  // The poster only queues: holding the lock while it does keeps the window
  // from going between the test and the post.
  std::lock_guard<std::mutex> guard(s.mu);
  if (s.poster) s.poster(std::move(call));
}

void ShowStorage(const std::string& text) {
  StatusView v;
  {
    std::lock_guard<std::mutex> guard(S().mu);
    // The view is copied under the lock and called after it is released, so a callback may use
    // this module again without locking the same mutex twice.
    v = S().view;
  }
  if (v.showStorageText) v.showStorageText(text);
}

}  // namespace

void SetStatusPoster(StatusPoster poster) {
  std::lock_guard<std::mutex> guard(S().mu);
  S().poster = std::move(poster);
}

void SetStatusView(StatusView view) {
  std::lock_guard<std::mutex> guard(S().mu);
  S().view = std::move(view);
}

void PostStatusText(const char* text) {
  // Copied at once, because the queued call runs later, when the caller's buffer may be gone. Null
  // becomes an empty text.
  std::string copy = text ? text : "";
  Post([copy = std::move(copy)] { ShowStatusText(copy); });
}

void PostCheckImageStorage(bool on) {
  std::string text = StorageIndicatorText(on);
  Post([text = std::move(text)] { ShowStorage(text); });
}

void ShowStatusText(const std::string& text) {
  StatusView v;
  {
    std::lock_guard<std::mutex> guard(S().mu);
    S().text = text;
    v = S().view;
  }
  // An empty text leaves the count alone.
  if (!text.empty()) iSecondsToClearStatus = kStatusSeconds;
  if (v.showStatusText) v.showStatusText(text);
}

void OneSecondTimer() {
  int left = iSecondsToClearStatus.load();
  // A failed exchange loads the current count into left and tries again, so a 6 stored meanwhile
  // is not overwritten by an old value less one. After the loop left holds the count before this
  // tick: 1 means this tick reached 0 and clears the text, while 0 means nothing was running.
  while (left > 0 && !iSecondsToClearStatus.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) ShowStatusText("");
}

std::string StatusLineText() {
  std::lock_guard<std::mutex> guard(S().mu);
  return S().text;
}

std::string StorageIndicatorText(bool on) {
  if (!on) return "";
  return GetPrivateProfileInt("OvinFile", "Clean Storage Active", 0, kIni) != 0
             ? "Checking Storage - Internal"
             : "Checking Storage";
}

std::string WindowTitleText() {
  std::string base;
  GetWindowTitle(base);
  const int n = GetPrivateProfileInt("OvinVideo", "Current Image", 0, kIni);
  if (n <= 0) return base;
  if (n > 32) return plat::Format("%s - All Cameras", base.c_str());
  // The file name is appended without a separator, so the folder setting has to end in a
  // backslash, as the default does.
  const std::string folder = plat::Truncate(
      GetPrivateProfileString("OvinFile", "Site Definitions Path", "C:\\BankOVIN_NT\\", kIni), 119);
  const std::string name = plat::Truncate(
      GetPrivateProfileString("Camera Names", std::to_string(n), "", folder + "SiteDef.DAT"),
      kTitleNameMax);
  if (name.empty()) return plat::Format("Camera %d", n);
  return plat::Format("%s - Camera %d %s", base.c_str(), n, name.c_str());
}

void ResetStatusLineForTesting() {
  {
    std::lock_guard<std::mutex> guard(S().mu);
    S().text.clear();
  }
  iSecondsToClearStatus = 0;
}
