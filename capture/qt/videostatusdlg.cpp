/*
 * Shows the video board's counters in a modal dialog and leaves every decision about its four
 * buttons to VideoStatusProc. Each button sends its command through Forward, which either redraws
 * the labels from the returned texts or ends the dialog with the returned result. The constructor
 * sends the init command the same way, so the labels are filled before the dialog is first shown.
 */
#include "capture/qt/videostatusdlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* Value(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setMinimumWidth(80);
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return l;
}

QPushButton* Button(QWidget* parent, const char* text, const char* name) {
  auto* b = new QPushButton(QString::fromLatin1(text), parent);
  b->setObjectName(QString::fromLatin1(name));
  // Push buttons in a QDialog are auto-default, so Enter would press whichever has the focus. With
  // that off, Enter goes to Done even after a click on Reset Counters.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

VideoStatusDialog::VideoStatusDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Video Status"));
  board_ = Value(this, "board");
  bufferFull_ = Value(this, "bufferFull");
  incomplete_ = Value(this, "incomplete");
  compressionError_ = Value(this, "compressionError");
  timeout_ = Value(this, "timeout");
  fps_ = Value(this, "fps");

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Video Board"), board_);
  form->addRow(QStringLiteral("Buffer Full Queue Errors"), bufferFull_);
  form->addRow(QStringLiteral("Incomplete Compression"), incomplete_);
  form->addRow(QStringLiteral("Compression Error"), compressionError_);
  form->addRow(QStringLiteral("Timeout"), timeout_);
  form->addRow(QStringLiteral("FPS"), fps_);

  QPushButton* refresh = Button(this, "Refresh Counters", "refresh");
  QPushButton* reset = Button(this, "Reset Counters", "reset");
  QPushButton* doneButton = Button(this, "Done", "done");
  QPushButton* cancel = Button(this, "Cancel", "cancel");
  doneButton->setDefault(true);

  auto* counters = new QHBoxLayout;
  counters->addWidget(refresh);
  counters->addWidget(reset);
  auto* close = new QHBoxLayout;
  close->addStretch();
  close->addWidget(doneButton);
  close->addWidget(cancel);

  auto* top = new QVBoxLayout(this);
  top->addLayout(form);
  top->addLayout(counters);
  top->addLayout(close);

  connect(refresh, &QPushButton::clicked, this, [this] { Forward(IDC_VS_REFRESH); });
  connect(reset, &QPushButton::clicked, this, [this] { Forward(IDC_VS_RESET); });
  connect(doneButton, &QPushButton::clicked, this, [this] { Forward(IDC_VS_OK); });
  connect(cancel, &QPushButton::clicked, this, [this] { Forward(IDC_VS_CANCEL); });

  // Must come after the labels are made, because Forward writes into them.
  Forward(kVideoStatusInit);
}

void VideoStatusDialog::Forward(int command) {
  const int result = VideoStatusProc(command, shown_);
  if (result == kVideoStatusStay) {
    Show(shown_);
    return;
  }
  // Any result but kVideoStatusStay closes the dialog and becomes the return value of exec() in
  // RunVideoStatusDialog. Escape and the title bar's close button use QDialog's own reject, which
  // gives 0 without a call to VideoStatusProc.
  done(result);
}

void VideoStatusDialog::Show(const VideoStatusText& t) {
  board_->setText(QString::fromStdString(t.board));
  bufferFull_->setText(QString::fromStdString(t.bufferFull));
  incomplete_->setText(QString::fromStdString(t.incomplete));
  compressionError_->setText(QString::fromStdString(t.compressionError));
  timeout_->setText(QString::fromStdString(t.timeout));
  fps_->setText(QString::fromStdString(t.fps));
}

int RunVideoStatusDialog(QWidget* parent) {
  VideoStatusDialog dlg(parent);
  return dlg.exec();
}
