/*
 * Shows one map picture in a window of its own, with buttons for the cameras. CreateMapWin reads
 * the picture's size, hands the record to a new MapWindow, loads the picture and fits the window
 * to its real frame. The picture is scaled into a pixmap that later paints reuse. Clicks go to the
 * placement state in cfg, and changes there come back through a listener that sets the cursor.
 */
#include "configurator/qt/mapwindow.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <new>

#include "configurator/leadinfo.h"
#include "platform/text.h"

namespace cfgqt {

namespace {

// A QPointer turns null when its widget is destroyed, so after the user closes the window, which
// WA_DeleteOnClose then deletes, CreateMapWin can open another.
QPointer<MapWindow>& hMapWnd() {
  static QPointer<MapWindow> w;
  return w;
}

QPushButton* SmallButton(QWidget* parent, const QString& text, cfg::MapPoint at, int id) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString("b%1").arg(id));
  b->setGeometry(at.x, at.y, cfg::kMapButtonSize, cfg::kMapButtonSize);
  b->setFocusPolicy(Qt::NoFocus);
  // A child made while its parent is already visible stays hidden until shown, as a marker would.
  b->show();
  return b;
}

}  // namespace

MapWindow::MapWindow(QWidget* owner, std::unique_ptr<tagDATA> data)
    : QWidget(owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      data_(std::move(data)) {
  setObjectName("MapMgrWinClass");
  setWindowTitle(cfg::kMapWindowTitle);
  setAttribute(Qt::WA_DeleteOnClose);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(128, 128, 128));
  setPalette(pal);
  setMouseTracking(true);
  // The callback captures this, so the destructor has to remove it.
  listener_ = cfg::AddMapListener([this] { UpdateCursor(); });
  UpdateCursor();
}

MapWindow::~MapWindow() {
  cfg::RemoveMapListener(listener_);
  L_FreeBitmap(&data_->hBitmapHandle);
}

void MapWindow::Load() {
  tagDATA& d = *data_;
  // The bitmap is set up from the size and depth in the file information. If loading fails,
  // bValidBitmap stays false and paintEvent leaves the plain background.
  L_InitBitmap(&d.hBitmapHandle, d.FileInfo.Width, d.FileInfo.Height, d.FileInfo.BitsPerPixel);
  const int rc = L_LoadBitmap(d.szFilename.c_str(), &d.hBitmapHandle, 0, plat::kOrderBgr);
  if (rc == plat::kImgSuccess) {
    d.bValidBitmap = true;
  } else {
    cfg::CurrentPrompter().Show(
        {plat::Format("Error %d Decompressing File", rc), d.szFilename, cfg::Icon::kError});
  }
  // The buttons are made whether or not the picture loaded.
  CreateCameraButtons(this);
}

void MapWindow::UpdateCursor() { setCursor(cfg::MapPlacementArmed() ? Qt::CrossCursor : Qt::ArrowCursor); }

void MapWindow::enterEvent(QEnterEvent* e) {
  UpdateCursor();
  QWidget::enterEvent(e);
}

void MapWindow::paintEvent(QPaintEvent* e) {
  if (!data_->bValidBitmap) return QWidget::paintEvent(e);
  // The picture is scaled once for each client size the window has.
  if (scaled_.size() != size()) {
    scaled_ = QPixmap(size());
    scaled_.fill(Qt::white);
    QPainter dc(&scaled_);
    // Displays are true colour: no paint palette is made, none is selected.
    L_CreatePaintPalette(&dc, &data_->hBitmapHandle);
    const ImagingRect src = ImagingSourceRect(data_->hBitmapHandle);
    const ImagingRect client{0, 0, width(), height()};
    L_PaintDC(&dc, &data_->hBitmapHandle, &src, &src, &client, nullptr, kImgSrcCopy);
  }
  // The painter on scaled_ ended with the block above, so the pixmap is complete before it is
  // drawn.
  QPainter(this).drawPixmap(0, 0, scaled_);
}

void MapWindow::mousePressEvent(QMouseEvent* e) {
  // Only a left button with no other button and no key held.
  const bool plainLeft = e->button() == Qt::LeftButton && e->buttons() == Qt::LeftButton &&
                         e->modifiers() == Qt::NoModifier;
  const QPoint p = e->position().toPoint();
  // MapClick is asked only for a plain left click. When it takes the point, a marker is put with
  // its top-left corner there, and its object name replaces the one SmallButton gave; other
  // presses go on to QWidget.
  if (plainLeft && cfg::MapClick({p.x(), p.y()})) {
    SmallButton(this, "*", {p.x(), p.y()}, cfg::kMapMarkerId)->setObjectName("marker");
    return;
  }
  QWidget::mousePressEvent(e);
}

bool RegisterMapView(const QString& programFolder) {
  cfg::SetMapProgramFolder(programFolder.toStdString());
  return true;
}

MapWindow* OpenMapWindow() { return hMapWnd().data(); }

bool CreateMapWin(QWidget* owner, const cfg::MapPicture& picture, const QPoint* at) {
  if (hMapWnd()) return false;
  std::unique_ptr<tagDATA> data(new (std::nothrow) tagDATA);
  if (!data) {
    cfg::CurrentPrompter().Show({"Insufficient Memory", "ERROR", cfg::Icon::kError});
    return false;
  }
  // An error already held in the picture skips the reading of the file information, and both kinds
  // of failure end in the one message below.
  int rc = picture.code;
  if (rc == plat::kImgSuccess) {
    data->szFilename = picture.hostPath;
    rc = L_FileInfo(data->szFilename.c_str(), &data->FileInfo, 0);
  }
  if (rc != plat::kImgSuccess) {
    cfg::CurrentPrompter().Show({cfg::FormatLeadError(rc), picture.name, cfg::Icon::kError});
    return false;
  }
  // Read before the record is moved into the window, after which data is null.
  const int w = data->FileInfo.Width, h = data->FileInfo.Height;
  auto* window = new MapWindow(owner, std::move(data));
  hMapWnd() = window;
  // The outer size is the picture's width and its height plus 26; the
  // client is what the frame leaves of it, and the picture is stretched
  // into that.
  const cfg::MapSize first = cfg::MapOuterSize(w, h);
  window->resize(first.width, first.height);
  if (at) window->move(*at);
  window->Load();
  window->show();
  // The frame's thickness can be measured only once the window is shown, so the first size is
  // provisional. A client of 400 by 300 inside a frame of 408 by 330 gives 8 by 30 here.
  const QSize frame = window->frameGeometry().size() - window->geometry().size();
  const cfg::MapSize client = cfg::MapClientSize(w, h, frame.width(), frame.height());
  window->resize(client.width, client.height);
  return true;
}

// The shared pointer is cleared first, so OpenMapWindow already answers null while the window
// goes. With no window open, rect keeps its old value.
void CloseMapTool(QRect* rect) {
  MapWindow* w = hMapWnd().data();
  hMapWnd() = nullptr;
  if (!w) return;
  if (rect) *rect = w->frameGeometry();
  w->hide();
  delete w;
}

// A button's id is 999 plus the camera's number, so camera 1 is named b1000 and camera 16 b1015.
void CreateCameraButtons(MapWindow* window) {
  for (const cfg::CameraButton& b : cfg::CameraButtons())
    SmallButton(window, QString::number(b.camera), b.at, 999 + b.camera);
}

}  // namespace cfgqt
