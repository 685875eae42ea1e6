/*
 * Starts the service in three steps, of which only the last decides the result.
 */
#include "common/rebootserver.h"

#include "platform/service.h"

bool StartRebootServer(const RebootServerErrorFn& onError) {
  plat::ServiceControl& sc = plat::GetServiceControl();
  if (const uint32_t e = sc.OpenManager(); e != plat::ERROR_SUCCESS) onError("In OpenScManager", e);
  plat::ServiceHandle handle;
  if (const uint32_t e = sc.Open(kRebootServerName, &handle); e != plat::ERROR_SUCCESS)
    onError("In OpenService for Reboot Server", e);
  // With no open handle Start is skipped, so a missing service is reported twice, by the open and
  // by this step.
  const uint32_t e = handle.IsOpen() ? sc.Start(handle) : plat::ERROR_INVALID_HANDLE;
  if (e == plat::ERROR_SUCCESS || e == plat::ERROR_SERVICE_ALREADY_RUNNING) return true;
  onError("In StartService for Reboot Server", e);
  return false;
}
