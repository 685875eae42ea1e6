// The recorder's main window on Qt: the window of class "OVIN_HVX", its entry
// and operator menus, and the bridge from Qt's events, the messages of other
// programs and the ending signals to the toolkit-free handling (mainproc.h,
// bankovin_nt.h). The window draws and forwards; what a command does is
// decided there.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/bankovin_nt.h"
#include "app/operatormenu.h"
#include "platform/window.h"

class QAction;
class QLabel;
class QSocketNotifier;
class QTimer;
class ClientArea;

class MainWindow : public QMainWindow {
 public:
  // owner: the class "OVIN_HVX" as this process holds it (may be null in
  // tests); args: the program's arguments, for the start word.
  MainWindow(plat::WindowClassOwner* owner, std::vector<std::string> args);
  ~MainWindow() override;

  // The last step of the window's creation: the start word. Called once the
  // window is shown.
  void FinishCreation();

  // A command of the menus or of another program (WM_COMMAND).
  void OnCommand(int id);
  // DestroyWindow: the destroy handling (the engine stopped, the message
  // loop ended). `answer` answers a destroy sent by another program.
  void DestroyMainWindow(const std::function<void()>& answer = {});
  bool Destroyed() const { return destroyed_; }

  // Menu state, as drawn (for tests).
  QAction* RunAction() const { return runAction_; }
  QAction* ActionOf(int id) const;
  // The status line (control 1000) and the storage indicator (item 401).
  QLabel* StatusLine() const { return statusLine_; }
  QLabel* StorageIndicator() const { return storage_; }
  ClientArea* Client() const { return client_; }
  // The desktop the layout sizes the window for (the screen's by default).
  void SetDesktopSizeForTesting(QSize size) { desktop_ = size; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenu();
  void AddEntries(QMenu* menu, const std::vector<MenuEntry>& entries);
  void InstallStatusLine();
  void RunDialog(int command);
  void InstallLayoutView();
  QSize DesktopSize() const;
  QSize WmFrame() const;
  // Draws the menu the model names, and the Run check mark.
  void MenuChanged();
  void InstallWindowCalls();
  void WatchOwner();
  void WatchSignals();
  int64_t HandleMessage(const plat::WindowMessage& m);
  void BringForward(bool maximise);
  QAction* AddCommand(QMenu* menu, const QString& text, int id, bool checkable = false);

  plat::WindowClassOwner* owner_ = nullptr;
  std::vector<std::string> args_;
  QPointer<QSocketNotifier> ownerNotifier_;
  QPointer<QSocketNotifier> signalNotifier_;
  std::map<int, QTimer*> timers_;
  int nextTimerId_ = 1;
  QAction* runAction_ = nullptr;
  QLabel* statusLine_ = nullptr;
  QLabel* storage_ = nullptr;
  ClientArea* client_ = nullptr;
  QTimer* oneSecond_ = nullptr;
  uint64_t builtGeneration_ = 0;
  QSize desktop_;
  std::map<int, QAction*> actions_;
  bool destroyed_ = false;
  // The answer to the sent message being handled, if any.
  std::function<void()> pendingAnswer_;
};
