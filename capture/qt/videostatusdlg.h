// The video status dialog on Qt: draws what VideoStatusProc gives and forwards
// the buttons to it. Opened modally by the main window.
#pragma once

#include <QDialog>

#include "capture/videostatus.h"

class QLabel;
class QPushButton;

class VideoStatusDialog : public QDialog {
 public:
  explicit VideoStatusDialog(QWidget* parent = nullptr);

 private:
  void Forward(int command);
  void Show(const VideoStatusText& t);

  VideoStatusText shown_;
  QLabel* board_ = nullptr;
  QLabel* bufferFull_ = nullptr;
  QLabel* incomplete_ = nullptr;
  QLabel* compressionError_ = nullptr;
  QLabel* timeout_ = nullptr;
  QLabel* fps_ = nullptr;
};

// `VideoStatusProc` run as a modal dialog: 1 for "Done", 0 for Cancel.
int RunVideoStatusDialog(QWidget* parent);
