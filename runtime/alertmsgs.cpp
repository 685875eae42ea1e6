#include "runtime/alertmsgs.h"

#include <mutex>
#include <utility>

#include "runtime/alertmsgs_testing.h"

namespace {

struct AlertState {
  std::mutex observerMu;
  std::function<void(int, const std::string&, int)> observer;
  AlertMsgsForTesting answers;
};

AlertState& State() {
  static AlertState s;
  return s;
}

void Notify(int kind, std::string_view record, int code) {
  std::function<void(int, const std::string&, int)> observer;
  {
    std::lock_guard<std::mutex> lk(State().observerMu);
    observer = State().observer;
  }
  if (observer) observer(kind, std::string(record), code);
}

}  // namespace

void PostAlertLog(std::string_view record) { Notify(kAlertToList, record, 0); }

void SendAlert(int /*type*/, std::string_view record, int alertCode, int /*flags*/,
               HWND /*window*/) {
  Notify(kAlertToLink, record, alertCode);
}

void SetAlertObserverForTesting(
    std::function<void(int kind, const std::string& record, int code)> observer) {
  std::lock_guard<std::mutex> lk(State().observerMu);
  State().observer = std::move(observer);
}

void SetAlertMsgsForTesting(AlertMsgsForTesting answers) { State().answers = std::move(answers); }

void ClearAlertLog() {
  if (State().answers.ClearAlertLog) State().answers.ClearAlertLog();
}
