// The installer's boxes drawn offscreen, with pictures in <build>/screenshots/.
#include "admin/upgrade/qt/upgradebox.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "testsupport/offscreen_app.h"
#include "testsupport/screenshot.h"

namespace {

TEST(UpgradeBoxes, TheQuestionAndTheRefusal) {
  // Qt widgets need an application object before the first one is made, so this call precedes both
  // boxes.
  testsupport::OffscreenApp();
  auto question = MakeUpgradeBox("Upgrade to 11.07\nDo you wish to proceed?", upgrade::kTitle,
                                 upgrade::Buttons::kYesNo, upgrade::Icon::kNone);
  // show() returns at once, whereas the exec() in QtPrompter::Ask would wait here for a click that
  // does not come.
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
  // A plain message gets OK alone, because RunUpgrade ignores the answer to such a box and a No
  // would promise a choice.
  EXPECT_EQ(refusal->button(QMessageBox::No), nullptr);
  EXPECT_TRUE(testsupport::SaveScreenshot(*refusal, "upgrade_refusal.png"));
}

}  // namespace
