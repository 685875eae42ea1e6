/*
 * Turns telephony numbers into text for logs. Two tables are indexed directly, by error code and
 * by message number; the others are flag tables, which Flags passes with their size to
 * strBinaryArrayAppend. FormatLineCallback starts with the message name and then picks, message by
 * message, which parameter goes through which flag table and which is printed as a plain number.
 * Where a reply carries an error, it calls FormatLineError for the name. Apart from the logging
 * call at the end, the functions keep no state, so the order of calls does not matter.
 */
#include "remotelink/tapiinfo.h"

#include <iterator>

#include "platform/modemline.h"
#include "platform/text.h"
#include "runtime/recovery.h"

namespace {

// Index: the code's low 31 bits.
const char* const kLineErrors[] = {
    "",
    "LINEERR_ALLOCATED",
    "LINEERR_BADDEVICEID",
    "LINEERR_BEARERMODEUNAVAIL",
    "LINEERR Unused constant, ERROR!!",
    "LINEERR_CALLUNAVAIL",
    "LINEERR_COMPLETIONOVERRUN",
    "LINEERR_CONFERENCEFULL",
    "LINEERR_DIALBILLING",
    "LINEERR_DIALDIALTONE",
    "LINEERR_DIALPROMPT",
    "LINEERR_DIALQUIET",
    "LINEERR_INCOMPATIBLEAPIVERSION",
    "LINEERR_INCOMPATIBLEEXTVERSION",
    "LINEERR_INIFILECORRUPT",
    "LINEERR_INUSE",
    "LINEERR_INVALADDRESS",
    "LINEERR_INVALADDRESSID",
    "LINEERR_INVALADDRESSMODE",
    "LINEERR_INVALADDRESSSTATE",
    "LINEERR_INVALAPPHANDLE",
    "LINEERR_INVALAPPNAME",
    "LINEERR_INVALBEARERMODE",
    "LINEERR_INVALCALLCOMPLMODE",
    "LINEERR_INVALCALLHANDLE",
    "LINEERR_INVALCALLPARAMS",
    "LINEERR_INVALCALLPRIVILEGE",
    "LINEERR_INVALCALLSELECT",
    "LINEERR_INVALCALLSTATE",
    "LINEERR_INVALCALLSTATELIST",
    "LINEERR_INVALCARD",
    "LINEERR_INVALCOMPLETIONID",
    "LINEERR_INVALCONFCALLHANDLE",
    "LINEERR_INVALCONSULTCALLHANDLE",
    "LINEERR_INVALCOUNTRYCODE",
    "LINEERR_INVALDEVICECLASS",
    "LINEERR_INVALDEVICEHANDLE",
    "LINEERR_INVALDIALPARAMS",
    "LINEERR_INVALDIGITLIST",
    "LINEERR_INVALDIGITMODE",
    "LINEERR_INVALDIGITS",
    "LINEERR_INVALEXTVERSION",
    "LINEERR_INVALGROUPID",
    "LINEERR_INVALLINEHANDLE",
    "LINEERR_INVALLINESTATE",
    "LINEERR_INVALLOCATION",
    "LINEERR_INVALMEDIALIST",
    "LINEERR_INVALMEDIAMODE",
    "LINEERR_INVALMESSAGEID",
    "LINEERR Unused constant, ERROR!!",
    "LINEERR_INVALPARAM",
    "LINEERR_INVALPARKID",
    "LINEERR_INVALPARKMODE",
    "LINEERR_INVALPOINTER",
    "LINEERR_INVALPRIVSELECT",
    "LINEERR_INVALRATE",
    "LINEERR_INVALREQUESTMODE",
    "LINEERR_INVALTERMINALID",
    "LINEERR_INVALTERMINALMODE",
    "LINEERR_INVALTIMEOUT",
    "LINEERR_INVALTONE",
    "LINEERR_INVALTONELIST",
    "LINEERR_INVALTONEMODE",
    "LINEERR_INVALTRANSFERMODE",
    "LINEERR_LINEMAPPERFAILED",
    "LINEERR_NOCONFERENCE",
    "LINEERR_NODEVICE",
    "LINEERR_NODRIVER",
    "LINEERR_NOMEM",
    "LINEERR_NOREQUEST",
    "LINEERR_NOTOWNER",
    "LINEERR_NOTREGISTERED",
    "LINEERR_OPERATIONFAILED",
    "LINEERR_OPERATIONUNAVAIL",
    "LINEERR_RATEUNAVAIL",
    "LINEERR_RESOURCEUNAVAIL",
    "LINEERR_REQUESTOVERRUN",
    "LINEERR_STRUCTURETOOSMALL",
    "LINEERR_TARGETNOTFOUND",
    "LINEERR_TARGETSELF",
    "LINEERR_UNINITIALIZED",
    "LINEERR_USERUSERINFOTOOBIG",
    "LINEERR_REINIT",
    "LINEERR_ADDRESSBLOCKED",
    "LINEERR_BILLINGREJECTED",
    "LINEERR_INVALFEATURE",
    "LINEERR_NOMULTIPLEINSTANCE",
};
// 0x57 entries make 0x56 the highest index, which is the upper bound FormatLineError tests. An
// entry added here needs that bound raised with it.
static_assert(std::size(kLineErrors) == 0x57);

// Indexed by the message number itself, so the order is fixed: the case numbers in
// FormatLineCallback are positions in this list, for example 12 for LINE_REPLY and 19 for
// LINE_CREATE.
const char* const kMessages[] = {
    "LINE_ADDRESSSTATE", "LINE_CALLINFO",    "LINE_CALLSTATE",     "LINE_CLOSE",
    "LINE_DEVSPECIFIC",  "LINE_DEVSPECIFICFEATURE", "LINE_GATHERDIGITS", "LINE_GENERATE",
    "LINE_LINEDEVSTATE", "LINE_MONITORDIGITS", "LINE_MONITORMEDIA", "LINE_MONITORTONE",
    "LINE_REPLY",        "LINE_REQUEST",     "PHONE_BUTTON",       "PHONE_CLOSE",
    "PHONE_DEVSPECIFIC", "PHONE_REPLY",      "PHONE_STATE",        "LINE_CREATE",
    "PHONE_CREATE",
};
static_assert(std::size(kMessages) == 21);

// The first of the flag tables. A name's position gives its bit: 0x8 is bit 3, so it reads entry
// 4, LINEADDRESSSTATE_INUSEONE. Leaving out or inserting a name would shift the meaning of those
// after it, and the size check below catches just a changed count, not a changed order.
const char* const kAddressStates[] = {
    "Unknown LINEADDRESSSTATE information", "LINEADDRESSSTATE_OTHER",
    "LINEADDRESSSTATE_DEVSPECIFIC",        "LINEADDRESSSTATE_INUSEZERO",
    "LINEADDRESSSTATE_INUSEONE",           "LINEADDRESSSTATE_INUSEMANY",
    "LINEADDRESSSTATE_NUMCALLS",           "LINEADDRESSSTATE_FORWARD",
    "LINEADDRESSSTATE_TERMINALS",          "LINEADDRESSSTATE_CAPSCHANGE",
};
static_assert(std::size(kAddressStates) == 10);

const char* const kCallInfoStates[] = {
    "Unknown LINECALLINFOSTATE state", "LINECALLINFOSTATE_OTHER",
    "LINECALLINFOSTATE_DEVSPECIFIC",   "LINECALLINFOSTATE_BEARERMODE",
    "LINECALLINFOSTATE_RATE",          "LINECALLINFOSTATE_MEDIAMODE",
    "LINECALLINFOSTATE_APPSPECIFIC",   "LINECALLINFOSTATE_CALLID",
    "LINECALLINFOSTATE_RELATEDCALLID", "LINECALLINFOSTATE_ORIGIN",
    "LINECALLINFOSTATE_REASON",        "LINECALLINFOSTATE_COMPLETIONID",
    "LINECALLINFOSTATE_NUMOWNERINCR",  "LINECALLINFOSTATE_NUMOWNERDECR",
    "LINECALLINFOSTATE_NUMMONITORS",   "LINECALLINFOSTATE_TRUNK",
    "LINECALLINFOSTATE_CALLERID",      "LINECALLINFOSTATE_CALLEDID",
    "LINECALLINFOSTATE_CONNECTEDID",   "LINECALLINFOSTATE_REDIRECTIONID",
    "LINECALLINFOSTATE_REDIRECTINGID", "LINECALLINFOSTATE_DISPLAY",
    "LINECALLINFOSTATE_USERUSERINFO",  "LINECALLINFOSTATE_HIGHLEVELCOMP",
    "LINECALLINFOSTATE_LOWLEVELCOMP",  "LINECALLINFOSTATE_CHARGINGINFO",
    "LINECALLINFOSTATE_TERMINAL",      "LINECALLINFOSTATE_DIALPARAMS",
    "LINECALLINFOSTATE_MONITORMODES",
};
static_assert(std::size(kCallInfoStates) == 29);

// FormatLineCallback compares the same bits as plain numbers: 0x8 is entry 4 (dial tone), 0x80
// entry 8 (special information) and 0x800 entry 12 (conferenced).
const char* const kCallStates[] = {
    "Unknown LINECALLSTATE state",     "LINECALLSTATE_IDLE",
    "LINECALLSTATE_OFFERING",          "LINECALLSTATE_ACCEPTED",
    "LINECALLSTATE_DIALTONE",          "LINECALLSTATE_DIALING",
    "LINECALLSTATE_RINGBACK",          "LINECALLSTATE_BUSY",
    "LINECALLSTATE_SPECIALINFO",       "LINECALLSTATE_CONNECTED",
    "LINECALLSTATE_PROCEEDING",        "LINECALLSTATE_ONHOLD",
    "LINECALLSTATE_CONFERENCED",       "LINECALLSTATE_ONHOLDPENDCONF",
    "LINECALLSTATE_ONHOLDPENDTRANSFER", "LINECALLSTATE_DISCONNECTED",
    "LINECALLSTATE_UNKNOWN",
};
static_assert(std::size(kCallStates) == 17);

const char* const kDialToneModes[] = {
    "Unknown LINEDIALTONE information", "LINEDIALTONEMODE_NORMAL", "LINEDIALTONEMODE_SPECIAL",
    "LINEDIALTONEMODE_INTERNAL",        "LINEDIALTONEMODE_EXTERNAL", "LINEDIALTONEMODE_UNKNOWN",
    "LINEDIALTONEMODE_UNAVAIL",
};
static_assert(std::size(kDialToneModes) == 7);

const char* const kBusyModes[] = {
    "Unknown LINEBUSYMODE information", "LINEBUSYMODE_STATION", "LINEBUSYMODE_TRUNK",
    "LINEBUSYMODE_UNKNOWN",             "LINEBUSYMODE_UNAVAIL",
};
static_assert(std::size(kBusyModes) == 5);

const char* const kSpecialInfo[] = {
    "Unknown LINESPECIALINFO information", "LINESPECIALINFO_NOCIRCUIT",
    "LINESPECIALINFO_CUSTIRREG",           "LINESPECIALINFO_REORDER",
    "LINESPECIALINFO_UNKNOWN",             "LINESPECIALINFO_UNAVAIL",
};
static_assert(std::size(kSpecialInfo) == 6);

const char* const kDisconnectModes[] = {
    "Unknown LINEDISCONNECTED information", "LINEDISCONNECTMODE_NORMAL",
    "LINEDISCONNECTMODE_UNKNOWN",          "LINEDISCONNECTMODE_REJECT",
    "LINEDISCONNECTMODE_PICKUP",           "LINEDISCONNECTMODE_FORWARDED",
    "LINEDISCONNECTMODE_BUSY",             "LINEDISCONNECTMODE_NOANSWER",
    "LINEDISCONNECTMODE_BADADDRESS",       "LINEDISCONNECTMODE_UNREACHABLE",
    "LINEDISCONNECTMODE_CONGESTION",       "LINEDISCONNECTMODE_INCOMPATIBLE",
    "LINEDISCONNECTMODE_UNAVAIL",          "LINEDISCONNECTMODE_NODIALTONE",
};
static_assert(std::size(kDisconnectModes) == 14);

// Here zero has a meaning of its own, no change, rather than being unknown. LINE_CALLSTATE skips
// the table when its third parameter is zero, so that text does not come from there.
const char* const kPrivileges[] = {
    "No change to LINECALLPRIVILEGE", "LINECALLPRIVILEGE_NONE", "LINECALLPRIVILEGE_MONITOR",
    "LINECALLPRIVILEGE_OWNER",
};
static_assert(std::size(kPrivileges) == 4);

const char* const kGatherTerms[] = {
    "Unknown LINEGATHERTERM message", "LINEGATHERTERM_BUFFERFULL", "LINEGATHERTERM_TERMDIGIT",
    "LINEGATHERTERM_FIRSTTIMEOUT",    "LINEGATHERTERM_INTERTIMEOUT", "LINEGATHERTERM_CANCEL",
};
static_assert(std::size(kGatherTerms) == 6);

const char* const kGenerateTerms[] = {
    "Unknown LINEGENERATETERM message", "LINEGENERATETERM_DONE", "LINEGENERATETERM_CANCEL",
};
static_assert(std::size(kGenerateTerms) == 3);

const char* const kDevStates[] = {
    "Unknown LINEDEVESTATE state", "LINEDEVSTATE_OTHER",        "LINEDEVSTATE_RINGING",
    "LINEDEVSTATE_CONNECTED",      "LINEDEVSTATE_DISCONNECTED", "LINEDEVSTATE_MSGWAITON",
    "LINEDEVSTATE_MSGWAITOFF",     "LINEDEVSTATE_INSERVICE",    "LINEDEVSTATE_OUTOFSERVICE",
    "LINEDEVSTATE_MAINTENANCE",    "LINEDEVSTATE_OPEN",         "LINEDEVSTATE_CLOSE",
    "LINEDEVSTATE_NUMCALLS",       "LINEDEVSTATE_NUMCOMPLETIONS", "LINEDEVSTATE_TERMINALS",
    "LINEDEVSTATE_ROAMMODE",       "LINEDEVSTATE_BATTERY",      "LINEDEVSTATE_SIGNAL",
    "LINEDEVSTATE_DEVSPECIFIC",    "LINEDEVSTATE_REINIT",       "LINEDEVSTATE_LOCK",
    "LINEDEVSTATE_CAPSCHANGE",     "LINEDEVSTATE_CONFIGCHANGE", "LINEDEVSTATE_TRANSLATECHANGE",
    "LINEDEVSTATE_COMPLCANCEL",    "LINEDEVSTATE_REMOVED",
};
static_assert(std::size(kDevStates) == 26);

const char* const kDigitModes[] = {
    "Unknown LINEDIGITMODE mode", "LINEDIGITMODE_PULSE", "LINEDIGITMODE_DTMF",
    "LINEDIGITMODE_DTMFEND",
};
static_assert(std::size(kDigitModes) == 4);

// Bit 0 has no media mode of its own.
const char* const kMediaModes[] = {
    "Unknown LINEMEDIAMODE mode",    "",
    "LINEMEDIAMODE_UNKNOWN",         "LINEMEDIAMODE_INTERACTIVEVOICE",
    "LINEMEDIAMODE_AUTOMATEDVOICE",  "LINEMEDIAMODE_DATAMODEM",
    "LINEMEDIAMODE_G3FAX",           "LINEMEDIAMODE_TDD",
    "LINEMEDIAMODE_G4FAX",           "LINEMEDIAMODE_DIGITALDATA",
    "LINEMEDIAMODE_TELETEX",         "LINEMEDIAMODE_VIDEOTEX",
    "LINEMEDIAMODE_TELEX",           "LINEMEDIAMODE_MIXED",
    "LINEMEDIAMODE_ADSI",            "LINEMEDIAMODE_VOICEVIEW",
};
// The empty entry keeps the later names on their bits: 0x10 is bit 4 and reads entry 5,
// LINEMEDIAMODE_DATAMODEM. A set bit 0 finds the empty name and is reported among the unknown
// flags.
static_assert(std::size(kMediaModes) == 16);

const char* const kRequestModes[] = {
    "Unknown LINEREQUESTMODE message", "LINEREQUESTMODE_MAKECALL", "LINEREQUESTMODE_MEDIACALL",
    "LINEREQUESTMODE_DROP",
};
static_assert(std::size(kRequestModes) == 4);

// Takes the table by reference to an array so that its size is deduced and cannot disagree with
// the table. Flags are 32 bits wide; where uintptr_t is 64 bits, the upper half is dropped.
template <size_t N>
void Flags(std::string& text, uintptr_t flags, const char* const (&names)[N]) {
  strBinaryArrayAppend(text, static_cast<uint32_t>(flags), names, N);
}

}  // namespace

std::string FormatLineError(int32_t code) {
  // The error constants have the top bit set and are negative as int32_t. Compared as unsigned
  // they form one contiguous range starting at 0x80000000.
  const uint32_t u = static_cast<uint32_t>(code);
  // 0x8000000F loses its top bit and becomes index 15, LINEERR_INUSE. 0x80000000 itself gives
  // index 0 and so an empty text. A plain 0, meaning success, is outside the range and would read
  // as an unknown code, so callers test for success first.
  if (u >= 0x80000000u && u <= 0x80000056u) return kLineErrors[u & 0x7FFFFFFFu];
  return plat::Format("Unknown LINEERR_ code: 0x%lx", static_cast<unsigned long>(u));
}

// Walks the bits from lowest to highest, writes the named ones separated by commas, and gathers
// the rest into one hexadecimal value at the end. With kDigitModes and 0x9, bit 0 gives
// LINEDIGITMODE_PULSE and bit 3 asks for entry 4 of a table of 4, so the result is
// "LINEDIGITMODE_PULSE, Unknown flags '0x8'".
size_t strBinaryArrayAppend(std::string& text, uint32_t flags, const char* const* names,
                            size_t count) {
  // The text usually holds the message name already, so the return value is measured from here and
  // not from the start of the string.
  const size_t start = text.size();
  if (flags == 0) {
    // An empty table has no text for zero; then nothing is appended and the result is 0.
    if (count > 0) text += names[0];
    return text.size() - start;
  }
  bool first = true;
  uint32_t unknown = 0;
  for (uint32_t bit = 0; bit < 32; ++bit) {
    const uint32_t mask = 1u << bit;
    if (!(flags & mask)) continue;
    const size_t index = bit + 1;
    // The order of the tests matters: the index is checked before the table is read, and the
    // pointer before its first character.
    if (index < count && names[index] && names[index][0]) {
      text += first ? "" : ", ";
      text += names[index];
      first = false;
    } else {
      unknown |= mask;
    }
  }
  // If no name was written, first is still true and the text for unknown flags starts without a
  // comma.
  if (unknown)
    text += plat::Format(first ? "Unknown flags '0x%lx'" : ", Unknown flags '0x%lx'",
                         static_cast<unsigned long>(unknown));
  return text.size() - start;
}

// Builds the message name, a semicolon and then details whose meaning depends on the message. The
// same parameter can be a set of flags, a handle, a count or an error code, so a new case must
// choose its table and parameter for that message alone.
std::string FormatLineCallback(uint32_t device, uint32_t message, uint32_t instance,
                               uintptr_t param1, uintptr_t param2, uintptr_t param3) {
  namespace t = plat::tapi;
  // The %lx and %lu formats expect unsigned long, whose width can differ from that of uintptr_t
  // and uint32_t, so the numbers pass through this conversion.
  const auto ul = [](uintptr_t v) { return static_cast<unsigned long>(v); };
  // Must come before kMessages is indexed below. A number outside the table gets its raw
  // parameters printed, so nothing is lost from the log.
  if (message >= std::size(kMessages))
    return plat::Format(
        "Unknown dwMsg: '0x%lx', dwDevice: '0x%lx', dwCallbackInstance: '0x%lx', dwParam1: "
        "'0x%lx', dwParam2: '0x%lx', dwParam3: '0x%lx'",
        ul(message), ul(device), ul(instance), ul(param1), ul(param2), ul(param3));
  std::string text = plat::Format("%s; ", kMessages[message]);
  switch (message) {
    case 0:  // LINE_ADDRESSSTATE
      text += plat::Format("Address ID: 0x%lx, Address State: ", ul(param1));
      Flags(text, param2, kAddressStates);
      break;
    case 1:  // LINE_CALLINFO
      Flags(text, param1, kCallInfoStates);
      break;
    case 2:  // LINE_CALLSTATE
      // The privilege is written ahead of the state, and just when there is one: a third parameter
      // of 0x4 puts "LINECALLPRIVILEGE_OWNER; " before the state's name.
      if (param3) {
        Flags(text, param3, kPrivileges);
        text += "; ";
      }
      Flags(text, param1, kCallStates);
      // The whole value is compared, not single bits. Two states set at once are both named by the
      // table above but get no detail from the second parameter.
      switch (param1) {
        case 0x8:  // dial tone
          text += ": ";
          Flags(text, param2, kDialToneModes);
          break;
        case t::LINECALLSTATE_BUSY:
          text += ": ";
          Flags(text, param2, kBusyModes);
          break;
        case 0x80:  // special information
          text += ": ";
          Flags(text, param2, kSpecialInfo);
          break;
        case t::LINECALLSTATE_DISCONNECTED:
          text += ": ";
          Flags(text, param2, kDisconnectModes);
          break;
        case 0x800:  // conferenced
          // For this state the second parameter is a call handle, not a set of flags, so it is
          // printed as a number.
          text += plat::Format(": Parent conference call handle: 0x%lx", ul(param2));
          break;
        default:
          break;
      }
      break;
    case 3: case 4: case 5:  // close, device specific, device specific feature
      break;
    case 6:  // gather digits
      Flags(text, param1, kGatherTerms);
      break;
    case 7:  // generate
      Flags(text, param1, kGenerateTerms);
      break;
    case 8:  // line device state
      Flags(text, param1, kDevStates);
      // Device states are tested bit by bit, so a ringing state set together with others still
      // gets its ring mode and count.
      if (param1 & t::LINEDEVSTATE_RINGING)
        text += plat::Format("; Ring Mode: 0x%lx, Ring Count: %lu", ul(param2), ul(param3));
      // On a reinitialisation the second parameter may hold the number of another message as the
      // reason, and the third belongs to that message. Zero means no reason was given, so it is
      // left out.
      if ((param1 & t::LINEDEVSTATE_REINIT) && param2) {
        if (param2 == t::LINE_LINEDEVSTATE) {
          text += "; ReInit reason: LINE_LINEDEVSTATE, ";
          Flags(text, param3, kDevStates);
        } else if (param2 == t::LINE_CREATE) {
          text += plat::Format("; ReInit reason: LINE_CREATE, New Line Device ID '0x%lx'",
                               ul(param3));
        } else {
          // The reason comes from outside and may exceed the table. It is then shown as an empty
          // name, with the third parameter still printed.
          const char* reason = param2 < std::size(kMessages) ? kMessages[param2] : "";
          text += plat::Format("; ReInit reason: %s, dwParam3: 0x%lx", reason, ul(param3));
        }
      }
      break;
    case 9:  // monitor digits
      // The parameters are used in reverse order here: the second holds the digit mode and the low
      // byte of the first holds the digit.
      Flags(text, param2, kDigitModes);
      text += plat::Format(", Received: '%c'", static_cast<char>(param1 & 0xFF));
      break;
    case 10:  // monitor media
      Flags(text, param1, kMediaModes);
      break;
    case 11:  // monitor tone
      text += plat::Format("AppSpecific tone '%lu'", ul(param1));
      break;
    case 12:  // reply
      // Zero is success. Any other value is narrowed to the signed 32-bit form FormatLineError
      // takes, which keeps the code's bits.
      if (param2 == 0)
        text += plat::Format("Request ID: 0x%lx; Successful reply!", ul(param1));
      else
        text += plat::Format("Request ID: 0x%lx; UnSuccessful reply; %s", ul(param1),
                             FormatLineError(static_cast<int32_t>(param2)).c_str());
      break;
    case 13:  // request
      Flags(text, param1, kRequestModes);
      if (param1 == 0x4)  // drop request: no window here, so no window text
        text += plat::Format(": hwnd dropping = 0x%lx, \"%s\"; wRequestID = %u", ul(param2), "",
                             static_cast<unsigned>(param3 & 0xFFFF));
      break;
    case 19:  // line create
      text += plat::Format("New Line Device ID '0x%lx'", ul(param1));
      break;
    case 20:  // phone create
      text += plat::Format("New Phone Device ID '0x%lx'", ul(param1));
      break;
    // Reached by messages 14 to 18: the other numbers in the table have cases, and larger ones
    // returned before the switch. The meaning of their parameters is not worked out, so they are
    // printed raw.
    default:  // the other phone messages
      text += plat::Format("dwParam1: 0x%lx , dwParam2: 0x%lx , dwParam3: 0x%lx", ul(param1),
                           ul(param2), ul(param3));
      break;
  }
  return text;
}

// A null pointer is replaced by an empty text before it is handed on.
void myMessageBox(const char* text) { LogAppError(text ? text : "", 3); }
