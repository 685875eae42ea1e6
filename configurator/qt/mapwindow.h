// The site-map window "Map Image" on Qt: the map picture stretched over the
// client area, one small button per placed camera, and, while placement is
// armed, a cross cursor and a "*" marker at every left click (reported to
// the placement state of configurator/mapmgmt.h). At most one exists; it is
// owned by the dialog that opened it and goes with it.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "configurator/mapmgmt.h"
#include "platform/imaging/imaging.h"

namespace cfgqt {

// The window's record: the picture as loaded.
struct tagDATA {
  bool bValidBitmap = false;
  std::string szFilename;  // the path as opened
  struct_file_information FileInfo;
  struct_LEAD_Bitmap hBitmapHandle;
};

class MapWindow : public QWidget {
  Q_OBJECT
 public:
  MapWindow(QWidget* owner, std::unique_ptr<tagDATA> data);
  ~MapWindow() override;
  const tagDATA& Data() const { return *data_; }
  // Loads the picture ("Error %d Decompressing File" when it fails: the
  // window stays, grey) and places the camera buttons.
  void Load();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;

 private:
  void UpdateCursor();
  std::unique_ptr<tagDATA> data_;
  QPixmap scaled_;  // the picture at the client's size
  int listener_ = 0;
};

// Records where "BLANK.FRM" is (the program's folder); true.
bool RegisterMapView(const QString& programFolder);

// Opens the one map window over owner for a picture, its top-left at a
// screen point or where the window system puts it. False when a window is
// already open, or the picture cannot be read (the loader's text is shown,
// captioned with the name).
bool CreateMapWin(QWidget* owner, const cfg::MapPicture& picture, const QPoint* at);
// Closes the map window when one is open, giving its frame rectangle.
void CloseMapTool(QRect* rect);
// The open map window, or null.
MapWindow* OpenMapWindow();
// Places the camera buttons "%d" (16 x 16 at their stored points) on it.
void CreateCameraButtons(MapWindow* window);

}  // namespace cfgqt
