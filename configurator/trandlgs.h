// The dialogs over how transactions become pictures and texts:
//
// - "ATM Transaction Data": which of the twelve lines of a printed ATM
//   receipt are shown with the picture, on which of three image lines, and
//   the overlay colours, in the receipt overlay file "TRANDATA.INI"
//   ([General] "Enabled", "Text Block", "Text Color", "Background Color";
//   [Line n] "Display", "Y", "X"). Update writes the shown line at once.
// - "TCPIP ATM Setup": the four ATM units of [ATM Config] (where the network
//   monitor takes an ATM's teller, branch and transaction number from).
//   Update, OK and a click of either source button write the shown unit.
// - "Transaction Setup": [OvinComm] "Bank Protocol" and [Transaction]
//   "Number of Images", "Print Events", "Cust Size".
#pragma once

#include <array>
#include <memory>
#include <string>

#include "configurator/cfgmodel.h"

namespace cfg {

enum AtmPrintControl {
  kAtmPrintEnabled = 112,
  kAtmPrintTextBlock = 221,
  kAtmPrintTextColor = 222,
  kAtmPrintBackColor = 224,
  kAtmPrintLineUp = 108,
  kAtmPrintLineDown = 103,
  kAtmPrintLine = 172,
  kAtmPrintDisplay = 198,
  kAtmPrintOnLine1 = 208,
  kAtmPrintOnLine2 = 106,
  kAtmPrintOnLine3 = 217,
  kAtmPrintUpdate = 113,
};

enum AtmUnitControl {
  kAtmUnitCameraField = 202,
  kAtmUnitPrintField = 106,
  kAtmUnitNumber = 191,
  kAtmUnitTeller = 173,
  kAtmUnitBranch = 199,
  kAtmUnitLine = 185,
  kAtmUnitPos = 180,
  kAtmUnitUpdate = 105,
  kAtmUnitNext = 101,
  kAtmUnitPrevious = 103,
};

enum BankProtoControl {
  kBankProtoList = 164,
  kBankProtoImagesUp = 101,
  kBankProtoImagesDown = 103,
  kBankProtoImages = 163,
  kBankProtoPrintEvents = 207,
  kBankProtoCustSize = 173,
};

// The overlay colours by their stored index.
inline constexpr std::array<const char*, 5> ColorText = {"Black", "White", "Red", "Green", "Blue"};

// The receipt overlay file: "TRANDATA.INI" of the Windows directory for the
// local site ("C:\WINNT\TRANDATA.INI"), of the working folder otherwise.
std::string TranDataFile();

std::unique_ptr<Sheet> ATMPrintProc();
std::unique_ptr<Sheet> AtmProtocolProc();
std::unique_ptr<Sheet> BankProtocolProc();

}  // namespace cfg
