// The site-map tools on Qt, offscreen: the Site Map dialog opening the map
// window over the blank map built beside the programs, placing a camera with
// clicks (markers, the cross cursor), Update and Delete seen in the file and
// in the reopened window, the loader's failures as the user sees them, a
// JPEG map, the window closing with the dialog; Camera Name Assignment; and
// pictures of them into <build>/screenshots/.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "configurator/qt/mainwindow.h"
#include "configurator/qt/mapwindow.h"
#include "configurator/qt/sheetdialog.h"
#include "configurator/qt/sitemapdlg.h"
#include "configurator/sitedef.h"
#include "configurator/sitemapdlg.h"
#include "configurator/tests/cfg_qt_support.h"
#include "configurator/tests/cfg_test_support.h"
#include "platform/pcx.h"
#include "testsupport/screenshot.h"

namespace {

using cfgtest::CfgSite;
using cfgtest::Field;
using cfgtest::Retype;

constexpr char kSiteDef[] = "C/BankOVIN_NT/SiteDef.DAT";

class SiteMapQt : public cfgtest::OffscreenQtTest {
 protected:
  void SetUp() override {
    OffscreenQtTest::SetUp();
    cfg::ResetMapPlacement();
    // The blank map written at build time beside the programs.
    cfgqt::RegisterMapView(OVIN_BIN_DIR);
  }
  void TearDown() override {
    cfgqt::CloseMapTool(nullptr);
    cfgqt::QtMapTool::SetFileChooser({});
    cfg::ResetMapPlacement();
  }
};

QPushButton* Child(QWidget* w, const char* name) { return w ? w->findChild<QPushButton*>(name) : nullptr; }

void Click(QWidget* w, QPoint at, Qt::KeyboardModifiers keys = Qt::NoModifier) {
  QTest::mouseClick(w, Qt::LeftButton, keys, at);
}

TEST_F(SiteMapQt, PlacesACameraOnTheBlankMap) {
  CfgSite s("[OvinBank]\nLast Remote View Lobby Camera=3\n");
  s.Site().WriteFile(kSiteDef, "[Map]\r\n1=40,60\r\n3=200,120\r\n[Camera Names]\r\n1=Door\r\n");
  cfgqt::SiteMapView v(nullptr);
  cfgqt::SheetDialog& d = v.Dialog();
  d.show();
  EXPECT_EQ(d.windowTitle(), "Site Map");
  auto* name = Field<QLineEdit>(d, cfg::kMapFileName);
  auto* show = Field<QPushButton>(d, cfg::kMapShow);
  auto* place = Field<QPushButton>(d, cfg::kMapPlace);
  auto* update = Field<QPushButton>(d, cfg::kMapUpdate);
  auto* del = Field<QPushButton>(d, cfg::kMapDelete);
  ASSERT_TRUE(name && show && place && update && del);
  EXPECT_EQ(name->text(), "none");
  EXPECT_EQ(Field<QLabel>(d, cfg::kMapCameraName)->text(), "Door");
  EXPECT_FALSE(place->isEnabled());
  EXPECT_FALSE(update->isEnabled());

  // "none" is a file name like any other, and there is no such file.
  show->click();
  ASSERT_EQ(s.prompter.shown.size(), 1u);
  EXPECT_EQ(s.prompter.shown[0].text, "File not found");
  EXPECT_EQ(s.prompter.shown[0].caption, "none");
  EXPECT_EQ(cfgqt::OpenMapWindow(), nullptr);
  EXPECT_TRUE(place->isEnabled());
  EXPECT_TRUE(del->isEnabled());
  testsupport::SaveScreenshot(d, "config-sitemap.png");

  // An empty name shows the blank map, its outer size the picture's plus 26.
  Retype(name, "");
  show->click();
  cfgqt::MapWindow* w = cfgqt::OpenMapWindow();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->windowTitle(), "Map Image");
  EXPECT_EQ(w->parentWidget(), &d);
  EXPECT_EQ(w->frameGeometry().size(), QSize(640, 480 + 26));
  EXPECT_TRUE(w->Data().bValidBitmap);
  ASSERT_TRUE(Child(w, "b1000"));
  EXPECT_EQ(Child(w, "b1000")->geometry(), QRect(40, 60, 16, 16));
  EXPECT_EQ(Child(w, "b1000")->text(), "1");
  EXPECT_EQ(Child(w, "b1002")->geometry(), QRect(200, 120, 16, 16));
  EXPECT_EQ(Child(w, "b1001"), nullptr);
  EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
  show->click();  // one window at a time
  EXPECT_EQ(cfgqt::OpenMapWindow(), w);

  // Armed: a cross; plain left clicks leave markers, a click with a key held
  // does nothing.
  place->click();
  EXPECT_EQ(w->cursor().shape(), Qt::CrossCursor);
  EXPECT_FALSE(update->isEnabled());
  Click(w, QPoint(100, 150));
  Click(w, QPoint(500, 300), Qt::ShiftModifier);
  Click(w, QPoint(300, 250));
  EXPECT_EQ(w->findChildren<QPushButton*>("marker").size(), 2);
  EXPECT_TRUE(update->isEnabled());
  const QImage shot = w->grab().toImage();
  EXPECT_EQ(shot.pixelColor(320, 200).lightness(), 255) << "the blank map is painted";
  testsupport::SaveScreenshot(*w, "config-sitemap-window.png");

  // Update stores the last click for camera 1 and reopens the map there.
  const QPoint oldAt = w->frameGeometry().topLeft();
  update->click();
  EXPECT_FALSE(update->isEnabled());
  EXPECT_EQ(s.Get("Map", "1", cfg::SiteDefFile()), "300,250");
  cfgqt::MapWindow* again = cfgqt::OpenMapWindow();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->frameGeometry().topLeft(), oldAt);
  EXPECT_EQ(Child(again, "b1000")->geometry(), QRect(300, 250, 16, 16));
  EXPECT_TRUE(again->findChildren<QPushButton*>("marker").isEmpty());
  EXPECT_EQ(again->cursor().shape(), Qt::ArrowCursor);

  // Delete on camera 3 keeps its key with nothing after the equals sign.
  Field<QPushButton>(d, cfg::kMapNext)->click();
  Field<QPushButton>(d, cfg::kMapNext)->click();
  EXPECT_EQ(Field<QLabel>(d, cfg::kMapNumber)->text(), "3");
  del->click();
  EXPECT_NE(s.Site().ReadFile(kSiteDef).find("\r\n3=\r\n"), std::string::npos);
  ASSERT_TRUE(cfgqt::OpenMapWindow());
  EXPECT_EQ(Child(cfgqt::OpenMapWindow(), "b1002"), nullptr);

  // Closing the dialog closes the map.
  d.reject();
  EXPECT_EQ(cfgqt::OpenMapWindow(), nullptr);
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kSiteMap));
}

TEST_F(SiteMapQt, PicturesThatCannotBeShown) {
  CfgSite s("");
  s.Site().WriteFile(kSiteDef, "[Map]\r\n1=10,10\r\n");
  std::array<uint8_t, 768> palette{};
  const std::vector<uint8_t> whole = plat::PcxEncode8(64, 48, std::vector<uint8_t>(64 * 48, 1), palette);
  std::string cut(whole.begin(), whole.begin() + 140);  // the pixels stop early,
  cut.append(whole.end() - 769, whole.end());           // the palette is there
  s.Site().WriteFile("C/BankOVIN_NT/cut.pcx", cut);
  std::string noPalette(whole.begin(), whole.end() - 769);
  s.Site().WriteFile("C/BankOVIN_NT/nopal.pcx", noPalette);
  s.Site().WriteFile("C/BankOVIN_NT/notes.pcx", "just text");

  cfgqt::SiteMapView v(nullptr);
  cfgqt::SheetDialog& d = v.Dialog();
  d.show();
  auto* name = Field<QLineEdit>(d, cfg::kMapFileName);
  auto* show = Field<QPushButton>(d, cfg::kMapShow);
  struct Case {
    const char* name;
    const char* text;
  };
  const Case refused[] = {{"nopal.pcx", "Fixed palette data not found"},
                          {"notes.pcx", "Invalid file format"},
                          {"..\\cut.pcx", "Invalid filename specified"}};
  for (const Case& c : refused) {
    s.prompter.shown.clear();
    Retype(name, c.name);
    show->click();
    ASSERT_EQ(s.prompter.shown.size(), 1u) << c.name;
    EXPECT_EQ(s.prompter.shown[0].text, c.text);
    EXPECT_EQ(s.prompter.shown[0].caption, c.name);
    EXPECT_EQ(cfgqt::OpenMapWindow(), nullptr);
  }

  // The header reads, the pixels do not: the window stays, grey, with its
  // camera buttons.
  s.prompter.shown.clear();
  Retype(name, "cut.pcx");
  show->click();
  ASSERT_EQ(s.prompter.shown.size(), 1u);
  EXPECT_EQ(s.prompter.shown[0].text, "Error -7 Decompressing File");
  EXPECT_EQ(s.prompter.shown[0].caption, s.Site().Host("C/BankOVIN_NT") + "/cut.pcx");
  cfgqt::MapWindow* w = cfgqt::OpenMapWindow();
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->Data().bValidBitmap);
  EXPECT_EQ(w->frameGeometry().size(), QSize(64, 48 + 26));
  ASSERT_TRUE(Child(w, "b1000"));
  EXPECT_EQ(w->grab().toImage().pixelColor(50, 50), QColor(128, 128, 128));
}

TEST_F(SiteMapQt, AJpegMapIsStretchedOverTheWindow) {
  CfgSite s("");
  QImage plan(200, 100, QImage::Format_RGB32);
  plan.fill(QColor(0, 0, 200));
  ASSERT_TRUE(plan.save(QString::fromStdString(s.Site().Host("C/BankOVIN_NT/plan.jpg")), "JPG"));
  s.Site().WriteFile(kSiteDef, "[Map]\r\nName=plan.jpg\r\n");
  cfgqt::SiteMapView v(nullptr);
  cfgqt::SheetDialog& d = v.Dialog();
  d.show();
  Field<QPushButton>(d, cfg::kMapShow)->click();
  cfgqt::MapWindow* w = cfgqt::OpenMapWindow();
  ASSERT_TRUE(w);
  // The outer size is the rule's; the client is what the frame leaves.
  EXPECT_EQ(w->frameGeometry().size(), QSize(200, 126));
  EXPECT_LE(w->width(), 200);
  const QColor c = w->grab().toImage().pixelColor(w->width() - 2, w->height() - 2);
  EXPECT_LT(c.red(), 20);
  EXPECT_GT(c.blue(), 180);
}

TEST_F(SiteMapQt, BrowseAndOkCopyThePicture) {
  CfgSite s("");
  QImage plan(50, 40, QImage::Format_RGB32);
  plan.fill(Qt::green);
  const std::string chosen = s.Site().Host("home/Plan.jpg");
  s.Site().WriteFile("home/.keep", "");
  ASSERT_TRUE(plan.save(QString::fromStdString(chosen), "JPG"));
  cfgqt::QtMapTool::SetFileChooser([chosen] { return std::optional<std::string>(chosen); });
  cfgqt::SiteMapView v(nullptr);
  cfgqt::SheetDialog& d = v.Dialog();
  d.show();
  Field<QPushButton>(d, cfg::kMapBrowse)->click();
  EXPECT_EQ(Field<QLineEdit>(d, cfg::kMapFileName)->text(), "Plan.jpg");
  Field<QPushButton>(d, cfg::kMapShow)->click();
  ASSERT_TRUE(cfgqt::OpenMapWindow()) << "the browsed file is shown before OK";
  d.Ok();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(cfgqt::OpenMapWindow(), nullptr);
  EXPECT_EQ(s.Site().ReadFile("C/BankOVIN_NT/Plan.jpg"), s.Site().ReadFile("home/Plan.jpg"));
  EXPECT_EQ(s.Get("Map", "Name", cfg::SiteDefFile()), "Plan.jpg");
  EXPECT_EQ(s.Get("Map", "File", cfg::SiteDefFile()), "0");
}

TEST_F(SiteMapQt, CameraNameAssignment) {
  CfgSite s("");
  s.Site().WriteFile(kSiteDef, "[Camera Names]\r\n1=Door\r\n");
  auto sheet = cfg::LobbyNmProc();
  cfgqt::SheetDialog d(*sheet, true);
  d.show();
  EXPECT_EQ(d.windowTitle(), "Camera Name Assignment");
  auto* name = Field<QLineEdit>(d, cfg::kNamesName);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->text(), "Door");
  Field<QPushButton>(d, cfg::kNamesNext)->click();
  EXPECT_EQ(Field<QLabel>(d, cfg::kNamesNumber)->text(), "2");
  EXPECT_EQ(name->text(), "none");
  Retype(name, "Teller Line");
  testsupport::SaveScreenshot(d, "config-cameranames.png");
  Field<QPushButton>(d, cfg::kNamesUpdate)->click();
  EXPECT_EQ(s.Get("Camera Names", "2", cfg::SiteDefFile()), "Teller Line");
  Retype(name, "never stored");
  d.reject();
  EXPECT_EQ(s.Site().ReadFile(kSiteDef), "[Camera Names]\r\n1=Door\r\n2=Teller Line\r\n");
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kCameraNames));
}

}  // namespace
