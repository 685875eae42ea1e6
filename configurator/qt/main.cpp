// OVIN_Config: edits a recorder's settings.
//   OVIN_Config <settings file>        the file as given (the local recorder's
//                                      is C:\WINNT\REDURE.INI)
//   OVIN_Config --link ADDRESS[:PORT]  a recorder over its link (port 5001)
// Without an argument the program ends at once, showing nothing (its usage
// goes to standard error); "--help" writes the usage.
#include <QApplication>
#include <cstdio>
#include <memory>

#include "common/progusage.h"
#include "configurator/linksession.h"
#include "configurator/ovin_config.h"
#include "configurator/qt/logindlg.h"
#include "configurator/qt/mainwindow.h"
#include "configurator/qt/mapwindow.h"
#include "configurator/qt/sheetdialog.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace {
constexpr char kUsage[] =
    "Usage: OVIN_Config SETTINGS-FILE           e.g. 'C:\\WINNT\\REDURE.INI' on the recorder\n"
    "       OVIN_Config --link ADDRESS[:PORT]   a recorder over its link (port 5001),\n"
    "                                           with an operator login\n";

// Nothing to edit: the program ends, showing nothing; a person at a terminal
// reads why.
int NothingToEdit(bool help) {
  UsageReply reply;
  reply.toStdout = help;
  if (!help) reply.text = "OVIN_Config: no settings file or recorder named; nothing to edit\n";
  reply.text += kUsage;
  WriteUsageReply(reply);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  std::string iniFile;
  if (argc >= 2 && IsHelpWord(argv[1])) return NothingToEdit(true);
  const bool link = argc >= 2 && std::string_view(argv[1]) == "--link";
  if (link && argc < 3) return NothingToEdit(false);  // no recorder named: nothing to edit
  if (!link && !cfg::GetArg1(argc, argv, iniFile)) return NothingToEdit(false);

  QApplication app(argc, argv);
  cfgqt::QtPrompter prompter(nullptr);
  cfg::SetPrompter(&prompter);
  std::unique_ptr<cfg::RemoteSite> site;
  if (link) {
    std::string address;
    uint16_t port = 0;
    if (!cfg::ParseLinkAddress(argv[2], address, port)) {
      std::fprintf(stderr, "OVIN_Config: %s: not of the form ADDRESS[:PORT]\n", argv[2]);
      prompter.Show({"The recorder's address is not of the form ADDRESS[:PORT].", "Error", cfg::Icon::kError});
      return 0;
    }
    const QString name = QString::fromStdString(argv[2]);
    site = std::make_unique<cfg::RemoteSite>(address, port, [name](std::string& user, std::string& password) {
      return cfgqt::AskLogin(name, user, password);
    });
    cfg::Message failure;
    if (!site->Open(&failure)) {
      // Also on the terminal, for a box that is hidden or offscreen.
      if (!failure.text.empty()) std::fprintf(stderr, "OVIN_Config: %s: %s\n", argv[2], failure.text.c_str());
      prompter.Show(failure);
      return 0;
    }
    cfg::UseRemoteSite(*site);
  } else {
    // A settings file that is not there yet is edited all the same (it is
    // written when settings are saved); a mistyped name or site root shows
    // itself on the terminal.
    const std::string hostPath = plat::ProfileHostPath(iniFile);
    if (!plat::FileExists(hostPath))
      std::fprintf(stderr,
                   "OVIN_Config: %s (%s) does not exist yet; saving creates it. "
                   "The site root is %s ($OVIN_ROOT).\n",
                   iniFile.c_str(), hostPath.empty() ? "outside the site root" : hostPath.c_str(),
                   plat::SiteRoot().c_str());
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
