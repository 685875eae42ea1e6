/*
 * Shows cameras in child windows of the main window and opens the adjustment sliders for them.
 * InstallCameraViews hands a table of callbacks to the camera logic, which creates, moves and
 * closes the windows through it; clicks, menu commands and slider input go back to that logic, and
 * the widgets redraw from its answers. All of it meets in one process-wide state, H(). Widgets
 * belong to the GUI thread, while repaint requests may come from other threads and are posted to
 * the parent.
 */
#include "capture/qt/cameraview.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <array>
#include <atomic>
#include <mutex>

#include "capture/hc_video.h"
#include "capture/s617app.h"
#include "common/mainini.h"
#include "platform/profile.h"

namespace {

// The mutex is taken where parent is written and in RequestRepaint. The other functions read
// parent without it, so they must run on the thread that installs and removes the views. The
// QPointers turn null by themselves when Qt deletes a widget.
struct CameraHostState {
  std::mutex mu;               // guards parent against its removal while a post is made
  QWidget* parent = nullptr;
  std::array<std::atomic<bool>, kMaxCameras> pending{};  // one queued repaint per camera
  std::array<QPointer<CameraView>, kMaxCameras> views;    // GUI thread
  std::array<QPointer<SliderDialog>, kSliderKinds> sliders;
};

CameraHostState& H() {
  static CameraHostState s;
  return s;
}

int Ini(const char* section, const char* key, int def) {
  return GetPrivateProfileInt(section, key, def, kIni);
}

// The icons, drawn at (0, 0) of the picture.
void DrawRecordIcon(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(220, 0, 0));
  p.drawEllipse(QRect(3, 3, 12, 12));
  p.setBrush(Qt::white);
  p.drawEllipse(QRect(7, 7, 4, 4));
}

void DrawPauseIcon(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 200, 0));
  p.drawRect(QRect(4, 3, 4, 12));
  p.drawRect(QRect(11, 3, 4, 12));
}

void DrawNoVideoIcon(QPainter& p) {
  p.setPen(QPen(QColor(255, 255, 0), 2));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRect(3, 5, 12, 9));
  p.drawLine(2, 16, 17, 2);
}

HWND CreateView(int i) {
  CameraHostState& h = H();
  if (h.parent == nullptr) return nullptr;
  auto* view = new CameraView(i, h.parent);
  const child_data& d = childData[static_cast<size_t>(i)];
  view->setGeometry(d.x, d.y, d.cx, d.cy);
  view->show();
  view->update();
  view->setFocus();
  h.views[static_cast<size_t>(i)] = view;
  return static_cast<HWND>(view);
}

void CloseView(int i) {
  if (CameraView* v = H().views[static_cast<size_t>(i)]) {
    // The entry is emptied at once, so CameraViewOf gives null while the widget still waits for
    // deletion. deleteLater lets a running handler of this view finish first.
    H().views[static_cast<size_t>(i)] = nullptr;
    v->hide();
    v->deleteLater();
  }
}

void PositionView(int i) {
  if (CameraView* v = H().views[static_cast<size_t>(i)]) {
    const child_data& d = childData[static_cast<size_t>(i)];
    v->setGeometry(d.x, d.y, d.cx, d.cy);
  }
}

void InvalidateMain() {
  if (H().parent != nullptr) H().parent->update();
}

// Bypasses OK and reject, so neither SliderOk nor SliderCancel is called here.
void CloseSliders() {
  for (QPointer<SliderDialog>& d : H().sliders) {
    if (d) {
      d->hide();
      d->deleteLater();
    }
    d = nullptr;
  }
}

int DesktopWidth() { return H().parent != nullptr ? H().parent->width() : 1024; }

// Any thread: one queued repaint per camera until its paint has run.
void RequestRepaint(int i) {
  if (i < 0 || i >= kMaxCameras) return;
  CameraHostState& h = H();
  // The first request sets the flag and posts; later ones find it set and leave, since the waiting
  // call serves them too.
  if (h.pending[static_cast<size_t>(i)].exchange(true)) return;
  std::lock_guard<std::mutex> guard(h.mu);
  if (h.parent == nullptr) {
    // Nothing was posted that would clear the flag; left set, it would swallow requests made after
    // a later install.
    h.pending[static_cast<size_t>(i)] = false;
    return;
  }
  QMetaObject::invokeMethod(
      h.parent,
      [i] {
        // Cleared before update(), so a picture arriving from here on posts a new repaint. The
        // view is looked up only now because it may have been closed while the call waited.
        H().pending[static_cast<size_t>(i)] = false;
        if (CameraView* v = H().views[static_cast<size_t>(i)]) v->update();
      },
      Qt::QueuedConnection);
}

}  // namespace

void InstallCameraViews(QWidget* parent) {
  {
    std::lock_guard<std::mutex> guard(H().mu);
    H().parent = parent;
  }
  CameraViewHost host;
  host.createWindow = &CreateView;
  host.closeWindow = &CloseView;
  host.positionWindow = &PositionView;
  host.invalidateMain = &InvalidateMain;
  host.requestRepaint = &RequestRepaint;
  host.closeSliders = &CloseSliders;
  host.desktopClientWidth = &DesktopWidth;
  SetCameraViewHost(host);
  SetCameraRepaintHook(&RequestCameraRepaint);
}

void RemoveCameraViews() {
  // The callbacks go before the parent. A request already under way either posts before the lock
  // is taken below or finds parent null and is dropped.
  SetCameraRepaintHook(nullptr);
  SetCameraViewHost(CameraViewHost{});
  CloseSliders();
  std::lock_guard<std::mutex> guard(H().mu);
  H().parent = nullptr;
  // Calls still queued die with the parent and leave their flags set, which would block those
  // cameras after a new install.
  for (auto& p : H().pending) p = false;
}

CameraView* CameraViewOf(int i) {
  if (i < 0 || i >= kMaxCameras) return nullptr;
  return H().views[static_cast<size_t>(i)];
}

SliderDialog* OpenSliderDialog(SliderKind kind) { return H().sliders[static_cast<size_t>(kind)]; }

SliderDialog* ShowSliderDialog(SliderKind kind, int i) {
  if (!OpenSlider(kind, i)) return nullptr;
  auto* d = new SliderDialog(kind, CameraViewOf(i));
  H().sliders[static_cast<size_t>(kind)] = d;
  d->show();
  return d;
}

CameraView::CameraView(int index, QWidget* parent) : QWidget(parent), index_(index) {
  setObjectName(QString("ViewImageClass_%1").arg(index + 1));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);
}

CameraView::~CameraView() {
  // After CloseView a new view may take this index before the deferred delete runs; the test keeps
  // the old view from wiping the new one's entry.
  if (H().views[static_cast<size_t>(index_)] == this) H().views[static_cast<size_t>(index_)] = nullptr;
}

bool CameraView::HasCaption() const { return Ini("OvinVideo", "Image Window Format", 1) != 0; }

QRect CameraView::PictureRect() const {
  const child_data& d = childData[static_cast<size_t>(index_)];
  const int top = kCameraBorder + (HasCaption() ? kCameraCaption : 0);
  return QRect(kCameraBorder, top, d.BitmapWidth, d.BitmapHeight);
}

void CameraView::paintEvent(QPaintEvent*) {
  const child_data& d = childData[static_cast<size_t>(index_)];
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.setPen(Qt::black);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  if (HasCaption()) {
    const QRect caption(kCameraBorder, kCameraBorder, width() - 2 * kCameraBorder, kCameraCaption);
    p.fillRect(caption, QColor(0, 0, 128));
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(11);
    p.setFont(f);
    p.drawText(caption.adjusted(3, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
               QString::fromStdString(d.WindowName));
  }
  const QRect area = PictureRect();
  p.setClipRect(area);
  p.translate(area.topLeft());

  // Black ends the paint without icons and leaves frame_ as it was. With no picture in the plan,
  // or a failed copy, the last frame_ is drawn again.
  const CameraPaintPlan plan = PlanCameraPaint(index_);
  if (plan.black) {
    p.fillRect(QRect(0, 0, area.width(), area.height()), Qt::black);
    return;
  }
  if (plan.picture) {
    int w = 0, h = 0;
    if (CopyCameraPicture(index_, bits_, w, h)) {
      // The lock is released: the picture is turned upright and drawn now.
      const QImage upside(bits_.data(), w, h, w * 3, QImage::Format_BGR888);
      // The rows are bottom-up and w * 3 bytes long without padding: 963 bytes for a width of 321.
      // The source image only borrows bits_; mirroring copies, so frame_ survives the next refill.
      frame_ = upside.mirrored(false, true).convertToFormat(QImage::Format_RGB32);
      if (plan.zones) {
        QPainter z(&frame_);
        for (int k = 0; k < 64; ++k) {
          const ZoneRect& r = rGRID[static_cast<size_t>(k)];
          if (ZoneActive(index_, k)) {
            z.setCompositionMode(QPainter::RasterOp_NotDestination);
            z.fillRect(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), Qt::black);
            z.setCompositionMode(QPainter::CompositionMode_SourceOver);
          }
        }
        // Drawn after all inversions: a box's right and bottom lines lie one pixel outside its
        // filled area, where inverting a neighbouring zone could change them.
        z.setPen(Qt::white);
        z.setBrush(Qt::NoBrush);
        for (int k = 0; k < 64; ++k) {
          const ZoneRect& r = rGRID[static_cast<size_t>(k)];
          z.drawRect(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
        }
      }
    }
  }
  // A paused window keeps what it last showed.
  if (!frame_.isNull()) p.drawImage(QPoint(0, -1), frame_);
  if (plan.noVideoIcon) DrawNoVideoIcon(p);
  if (plan.pauseIcon || (d.Flags.load() & CWF_PAUSED)) DrawPauseIcon(p);
  if (plan.recordIcon) DrawRecordIcon(p);
}

void CameraView::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (event->button() == Qt::RightButton) {
    QMenu* menu = BuildPopup();
    // popup() returns while the menu is still open, so the menu must delete itself on closing;
    // otherwise each right click would leave one behind.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(at));
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  if (HasCaption() && at.y() < PictureRect().top()) {
    dragging_ = true;
    dragFrom_ = at;
    return;
  }
  const QPoint inPicture = at - PictureRect().topLeft();
  if (OnCameraClick(index_, inPicture.x(), inPicture.y())) update();
}

void CameraView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  QPoint to = mapToParent(event->position().toPoint() - dragFrom_);
  if (parentWidget() != nullptr) {
    // At least 8 pixels stay inside the parent sideways, and the top edge cannot go above it, so
    // the caption stays within reach. A window 300 wide in a parent 1000 wide may lie from x =
    // -292 to 992.
    to.setX(std::clamp(to.x(), -width() + 8, parentWidget()->width() - 8));
    to.setY(std::clamp(to.y(), 0, std::max(0, parentWidget()->height() - 8)));
  }
  move(to);
}

void CameraView::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

QMenu* CameraView::BuildPopup() {
  auto* menu = new QMenu(this);
  menu->setObjectName("cameraPopup");
  for (const PopupItem& item : CameraPopupItems(index_)) {
    if (item.id == 0) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(QString::fromStdString(item.label));
    a->setData(item.id);
    a->setCheckable(item.checkable);
    a->setChecked(item.checked);
    const int id = item.id;
    connect(a, &QAction::triggered, this, [this, id] { PopupCommand(id); });
  }
  return menu;
}

// A result of 0 or more is the SliderKind to open. update() still works if the command closed this
// view, because CloseView only defers the deletion.
void CameraView::PopupCommand(int id) {
  const int kind = OnCameraPopupCommand(index_, id);
  if (kind >= 0) ShowSliderDialog(static_cast<SliderKind>(kind), index_);
  update();
}

// The dialog keeps no setting of its own: input goes to the Slider functions for its kind, and
// Show() reads back what they made of it.
SliderDialog::SliderDialog(SliderKind kind, QWidget* parent) : QDialog(parent), kind_(kind) {
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setObjectName("IDD_SLIDER");
  setWindowTitle(QString::fromStdString(SliderCaption(kind)));
  const SliderSpec& spec = SliderSpecOf(kind);

  bar_ = new QScrollBar(Qt::Horizontal, this);
  bar_->setObjectName("idc_187");
  bar_->setRange(spec.min, spec.max);
  bar_->setSingleStep(1);
  bar_->setPageStep(1);
  bar_->setTracking(false);
  bar_->setMinimumWidth(220);
  value_ = new QLineEdit(this);
  value_->setObjectName("idc_173");
  value_->setReadOnly(true);
  value_->setMaximumWidth(60);
  auto* left = new QLabel(spec.left, this);
  left->setObjectName("idc_233");
  auto* right = new QLabel(spec.right, this);
  right->setObjectName("idc_102");
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("idc_1");
  auto* def = new QPushButton("Set Default", this);
  def->setObjectName("idc_103");
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("idc_2");

  auto* labels = new QHBoxLayout;
  labels->addWidget(left);
  labels->addStretch();
  labels->addWidget(value_);
  labels->addStretch();
  labels->addWidget(right);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ok);
  buttons->addWidget(def);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(labels);
  layout->addWidget(bar_);
  layout->addLayout(buttons);

  // Line and page steps move by one; the thumb sets the value where it is
  // let go. Every change is applied to the camera at once.
  connect(bar_, &QScrollBar::actionTriggered, this, [this](int action) {
    switch (action) {
      case QAbstractSlider::SliderSingleStepAdd:
      case QAbstractSlider::SliderPageStepAdd: SliderStep(kind_, +1); break;
      case QAbstractSlider::SliderSingleStepSub:
      case QAbstractSlider::SliderPageStepSub: SliderStep(kind_, -1); break;
      default: return;
    }
    // Qt has already moved the position for this action and takes it as the value after this slot.
    // Overwriting it with SliderValue keeps the bar equal to the setting, even where the step had
    // no effect.
    bar_->setSliderPosition(SliderValue(kind_));
    Show();
  });
  connect(bar_, &QScrollBar::sliderReleased, this, [this] {
    // With tracking off, value() still holds the old number when this signal comes; the new one is
    // in sliderPosition().
    SliderThumb(kind_, bar_->sliderPosition());
    Show();
  });
  connect(ok, &QPushButton::clicked, this, [this] {
    SliderOk(kind_);
    H().sliders[static_cast<size_t>(kind_)] = nullptr;
    QDialog::accept();
    deleteLater();
  });
  connect(def, &QPushButton::clicked, this, [this] {
    SliderSetDefault(kind_);
    Show();
  });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  Show();
}

// The Cancel button, Escape and the title bar's close button all end here, so each of them calls
// SliderCancel.
void SliderDialog::reject() {
  SliderCancel(kind_);
  H().sliders[static_cast<size_t>(kind_)] = nullptr;
  QDialog::reject();
  deleteLater();
}

void SliderDialog::Show() {
  const QSignalBlocker block(bar_);
  bar_->setValue(SliderValue(kind_));
  value_->setText(QString::fromStdString(SliderText(kind_)));
}
