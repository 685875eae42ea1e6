/*
 * Draws the assignment dialog, the about box and the terminal window, and passes user input to
 * AssignModel and Terminal. Buttons in the assignment dialog carry numeric ids and go through
 * Command, which copies the edit boxes into the model, runs one action and copies the model back.
 * The dialog's result steers MuxMainWindow: 0 brings up the terminal, anything else closes the
 * window. Keys typed in TerminalView go to Terminal, whose change callback, possibly on the reader
 * thread, queues a repaint of the view.
 */
#include "admin/muxbinder/qt/muxwindows.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The id becomes the object name, by which a child can be looked up. Auto-default is switched off
// so that Enter in an edit box does not press whichever button Qt would choose.
QPushButton* Button(QWidget* parent, const char* text, int id) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::number(id));
  b->setAutoDefault(false);
  return b;
}

}  // namespace

void QtMuxUi::ErrorBox(const std::string& text) {
  QMessageBox::critical(parent_, "Error", QString::fromStdString(text));
}

void QtMuxUi::Sleep(uint32_t ms) { QThread::msleep(ms); }

// ---------------------------------------------------------------------------

MuxAssignDialog::MuxAssignDialog(muxbinder::Ui& ui, QWidget* parent)
    : QDialog(parent), model_(ui) {
  setObjectName("IDD_MUX_ASSIGN");
  setWindowTitle("Assignment of OVIN USB Video Expansion Module");
  // Opened before the widgets are built, because the list and the edit boxes below are filled from
  // the model.
  model_.Open();
  setWindowTitle(QString::fromStdString(model_.Caption()));

  auto* top = new QVBoxLayout(this);
  auto* group = new QGroupBox("Assignment", this);
  group->setObjectName("108");
  auto* grid = new QGridLayout(group);
  grid->addWidget(new QLabel("Assigned USB ID Number", group), 0, 1);
  grid->addWidget(new QLabel("Status", group), 0, 2);
  const char* labels[2] = {"USB ZAR #1 (Video Channels 1 - 16)",
                           "USB ZAR #2 (Video Channels 17-32)"};
  const int idIds[2] = {102, 103}, statusIds[2] = {104, 105}, testIds[2] = {109, 110},
            resetIds[2] = {101, 112};
  for (int u = 0; u < 2; ++u) {
    grid->addWidget(new QLabel(labels[u], group), u + 1, 0);
    id_[u] = new QLineEdit(group);
    id_[u]->setObjectName(QString::number(idIds[u]));
    id_[u]->setMinimumWidth(200);
    grid->addWidget(id_[u], u + 1, 1);
    status_[u] = new QLineEdit(group);
    status_[u]->setObjectName(QString::number(statusIds[u]));
    status_[u]->setReadOnly(true);
    status_[u]->setMinimumWidth(100);
    grid->addWidget(status_[u], u + 1, 2);
    QPushButton* test = Button(group, "Test", testIds[u]);
    connect(test, &QPushButton::clicked, this, [this, id = testIds[u]] { Command(id); });
    grid->addWidget(test, u + 1, 3);
    QPushButton* reset = Button(group, "Reset", resetIds[u]);
    connect(reset, &QPushButton::clicked, this, [this, id = resetIds[u]] { Command(id); });
    grid->addWidget(reset, u + 1, 4);
  }
  top->addWidget(group);

  auto* middle = new QHBoxLayout;
  auto* listColumn = new QVBoxLayout;
  listColumn->addWidget(new QLabel("Available USB ID's", this));
  list_ = new QListWidget(this);
  list_->setObjectName("111");
  // Rows are added in the order of Modules(), so a row number is the module index that Assign
  // expects.
  for (const muxbinder::_muxbinder_& m : model_.Modules()) {
    list_->addItem(QString::fromStdString(m.SerialNumberString));
  }
  listColumn->addWidget(list_);
  middle->addLayout(listColumn);
  auto* assignColumn = new QVBoxLayout;
  for (const auto& [text, id] : {std::pair{"Assign to Unit #1", 106}, std::pair{"Assign to Unit #2", 107}}) {
    QPushButton* b = Button(this, text, id);
    connect(b, &QPushButton::clicked, this, [this, id = id] { Command(id); });
    assignColumn->addWidget(b);
  }
  assignColumn->addStretch();
  middle->addLayout(assignColumn);
  top->addLayout(middle);

  auto* buttons = new QHBoxLayout;
  for (const auto& [text, id] : {std::pair{"OK", 1}, std::pair{"Cancel", 2}, std::pair{"Advanced", 113}}) {
    QPushButton* b = Button(this, text, id);
    connect(b, &QPushButton::clicked, this, [this, id = id] { Command(id); });
    buttons->addWidget(b);
  }
  QPushButton* help = Button(this, "Help", 9);
  help->hide();
  buttons->addWidget(help);
  top->addLayout(buttons);
  ToBoxes();
}

void MuxAssignDialog::FromBoxes() {
  for (int u = 0; u < 2; ++u) model_.id[u] = id_[u]->text().toStdString();
}

void MuxAssignDialog::ToBoxes() {
  for (int u = 0; u < 2; ++u) {
    id_[u]->setText(QString::fromStdString(model_.id[u]));
    status_[u]->setText(QString::fromStdString(model_.status[u]));
  }
}

void MuxAssignDialog::Command(int id) {
  // Typed IDs reach the model first, so Test and OK act on what the boxes show, and Assign or
  // Reset for one unit keeps an edit made to the other.
  FromBoxes();
  switch (id) {
    // With nothing selected currentRow() is -1, which Assign answers with an error box.
    case 106: model_.Assign(1, list_->currentRow()); break;
    case 107: model_.Assign(2, list_->currentRow()); break;
    case 101: model_.Reset(1); break;
    case 112: model_.Reset(2); break;
    case 109: model_.Test(1); break;
    case 110: model_.Test(2); break;
    case 1:
      // If Ok refuses, the dialog stays open with the typed IDs.
      if (model_.Ok()) done(1);
      break;
    // Cancel ends with the same result as OK, 1, but saves nothing: MuxMainWindow::Assign closes
    // the tool on any nonzero result, and 0 is what Advanced returns.
    case 2: done(1); break;
    case 113: done(0); break;
    default: break;
  }
  ToBoxes();
}

// ---------------------------------------------------------------------------

MuxAboutDialog::MuxAboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_ABOUT");
  setWindowTitle("About MuxBinder");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("USB Video Expansion Module Tool", this));
  auto* version = new QLabel(muxbinder::kVersionText, this);
  version->setObjectName("101");
  layout->addWidget(version);
  QPushButton* ok = Button(this, "OK", 1);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignRight);
}

// ---------------------------------------------------------------------------

class TerminalView : public QWidget {
 public:
  TerminalView(QWidget* parent) : QWidget(parent) {
    // Without a focus policy the widget would take no keyboard focus by click or Tab, and
    // keyPressEvent depends on focus.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
  }
  muxbinder::Terminal* terminal = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (terminal == nullptr) return;
    QPainter p(this);
    // Text() returns a copy made under the lock, so painting works on a stable string while the
    // reader appends. Latin-1 maps each byte to one character.
    QString text = QString::fromLatin1(terminal->Text().c_str());
    text.remove('\r');
    p.drawText(rect().adjusted(4, 4, -4, -4), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               text);
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (terminal == nullptr) return;
    if (e->key() == Qt::Key_F1) {
      terminal->F1();
    } else if (e->key() == Qt::Key_F2) {
      terminal->F2();
    } else if (!e->text().isEmpty() && e->text().at(0).unicode() < 0x100) {
      // A character below 0x100 fits the one byte sent: U+00E9 goes out as E9, while U+20AC falls
      // through to the base class.
      terminal->Key(static_cast<char>(e->text().at(0).unicode()));
    } else {
      QWidget::keyPressEvent(e);
    }
  }
};

MuxMainWindow::MuxMainWindow(muxbinder::Ui* ui) {
  setObjectName("MuxBinder Selection");
  setWindowTitle("OVIN USB Multiplexer Tool");
  if (ui == nullptr) {
    ownUi_ = std::make_unique<QtMuxUi>(this);
    ui = ownUi_.get();
  }
  ui_ = ui;
  // The view comes before the terminal, whose callback captures it; until the terminal exists the
  // view's pointer is null, which paintEvent and keyPressEvent check for.
  view_ = new TerminalView(this);
  setCentralWidget(view_);
  // The view is also the context object of the queued call, so Qt drops repaints still pending
  // when the view is destroyed.
  terminal_ = std::make_unique<muxbinder::Terminal>(*ui_, [v = view_] {
    // Called on the reader thread too: the repaint is queued to the GUI thread.
    QMetaObject::invokeMethod(v, [v] { v->update(); }, Qt::QueuedConnection);
  });
  view_->terminal = terminal_.get();

  QMenu* file = menuBar()->addMenu("&File");
  file->addAction("E&xit", this, [this] { close(); });
  QMenu* mux = menuBar()->addMenu("&Mux");
  mux->addAction("&Assign", this, [this] { Assign(); });
  QMenu* connectMenu = mux->addMenu("&Connect");
  connectMenu->addAction("Unit &1", this, [this] { terminal_->Connect(1); });
  connectMenu->addAction("Unit &2", this, [this] { terminal_->Connect(2); });
  mux->addAction("&Disconnect", this, [this] { terminal_->Disconnect(); });
  QMenu* help = menuBar()->addMenu("&Help");
  help->addAction("&About", this, [this] {
    MuxAboutDialog about(this);
    about.exec();
  });
  resize(640, 400);
}

MuxMainWindow::~MuxMainWindow() {
  // The reader ends before the view it repaints.
  terminal_.reset();
}

void MuxMainWindow::Assign() {
  MuxAssignDialog dialog(*ui_, this);
  // exec() runs modally and returns the value given to done(): 0 from Advanced, 1 from OK and
  // Cancel.
  if (dialog.exec() == 0) {
    showMaximized();
    view_->setFocus();
  } else {
    close();
  }
}
