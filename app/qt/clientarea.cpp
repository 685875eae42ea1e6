/*
 * Paints the background behind the camera windows and keeps the two scroll bars on the edges. A
 * size change places the bars first and then calls the callback set by the owner, which so finds
 * them at their new places. The skin is looked up at each paint, so a new one shows after a plain
 * update.
 */
#include "app/qt/clientarea.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include "app/skin.h"
#include "capture/qt/cameraview.h"
#include "platform/imaging/imaging.h"

ClientArea::ClientArea(QWidget* parent) : QWidget(parent) {
  setObjectName("client");
  setAutoFillBackground(false);
  // Window creation, step 6: both bars at their first ranges, hidden.
  vertical_ = new QScrollBar(Qt::Vertical, this);
  vertical_->setObjectName("verticalBar");
  vertical_->setRange(0, 16);
  horizontal_ = new QScrollBar(Qt::Horizontal, this);
  horizontal_->setObjectName("horizontalBar");
  horizontal_->setRange(0, 8);
  for (QScrollBar* bar : {vertical_, horizontal_}) {
    bar->setSingleStep(1);
    bar->setPageStep(1);
    bar->setTracking(false);
    bar->setValue(0);
    bar->hide();
  }
  InstallCameraViews(this);
}

ClientArea::~ClientArea() { RemoveCameraViews(); }

void ClientArea::PlaceBars() {
  const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // isVisibleTo also answers before the window itself is shown. With both bars and an extent of
  // 16, a height of 400 gives a vertical bar of 384 and leaves the corner free.
  const bool both = vertical_->isVisibleTo(this) && horizontal_->isVisibleTo(this);
  vertical_->setGeometry(width() - extent, 0, extent, height() - (both ? extent : 0));
  horizontal_->setGeometry(0, height() - extent, width() - (both ? extent : 0), extent);
  vertical_->raise();
  horizontal_->raise();
}

void ClientArea::resizeEvent(QResizeEvent*) {
  PlaceBars();
  if (resized_) resized_();
}

void ClientArea::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const struct_LEAD_Bitmap* skin = LoadedSkin();
  if (skin == nullptr) {
    painter.fillRect(event->rect(), Qt::black);
  } else {
    L_CreatePaintPalette(&painter, skin);  // none on a true-colour display
    const ImagingRect src = ImagingSourceRect(*skin);
    // The target is the whole area, not the event's rectangle, so a partial repaint keeps the same
    // scale.
    const ImagingRect dst{0, 0, width(), height()};
    L_PaintDC(&painter, skin, &src, &src, &dst, nullptr, kImgSrcCopy);
  }
}
