// The service manager: opening a service by its name, asking for its state,
// starting and stopping it, with the states and error codes that the
// recorder's programs test (the recorder's host before a Run, the kiosk
// panel, the reboot service and the upgrade installer).
//
// Callers reach it through GetServiceControl(). Every call answers with an
// error code: 0 for success, else one of the ERROR_ values below. No call
// throws.
//
// The installed implementation drives systemd through `systemctl`, run with
// an argument vector (never a shell) through the command that host.ini names:
//
//   [Service] "Systemctl"  default "systemctl": the program, a bare name
//                          (looked for along PATH) or a path
//   [Service] "<name>"     the unit of the service <name>; default "<name>".
//                          ".service" is added to a unit without it.
//
//   OpenManager  `systemctl show -p Version`; failing: the manager cannot be
//                reached (no systemd, no bus): ERROR_DATABASE_DOES_NOT_EXIST;
//                systemctl itself missing: ERROR_FILE_NOT_FOUND.
//   Open         checks the name (ERROR_INVALID_NAME) and that the unit is
//                known (`show`, LoadState "not-found": ERROR_SERVICE_DOES_NOT_EXIST).
//   QueryState   `systemctl show -p ActiveState,SubState,LoadState,StatusText -- UNIT`:
//                  active, reloading, refreshing      SERVICE_RUNNING, or by the
//                    status text the service reports:
//                    "Paused"                         SERVICE_PAUSED
//                    "Pause Pending"                  SERVICE_PAUSE_PENDING
//                    "Continue Pending"               SERVICE_CONTINUE_PENDING
//                  activating (also auto-restart)     SERVICE_START_PENDING
//                  deactivating                       SERVICE_STOP_PENDING
//                  inactive, failed                   SERVICE_STOPPED
//                LoadState "not-found": ERROR_SERVICE_DOES_NOT_EXIST; an
//                ActiveState not in the table: ERROR_INVALID_DATA.
//   Start        already running or start pending: ERROR_SERVICE_ALREADY_RUNNING;
//                masked unit: ERROR_SERVICE_DISABLED; else
//                `systemctl start --no-block -- UNIT`.
//   Stop         stopped: ERROR_SERVICE_NOT_ACTIVE; else
//                `systemctl stop --no-block -- UNIT`; the state reported
//                with an accepted stop is SERVICE_STOP_PENDING.
//   QueryStartType  `systemctl is-enabled -- UNIT`: "enabled" SERVICE_AUTO_START,
//                "disabled" SERVICE_DEMAND_START, "masked" SERVICE_DISABLED,
//                anything else ("static", "indirect", "generated"...)
//                SERVICE_START_TYPE_OTHER; "not-found" ERROR_SERVICE_DOES_NOT_EXIST.
//   SetStartType SERVICE_AUTO_START `systemctl enable -- UNIT`,
//                SERVICE_DEMAND_START `systemctl disable -- UNIT` (neither starts
//                nor stops the service); other types ERROR_INVALID_PARAMETER.
//   QueryProgramPath  the path= field of `systemctl show -p ExecStart -- UNIT`
//                (the first command line); "" for a unit without one.
//   Reload       `systemctl try-reload-or-restart --no-block -- UNIT`: a running
//                service takes its settings again, a stopped one stays stopped.
// A systemctl that does not end within 15 s gives ERROR_SERVICE_REQUEST_TIMEOUT.
// A failing start or stop is mapped from systemctl's exit code: 4 (no
// privilege) ERROR_ACCESS_DENIED, 5 (no such unit) ERROR_SERVICE_DOES_NOT_EXIST,
// 6 (not configured) ERROR_SERVICE_DISABLED, anything else
// ERROR_SERVICE_SPECIFIC_ERROR.
//
// Dry run. While the environment variable OVIN_POWER_DRYRUN names a file (the
// test harness sets it for every test), Start and Stop run nothing: the
// request is appended to that file as one line ("service-start UNIT",
// "service-stop UNIT", "service-enable UNIT", "service-disable UNIT",
// "service-reload UNIT") and succeeds. Queries still run, as they change
// nothing.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Service states, as the service manager reports them.
constexpr uint32_t SERVICE_STOPPED = 1;
constexpr uint32_t SERVICE_START_PENDING = 2;
constexpr uint32_t SERVICE_STOP_PENDING = 3;
constexpr uint32_t SERVICE_RUNNING = 4;
constexpr uint32_t SERVICE_CONTINUE_PENDING = 5;
constexpr uint32_t SERVICE_PAUSE_PENDING = 6;
constexpr uint32_t SERVICE_PAUSED = 7;

// Start types of a service.
constexpr uint32_t SERVICE_BOOT_START = 0;
constexpr uint32_t SERVICE_SYSTEM_START = 1;
constexpr uint32_t SERVICE_AUTO_START = 2;
constexpr uint32_t SERVICE_DEMAND_START = 3;
constexpr uint32_t SERVICE_DISABLED = 4;
// A start type the service manager has but the table above has not (a unit
// started only as a dependency of another).
constexpr uint32_t SERVICE_START_TYPE_OTHER = 0xFFFFFFFFu;

// Error codes of the service calls (the system's own numbers, which the
// programs write into their logs: "Error 1060 In OpenService").
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_INVALID_DATA = 13;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_INVALID_NAME = 123;
constexpr uint32_t ERROR_DEPENDENT_SERVICES_RUNNING = 1051;
constexpr uint32_t ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr uint32_t ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr uint32_t ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr uint32_t ERROR_SERVICE_DISABLED = 1058;
constexpr uint32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr uint32_t ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr uint32_t ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr uint32_t ERROR_DATABASE_DOES_NOT_EXIST = 1065;
constexpr uint32_t ERROR_SERVICE_SPECIFIC_ERROR = 1066;

// Longest service name the programs keep ([OvinBank] "Service Name").
constexpr size_t kMaxServiceNameLength = 79;

// An opened service. A plain value: nothing to close.
struct ServiceHandle {
  std::string name;  // as the caller gave it
  std::string unit;  // what the backend knows it by ("BankOVIN.service")
  bool IsOpen() const { return !name.empty(); }
};

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  // Whether the service manager can be reached at all.
  virtual uint32_t OpenManager() = 0;
  // Opens a service by its name. On success *handle is set.
  virtual uint32_t Open(std::string_view name, ServiceHandle* handle) = 0;
  // The current state (one of SERVICE_STOPPED ... SERVICE_PAUSED).
  virtual uint32_t QueryState(const ServiceHandle& handle, uint32_t* state) = 0;
  // Asks for a start and returns without waiting for it.
  virtual uint32_t Start(const ServiceHandle& handle) = 0;
  // Asks for a stop and returns without waiting for it; *state (may be null)
  // gets the state reported with an accepted stop.
  virtual uint32_t Stop(const ServiceHandle& handle, uint32_t* state) = 0;
  // The start type (SERVICE_AUTO_START, SERVICE_DEMAND_START, SERVICE_DISABLED
  // or SERVICE_START_TYPE_OTHER).
  virtual uint32_t QueryStartType(const ServiceHandle& handle, uint32_t* startType) = 0;
  // Changes only the start type: SERVICE_AUTO_START or SERVICE_DEMAND_START.
  virtual uint32_t SetStartType(const ServiceHandle& handle, uint32_t startType) = 0;
  // The program the service runs.
  virtual uint32_t QueryProgramPath(const ServiceHandle& handle, std::string* path) = 0;
  // A running service reads its settings again; a stopped one is left alone.
  virtual uint32_t Reload(const ServiceHandle& handle) = 0;
};

// Whether a name may be handed to the service manager: 1 to 79 characters of
// letters, digits and ":_.-@\", not starting with '-' or '.'.
bool IsAcceptableServiceName(std::string_view name);

// The systemd backend.
class SystemdServiceControl : public ServiceControl {
 public:
  uint32_t OpenManager() override;
  uint32_t Open(std::string_view name, ServiceHandle* handle) override;
  uint32_t QueryState(const ServiceHandle& handle, uint32_t* state) override;
  uint32_t Start(const ServiceHandle& handle) override;
  uint32_t Stop(const ServiceHandle& handle, uint32_t* state) override;
  uint32_t QueryStartType(const ServiceHandle& handle, uint32_t* startType) override;
  uint32_t SetStartType(const ServiceHandle& handle, uint32_t startType) override;
  uint32_t QueryProgramPath(const ServiceHandle& handle, std::string* path) override;
  uint32_t Reload(const ServiceHandle& handle) override;

  // The systemctl command (one word, the program), from host.ini.
  static std::vector<std::string> SystemctlCommand();
  // The unit of a service name, from host.ini; "" for a name (or a unit set
  // in host.ini) that is not acceptable.
  static std::string UnitOf(std::string_view name);
};

// What `systemctl show` said of a unit.
struct SystemdUnitState {
  std::string activeState;
  std::string subState;
  std::string loadState;
  std::string statusText;
};

// Reads "Key=value" lines (any order, other keys ignored).
SystemdUnitState ParseSystemdShow(std::string_view text);
// The service state of a unit, by the table above: 0 and *state, or
// ERROR_SERVICE_DOES_NOT_EXIST / ERROR_INVALID_DATA.
uint32_t ServiceStateOfUnit(const SystemdUnitState& unit, uint32_t* state);

// The start type of `systemctl is-enabled`'s answer (one word).
uint32_t StartTypeOfEnabledState(std::string_view word);
// The path= field of `systemctl show -p ExecStart` ("ExecStart={ path=/usr/sbin/x ;
// argv[]=... }"); "" when there is none.
std::string ProgramPathOfExecStart(std::string_view text);

// The current implementation: the systemd one unless a test installed its own.
ServiceControl& GetServiceControl();
// Installs an implementation (not owned; it must outlive its use), or the
// systemd one again with nullptr.
void SetServiceControlForTesting(ServiceControl* control);

class ScopedServiceControlForTesting {
 public:
  explicit ScopedServiceControlForTesting(ServiceControl* control);
  ~ScopedServiceControlForTesting();
  ScopedServiceControlForTesting(const ScopedServiceControlForTesting&) = delete;
  ScopedServiceControlForTesting& operator=(const ScopedServiceControlForTesting&) = delete;

 private:
  ServiceControl* previous_;
};

// A service manager for tests. Services exist once SetState names them.
// Every call is recorded ("manager", "open NAME", "query NAME", "start NAME",
// "stop NAME", "starttype NAME", "setstarttype NAME TYPE", "path NAME",
// "reload NAME"); a call that fails is recorded as well. A service starts
// with SERVICE_DEMAND_START and no program path; Reload changes nothing but
// counts (Reloads).
//
// Behaviour: Start of a stopped service moves it to stateAfterStart (default
// SERVICE_RUNNING); a running or start-pending one gives
// ERROR_SERVICE_ALREADY_RUNNING. Stop of a stopped service gives
// ERROR_SERVICE_NOT_ACTIVE; else it moves to stateAfterStop (default
// SERVICE_STOPPED), which is also reported. ScriptStates makes the next
// queries answer the given states in turn (the service then keeps the last
// one). An error set with FailNext makes the next call of that kind fail
// with it, once.
class FakeServiceControl : public ServiceControl {
 public:
  enum class Call { kManager, kOpen, kQuery, kStart, kStop, kStartType, kSetStartType,
                    kProgramPath, kReload };

  uint32_t OpenManager() override;
  uint32_t Open(std::string_view name, ServiceHandle* handle) override;
  uint32_t QueryState(const ServiceHandle& handle, uint32_t* state) override;
  uint32_t Start(const ServiceHandle& handle) override;
  uint32_t Stop(const ServiceHandle& handle, uint32_t* state) override;
  uint32_t QueryStartType(const ServiceHandle& handle, uint32_t* startType) override;
  uint32_t SetStartType(const ServiceHandle& handle, uint32_t startType) override;
  uint32_t QueryProgramPath(const ServiceHandle& handle, std::string* path) override;
  uint32_t Reload(const ServiceHandle& handle) override;

  void SetStartTypeOf(std::string_view name, uint32_t startType);
  void SetProgramPath(std::string_view name, std::string path);
  uint32_t StartTypeOf(std::string_view name) const;  // 0xFFFFFFFF when absent
  int Reloads(std::string_view name) const;

  void SetState(std::string_view name, uint32_t state);
  void Remove(std::string_view name);
  void ScriptStates(std::string_view name, std::vector<uint32_t> states);
  void FailNext(Call call, uint32_t error);
  // The state of a service now; 0 when it does not exist.
  uint32_t State(std::string_view name) const;
  std::vector<std::string> Calls() const;
  void ClearCalls();

  uint32_t stateAfterStart = SERVICE_RUNNING;
  uint32_t stateAfterStop = SERVICE_STOPPED;

 private:
  struct Service {
    uint32_t state = SERVICE_STOPPED;
    std::vector<uint32_t> script;  // answers of the next queries, first first
    uint32_t startType = SERVICE_DEMAND_START;
    std::string programPath;
    int reloads = 0;
  };
  // Records the call; the error set for it, if any (and clears it).
  uint32_t Enter(Call call, std::string record);
  Service* Find(std::string_view name);

  mutable std::mutex mu_;
  std::map<std::string, Service> services_;  // by name, upper-cased
  std::map<Call, uint32_t> failNext_;
  std::vector<std::string> calls_;
};

}  // namespace plat
