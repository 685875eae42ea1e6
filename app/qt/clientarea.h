// The main window's client area: black, or the skin stretched over it, behind
// the camera windows; the two scroll bars at its right and bottom edges.
#pragma once

#include <QWidget>

#include <functional>

class QScrollBar;

class ClientArea : public QWidget {
 public:
  explicit ClientArea(QWidget* parent = nullptr);
  ~ClientArea() override;

  QScrollBar* VerticalBar() const { return vertical_; }
  QScrollBar* HorizontalBar() const { return horizontal_; }
  // Lays the bars along the right and bottom edges (after a bar was shown
  // or hidden, and on each size change).
  void PlaceBars();
  // Called after each size change.
  void SetResized(std::function<void()> resized) { resized_ = std::move(resized); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::function<void()> resized_;
  QScrollBar* vertical_ = nullptr;
  QScrollBar* horizontal_ = nullptr;
};
