// The LAN dialog IDD_LANCFG ("LAN Configuration") on Qt, over the LanDialog
// model of admin/opspanel/lancfg.h.
#pragma once

#include <QDialog>
#include <functional>

#include "admin/opspanel/lancfg.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

class LanConfigDialog : public QDialog {
 public:
  // refusal shows an OK's error text (a box captioned "Error").
  LanConfigDialog(opspanel::LanDialog& model, std::function<void(const std::string&)> refusal,
                  QWidget* parent = nullptr);
  QLineEdit* Box(int id) const { return boxes_[id - 102]; }
  QComboBox* Interfaces() const { return list_; }
  QCheckBox* Dhcp() const { return dhcp_; }
  void Ok();

 private:
  void FromModel();
  void ToModel();
  opspanel::LanDialog& model_;
  std::function<void(const std::string&)> refusal_;
  QComboBox* list_;
  QCheckBox* dhcp_;
  QLineEdit* boxes_[12];
};
