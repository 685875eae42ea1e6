// The camera windows on Qt ("ViewImageClass"): a frame with a 1-pixel border
// and a caption by which it is dragged inside the main window's client area,
// the camera's newest picture, the zone grid, the status icons, the popup and
// the five modeless adjustment sliders. What is drawn and what a click or a
// command does is decided by capture/imageview.h; this layer draws and
// forwards.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <vector>

#include "capture/imageview.h"

class QLabel;
class QLineEdit;
class QScrollBar;

class CameraView : public QWidget {
 public:
  CameraView(int index, QWidget* parent);
  ~CameraView() override;
  int Index() const { return index_; }
  // The rectangle of the picture inside the window.
  QRect PictureRect() const;
  // The popup as built for the camera now (for tests and screenshots).
  QMenu* BuildPopup();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool HasCaption() const;
  void PopupCommand(int id);

  int index_;
  std::vector<uint8_t> bits_;  // the copy taken under the display lock
  QImage frame_;               // the picture as last drawn, zones included
  bool dragging_ = false;
  QPoint dragFrom_;
};

class SliderDialog : public QDialog {
 public:
  SliderDialog(SliderKind kind, QWidget* parent);
  SliderKind Kind() const { return kind_; }

 protected:
  void reject() override;

 private:
  void Show();
  SliderKind kind_;
  QScrollBar* bar_ = nullptr;
  QLineEdit* value_ = nullptr;
};

// The main window's client area takes the camera windows: the view host of
// capture/imageview.h is installed (windows made as children of `parent`,
// repaint requests posted to its thread and coalesced per camera), and the
// driver's video-loss repaints go the same way. Remove before the parent goes:
// requests after that are dropped.
void InstallCameraViews(QWidget* parent);
void RemoveCameraViews();
// The window of camera index i, or null.
CameraView* CameraViewOf(int i);
// The open slider of a kind, or null.
SliderDialog* OpenSliderDialog(SliderKind kind);
// Opens a slider for camera i as its popup command does; null when one of the
// kind is open.
SliderDialog* ShowSliderDialog(SliderKind kind, int i);
