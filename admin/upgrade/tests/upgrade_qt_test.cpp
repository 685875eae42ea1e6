// The installer's boxes drawn offscreen, with pictures in <build>/screenshots/.
#include "admin/upgrade/qt/upgradebox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <cstdlib>

#include "testsupport/screenshot.h"

// Qt's font set-up on the offscreen platform keeps a few blocks of
// fontconfig's to the end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

QApplication* App() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "upgrade_qt_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}

TEST(UpgradeBoxes, TheQuestionAndTheRefusal) {
  App();
  auto question = MakeUpgradeBox("Upgrade to 11.07\nDo you wish to proceed?", upgrade::kTitle,
                                 upgrade::Buttons::kYesNo, upgrade::Icon::kNone);
  question->show();
  EXPECT_EQ(question->windowTitle(), "OVIN HVX Upgrade Installer V2.01");
  EXPECT_NE(question->button(QMessageBox::Yes), nullptr);
  EXPECT_NE(question->button(QMessageBox::No), nullptr);
  EXPECT_TRUE(testsupport::SaveScreenshot(*question, "upgrade_question.png"));

  auto refusal = MakeUpgradeBox("Upgrade Package Refused: file changed: new/BankOVIN_NT",
                                "Error", upgrade::Buttons::kOk, upgrade::Icon::kStop);
  refusal->show();
  EXPECT_EQ(refusal->icon(), QMessageBox::Critical);
  EXPECT_NE(refusal->button(QMessageBox::Ok), nullptr);
  EXPECT_EQ(refusal->button(QMessageBox::No), nullptr);
  EXPECT_TRUE(testsupport::SaveScreenshot(*refusal, "upgrade_refusal.png"));
}

}  // namespace
