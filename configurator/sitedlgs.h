// The small dialogs over the site's identity and picture settings: the site
// name shown to remote users ("Site Identification", or "Identification of
// Remote Site" in a remote session), the viewer version offered to remote
// users with the recorder's own version ("Inquiry Software Version Control",
// or "Software Version Information" in the basic menu), and the picture
// selection settings ("Image Selection"), and the ports monitored remotely
// ("Remote Status Monitoring").
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configurator/cfgmodel.h"

namespace cfg {

enum SiteDlgControl {
  kSiteName = 162,
  kViewerVersion = 172,
  kHvxVersion = 173,
  kImgCompression = 172,
  kImgPixelDelta = 173,
  kImgPixelsChanged = 174,
  kImgSRep = 176,
  kImgLumin = 198,
  kImgGlobal = 203,
  kMonVideo = 172,
  kMonVideoUp = 108,
  kMonVideoDown = 103,
  kMonData = 176,
  kMonDataUp = 107,
  kMonDataDown = 105,
  kMonReportHours = 233,
};

// A dialog of one page over files, the page made (and filled) on opening.
std::unique_ptr<Sheet> OnePageSheet(std::string caption, std::vector<std::string> files,
                                    std::function<std::unique_ptr<Page>(const std::string& title)> make);

// The local form when remote is false.
std::unique_ptr<Sheet> SiteIDProc(bool remote);
// The advanced form (with the viewer version of SiteDef.DAT) when advanced.
std::unique_ptr<Sheet> InquiryVerProc(bool advanced);
std::unique_ptr<Sheet> ImageSelectionProc();
// "Remote Status Monitoring"; on QZ units (qz) the counts are bounded by the
// unit's cameras and data ports, a larger stored count shown lowered (and
// written on OK).
std::unique_ptr<Sheet> RmtMonitorProc(bool qz);

}  // namespace cfg
