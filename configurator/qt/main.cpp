// OVIN_Config: edits a recorder's settings.
//   OVIN_Config <settings file>        the file as given (the local recorder's
//                                      is C:\WINNT\REDURE.INI)
//   OVIN_Config --link ADDRESS[:PORT]  a recorder over its link (port 5001)
// Without an argument the program ends at once, showing nothing.
#include <QApplication>
#include <memory>

#include "configurator/linksession.h"
#include "configurator/ovin_config.h"
#include "configurator/qt/logindlg.h"
#include "configurator/qt/mainwindow.h"
#include "configurator/qt/mapwindow.h"
#include "configurator/qt/sheetdialog.h"

int main(int argc, char** argv) {
  std::string iniFile;
  const bool link = argc >= 2 && std::string_view(argv[1]) == "--link";
  if (link && argc < 3) return 0;  // no recorder named: nothing to edit
  if (!link && !cfg::GetArg1(argc, argv, iniFile)) return 0;

  QApplication app(argc, argv);
  cfgqt::QtPrompter prompter(nullptr);
  cfg::SetPrompter(&prompter);
  std::unique_ptr<cfg::RemoteSite> site;
  if (link) {
    std::string address;
    uint16_t port = 0;
    if (!cfg::ParseLinkAddress(argv[2], address, port)) {
      prompter.Show({"The recorder's address is not of the form ADDRESS[:PORT].", "Error", cfg::Icon::kError});
      return 0;
    }
    const QString name = QString::fromStdString(argv[2]);
    site = std::make_unique<cfg::RemoteSite>(address, port, [name](std::string& user, std::string& password) {
      return cfgqt::AskLogin(name, user, password);
    });
    cfg::Message failure;
    if (!site->Open(&failure)) {
      prompter.Show(failure);
      return 0;
    }
    cfg::UseRemoteSite(*site);
  } else {
    cfg::InitConfigShell(iniFile);
  }
  // The site-map window's blank picture lies beside the program.
  if (!cfgqt::RegisterMapView(QCoreApplication::applicationDirPath())) return 0;
  int rc = 0;
  {
    cfgqt::ConfigWindow window;
    window.show();
    rc = app.exec();
  }
  cfg::SetPrompter(nullptr);
  if (site) site->Quit();  // Exit ends the session with Q
  return rc;
}
