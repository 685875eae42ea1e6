/*
 * Runs Qt's own file picker modally, starting in the process's current folder, and writes the
 * caller's string only once a file was chosen.
 */
#include "configurator/qt/filedialog.h"

#include <QDir>
#include <QFileDialog>

namespace cfgqt {

bool GetLocalFileName(QWidget* owner, const std::string& title, std::string& dest, bool mustExist) {
  QFileDialog dlg(owner, QString::fromStdString(title), QDir::currentPath());
  dlg.setNameFilters({kMapFileFilter, kAllFileFilter});
  dlg.selectNameFilter(kMapFileFilter);
  dlg.setDefaultSuffix("PCX");
  // AnyFile also accepts a typed name that no file has yet.
  dlg.setFileMode(mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setOption(QFileDialog::DontUseNativeDialog);  // the same dialog on every desktop
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  dest = dlg.selectedFiles().first().toStdString();
  return true;
}

}  // namespace cfgqt
