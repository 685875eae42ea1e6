/*
 * Turns menu clicks into dialogs. The constructor sets the title, has the menu model build its
 * tree and draws the menu bar from it, with one action for each plain item. A click carries the
 * item's number to OnCommand, which handles a few commands itself and looks the others up in a
 * table of openers. That table and the About observer are function-local statics, so a change to
 * either holds for the whole program and not for one window.
 */
#include "configurator/qt/mainwindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <map>

#include "configurator/adapterdlg.h"
#include "configurator/alarmprop.h"
#include "configurator/cameraprop.h"
#include "configurator/diskalloc.h"
#include "configurator/healthdlg.h"
#include "configurator/modemdlg.h"
#include "configurator/muxcomm.h"
#include "configurator/paramdlgs.h"
#include "configurator/qt/sheetdialog.h"
#include "configurator/qt/sitemapdlg.h"
#include "configurator/schedprop.h"
#include "configurator/serialportprop.h"
#include "configurator/sitedlgs.h"
#include "configurator/tcpipmon.h"
#include "configurator/trandlgs.h"
#include "configurator/videooutdlg.h"
#include "platform/spawn.h"

namespace cfgqt {

namespace {

// Filled on first use, so RegisterDialog finds a complete table however early it is called. The
// flag given to RunSheet is true for a single dialog, shown without tabs or an Apply button, and
// false for a tabbed property sheet. Where two commands share one function, a lambda binds the
// argument that tells them apart.
std::map<cfg::Command, DialogOpener>& Openers() {
  static std::map<cfg::Command, DialogOpener> openers = [] {
    std::map<cfg::Command, DialogOpener> m;
    // The function that makes the sheet is passed uncalled, because RunSheet calls it twice: once
    // to learn the files and again after they are refreshed.
    m[cfg::Command::kCameraSheet] = [](QWidget* o) { RunSheet(cfg::DisplayCameraProperties, false, o); };
    m[cfg::Command::kGenCamProp] = [](QWidget* o) { RunSheet(cfg::GenCamPropProc, true, o); };
    m[cfg::Command::kAlarmSheet] = [](QWidget* o) { RunSheet(cfg::DisplayAlarmProperties, false, o); };
    m[cfg::Command::kScheduleSheet] = [](QWidget* o) { RunSheet(cfg::DisplaySchedProperties, false, o); };
    m[cfg::Command::kTdiSheet] = [](QWidget* o) { RunSheet(cfg::DisplaySerialPortProperties, false, o); };
    m[cfg::Command::kPriMux] = [](QWidget* o) { RunSheet(cfg::PriMuxComProc, true, o); };
    m[cfg::Command::kSlaveMux] = [](QWidget* o) { RunSheet(cfg::SlaveMuxComProc, true, o); };
    m[cfg::Command::kSystemHealth] = [](QWidget* o) { RunSheet(cfg::SystemHealthProc, true, o); };
    m[cfg::Command::kDisk] = [](QWidget* o) { RunSheet([] { return cfg::DiskAllocProc(true); }, true, o); };
    m[cfg::Command::kDisk2] = [](QWidget* o) { RunSheet([] { return cfg::DiskAllocProc(false); }, true, o); };
    m[cfg::Command::kVideoCfg] = [](QWidget* o) { RunSheet([] { return cfg::VideoCfgProc(false); }, true, o); };
    m[cfg::Command::kVideoCfg2] = [](QWidget* o) { RunSheet([] { return cfg::VideoCfgProc(true); }, true, o); };
    m[cfg::Command::kActivityLog] = [](QWidget* o) { RunSheet(cfg::ActivityLogProc, true, o); };
    m[cfg::Command::kStatusLog] = [](QWidget* o) { RunSheet(cfg::StatusLogProc, true, o); };
    m[cfg::Command::kTcpipMon] = [](QWidget* o) { RunSheet(cfg::TcpipMonProc, true, o); };
    m[cfg::Command::kModem] = [](QWidget* o) { RunSheet(cfg::ModemProc, true, o); };
    m[cfg::Command::kSiteId] = [](QWidget* o) { RunSheet([] { return cfg::SiteIDProc(false); }, true, o); };
    m[cfg::Command::kSiteIdRmt] = [](QWidget* o) { RunSheet([] { return cfg::SiteIDProc(true); }, true, o); };
    m[cfg::Command::kInquiryVer] = [](QWidget* o) { RunSheet([] { return cfg::InquiryVerProc(true); }, true, o); };
    m[cfg::Command::kInquiryVer2] = [](QWidget* o) { RunSheet([] { return cfg::InquiryVerProc(false); }, true, o); };
    m[cfg::Command::kImageSelection] = [](QWidget* o) { RunSheet(cfg::ImageSelectionProc, true, o); };
    m[cfg::Command::kCaptions] = [](QWidget* o) { RunSheet(cfg::CaptionsProc, true, o); };
    m[cfg::Command::kAdapter] = [](QWidget* o) { RunSheet(cfg::AdapterProc, true, o); };
    m[cfg::Command::kRmtMonitor] = [](QWidget* o) { RunSheet([] { return cfg::RmtMonitorProc(false); }, true, o); };
    m[cfg::Command::kRmtMonitorQz] = [](QWidget* o) { RunSheet([] { return cfg::RmtMonitorProc(true); }, true, o); };
    m[cfg::Command::kScanVideo] = [](QWidget* o) { RunSheet(cfg::ScanVideoProc, true, o); };
    m[cfg::Command::kSiteMap] = [](QWidget* o) { RunSiteMap(o); };
    m[cfg::Command::kCameraNames] = [](QWidget* o) { RunCameraNames(o); };
    m[cfg::Command::kScanVideo32] = [](QWidget* o) { RunSheet(cfg::ScanVideoProc32, true, o); };
    m[cfg::Command::kAtmPrint] = [](QWidget* o) { RunSheet(cfg::ATMPrintProc, true, o); };
    m[cfg::Command::kAtmProtocol] = [](QWidget* o) { RunSheet(cfg::AtmProtocolProc, true, o); };
    m[cfg::Command::kBankProtocol] = [](QWidget* o) { RunSheet(cfg::BankProtocolProc, true, o); };
    m[cfg::Command::kAbout] = [](QWidget* o) { ShowAbout(o); };
    return m;
  }();
  return openers;
}

// Empty until SetDialogObserver stores a function, so ShowAbout tests it before the call.
std::function<void(QDialog&)>& Observer() {
  static std::function<void(QDialog&)> observer;
  return observer;
}

// Walks the item tree depth first; a popup becomes a submenu filled by this same function. An item
// with id 12, for example, becomes an action named m12 whose click calls OnCommand(12).
void AddItems(QMenu* menu, const std::vector<cfg::MenuItem>& items, ConfigWindow* window) {
  for (const cfg::MenuItem& m : items) {
    if (m.separator) {
      menu->addSeparator();
    } else if (m.IsPopup()) {
      AddItems(menu->addMenu(QString::fromStdString(m.text)), m.items, window);
    } else {
      QAction* a = menu->addAction(QString::fromStdString(m.text));
      a->setData(m.id);
      a->setObjectName(QString("m%1").arg(m.id));
      // Only items the model marks are made checkable; the others show no empty box.
      if (m.checked) {
        a->setCheckable(true);
        a->setChecked(true);
      }
      // The lambda keeps a copy of the id, because m refers into the model's list and the click
      // comes after this loop has ended. With window as the context object the connection ends
      // when the window does.
      const int id = m.id;
      QObject::connect(a, &QAction::triggered, window, [window, id] { window->OnCommand(id); });
    }
  }
}

}  // namespace

// Replaces the opener when the command already has one. Commands that OnCommand handles in its
// switch never reach the table, so an opener registered for one of them is not run from the menu.
void RegisterDialog(cfg::Command command, DialogOpener opener) { Openers()[command] = std::move(opener); }
bool HasDialog(cfg::Command command) { return Openers().count(command) != 0; }

void ConfigWindow::SetDialogObserver(std::function<void(QDialog&)> observer) { Observer() = std::move(observer); }

ConfigWindow::ConfigWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName("OVIN_Configuration");
  ShowEqType();
  auto* blank = new QWidget(this);
  // A plain child widget does not fill its own background unless told to, and the white set below
  // would not show.
  blank->setAutoFillBackground(true);
  QPalette pal = blank->palette();
  pal.setColor(QPalette::Window, Qt::white);
  blank->setPalette(pal);
  setCentralWidget(blank);
  resize(640, 400);
  // The model must be filled before the bar is drawn from it.
  menu_.Rebuild();
  BuildMenuBar();
}

void ConfigWindow::ShowEqType() { setWindowTitle(QString::fromStdString(cfg::EqTypeTitle(cfg::IniFile()))); }

// Deleting a top menu takes its submenus and item actions with it, as they are its children.
// actions() returns a copy of the list, so the deletions do not disturb the loop.
void ConfigWindow::BuildMenuBar() {
  // The old menus go with their actions: nothing of the last build is left.
  for (QAction* a : menuBar()->actions()) delete a->menu();
  menuBar()->clear();
  for (const cfg::MenuItem& top : menu_.Menu()) {
    // A plain item or separator at the top level is left out of the bar.
    if (!top.IsPopup()) continue;
    AddItems(menuBar()->addMenu(QString::fromStdString(top.text)), top.items, this);
  }
}

void ConfigWindow::OnCommand(int id) {
  const cfg::Command c = cfg::CommandOf(id);
  switch (c) {
    case cfg::Command::kNone:
      return;
    case cfg::Command::kToggleAdvanced:
      // A failed save is reported, but the bar is rebuilt either way, so it shows the state the
      // model now holds.
      if (!menu_.ToggleAdvanced())
        cfg::CurrentPrompter().Show({"The menu switch could not be saved in OVIN_CONFIG.INI.", "Error",
                                     cfg::Icon::kError});
      BuildMenuBar();  // the title stays as it is
      return;
    case cfg::Command::kExit:
      close();
      return;
    case cfg::Command::kHelp: {
      const cfg::HelpAction h = cfg::HelpTopics(QCoreApplication::applicationDirPath().toStdString());
      // A message from HelpTopics takes precedence and no program is started; otherwise a result
      // of zero or less from StartProgram counts as a failed start.
      if (!h.message.empty()) {
        cfg::CurrentPrompter().Show({h.message, "Help", cfg::Icon::kInformation});
      } else if (plat::StartProgram(h.program, h.args) <= 0) {
        cfg::CurrentPrompter().Show({"The help viewer could not be started.", "Help", cfg::Icon::kError});
      }
      return;
    }
    default:
      break;
  }
  // Uses find and not the index operator, which would add an empty opener for an unknown command
  // and make HasDialog answer true for it.
  const auto it = Openers().find(c);
  if (it != Openers().end()) it->second(this);
}

void ShowAbout(QWidget* owner) {
  QDialog about(owner);
  about.setObjectName("about");
  about.setWindowTitle("About OVIN_Config");
  auto* layout = new QVBoxLayout(&about);
  auto* text = new QLabel(QString::fromStdString(cfg::AboutText()), &about);
  text->setObjectName("aboutText");
  layout->addWidget(text);
  auto* ok = new QPushButton("OK", &about);
  QObject::connect(ok, &QPushButton::clicked, &about, &QDialog::accept);
  layout->addWidget(ok);
  // Called when the contents are complete but before exec() blocks, so the observer gets the
  // finished box.
  if (Observer()) Observer()(about);
  about.exec();
}

}  // namespace cfgqt
