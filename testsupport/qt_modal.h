// Driving modal windows in the Qt tests: a modal window runs its own event
// loop and the test waits in it, so the test says beforehand what to do once
// the window is up. Header only; the test program links Qt6::Test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <type_traits>

namespace testsupport {

// Runs `act` once on the first modal window of type T to come up (any modal
// window by default; a window of another type that is modal beneath it, as a
// button dialog under its question, is passed over).
template <typename T = QWidget>
void OnModal(std::type_identity_t<std::function<void(T*)>> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (T* w = dynamic_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(w);
    }
  });
  timer->start();
}

// Clicks the push button of w with the object name `name`; a failure of the
// test when there is none.
inline void ClickButton(QWidget* w, const char* name) {
  auto* b = w->findChild<QPushButton*>(QString::fromLatin1(name));
  ASSERT_NE(b, nullptr) << name;
  QTest::mouseClick(b, Qt::LeftButton);
}

}  // namespace testsupport
