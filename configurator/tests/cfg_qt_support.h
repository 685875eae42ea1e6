// The configurator's Qt tests: the fixture on the shared offscreen
// application, a sheet dialog's fields by id, typing and clicking the way
// the user does, and a picture of a form into <build>/screenshots/.
// Header only; the test program is declared with ovin_add_qt_tests and
// links Qt6::Test.
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <cstddef>
#include <string>

#include "configurator/qt/sheetdialog.h"
#include "testsupport/offscreen_app.h"
#include "testsupport/screenshot.h"

namespace cfgtest {

// The fixture of a Qt test: the program's one offscreen QApplication.
class OffscreenQtTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::OffscreenApp(); }
};

// The widget of field `id` on page `page`, that page shown first; null when
// the page has no such field or it is not a W.
template <typename W>
W* Field(cfgqt::SheetDialog& d, size_t page, int id) {
  d.ShowPage(page);
  return qobject_cast<W*>(d.FieldWidget(page, id));
}
template <typename W>
W* Field(cfgqt::SheetDialog& d, int id) {
  return Field<W>(d, 0, id);
}

// A picture of the form at the size its layout gives it.
inline void Shot(QWidget& w, const std::string& name) {
  w.adjustSize();
  EXPECT_TRUE(testsupport::SaveScreenshot(w, name)) << name;
}

// Replaces the text of an edit field as typed: select all, Delete, the keys.
inline void Retype(QLineEdit* e, const char* text) {
  ASSERT_NE(e, nullptr);
  e->selectAll();
  QTest::keyClick(e, Qt::Key_Delete);
  QTest::keyClicks(e, text);
}

// A click where the user would click: on a check or radio button's mark (the
// widget may be wider than its mark and text), else in the middle.
inline void Click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  const bool mark = qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
  QTest::mouseClick(w, Qt::LeftButton, {}, mark ? QPoint(6, w->height() / 2) : w->rect().center());
}

}  // namespace cfgtest
