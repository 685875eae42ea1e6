// The frame-grabber driver library: records, entry points and test controls.
//
// The engine loads the library (bin/libs617.so) at run time and binds the
// nine entry points below by name with dlsym; the records PCI, MODE, COMMAND
// and BUFFER are the interface. They keep the field order, types and
// meanings of the board driver with native pointers; the offsets on LP64 are
// pinned below. Nothing outside the project reads these records.
//
// This library simulates the boards: up to four boards (two by default) of 16
// inputs each. Every command asks for one frame of one input; the board's
// thread completes the queued commands in order at about 30 frames a second
// and announces each one through the frame callback. A frame carries a real
// baseline JPEG picture of a synthetic scene (moving shapes and a running
// clock) and a small 24-bit bitmap box-downscaled from the same scene.
//
// Contract
// - Every callback message consumes exactly one queued command: message
//   S617_MSG_FRAME (a frame is ready for S617_GetBuffer) or S617_MSG_TIMEOUT.
//   An empty queue idles the board's thread.
// - No driver lock is held across the callback: the callback may call
//   S617_GetBuffer, S617_ReleaseBuffer, S617_CmdQueueFull and S617_QueueCmd.
// - S617_QueueCmd copies the command and its caption text (cut at
//   S617_CAPTION_MAX characters); the caller's memory may die after the call.
// - A frame fetched with S617_GetBuffer stays valid and unchanged until it is
//   given back with S617_ReleaseBuffer (at the latest until
//   S617_CloseSystem). The record's reserved[0] and [1] name the frame: give
//   back the record as S617_GetBuffer filled it (or a copy of it). A board has S617_FRAME_POOL frame buffers; a frame that
//   finds all of them held by the caller is lost and counts in `bqfull`. A
//   finished frame that nobody fetched is recycled by the next one.
// - S617_CloseBoard returns only when no callback of that board runs or will
//   run. Called from inside a callback of the same board it cannot wait for
//   itself: the board is closed, no further callback starts, the running one
//   finishes normally, and the call returns S617_ERR_IN_CALLBACK; the board's
//   thread is joined by the next S617_OpenBoard of that board or by
//   S617_CloseSystem. Closing a board that is not open is harmless (0).
// - S617_CloseSystem closes every board (as above) and frees every frame
//   buffer; afterwards no driver thread runs (except, when it is called from
//   inside a callback, the calling thread until its callback returns).
//   Unloading the library closes the system first.
// - Closing a board waits for its running callback. So a callback must not
//   close another board (or the system) whose callback might at the same time
//   be closing the first one: each would wait for the other.
// - S617_InitSystem again while boards are open re-reads the settings and
//   reports again; open boards stay open.
// - A command with jpegon 0 gives a frame without JPEG (pJpeg null, jpegsize
//   0); bmpon 0 one without bitmap (pBmp and lpbmi null).
// - The driver keeps its own time: the frame timestamps and the captions
//   come from the system's real clock.
//
// Pictures
// - JPEG: jpgsize 0 -> 320 x 240, 1 -> 640 x 480; baseline JFIF, 4:2:0.
//   Quality from the command's compfactor (128..256, held to that range):
//   q = 100 - (compfactor - 128) * 60 / 128, so 128 -> 100, 208 -> 63,
//   256 -> 40.
// - Bitmap: bmpsize 0 -> 256 x 192, 1 -> 128 x 96; 3 bytes a pixel in the
//   order blue, green, red, no row padding; with bmpflip 1 the bottom row
//   comes first (positive biHeight), with bmpflip 0 the top row (negative
//   biHeight). lpbmi points to the 44-byte header (BITMAPINFOHEADER and one
//   colour entry), written field by field little-endian.
// - The bitmap is the scene without the caption; the caption is drawn into
//   the JPEG picture only.
// - Colours: bright 0..255 (127 neutral) adds bright - 127 to the luma;
//   contrast 0..127 (68 neutral) scales the luma around 128 by contrast / 68;
//   sat (68 neutral) scales the chroma by sat / 68; hue (low 8 bits, 0
//   neutral) turns the chroma by hue * 360 / 256 degrees. All four neutral
//   leave the picture untouched. They are not applied to the no-signal
//   picture, which the board makes itself.
// - Caption (command captionmode & 0x11 == 0x11): the text in the corner
//   MODE.captionpos gives (0 upper left, 1 upper right, 2 lower left, 3 lower
//   right), white on black, with a 5 x 7 font (scale 1 at 320, 2 at 640, plus
//   MODE.fontsize). Markup, with the frame's capture time (local time):
//     ^d   date "MM/DD/YYYY"        ^n   new line (a final one adds no line)
//     ^t   time "HH:MM"             ^t1  the same
//     ^t2  time "HH:MM:SS"          ^t3  time "HH:MM:SS.cc" (hundredths)
//     ^c   input "CH nn"            ^^   a caret
//   Any other caret code is drawn as it stands. Lower-case letters are drawn
//   upper-case.
// - Timestamp: seconds since 1970 UTC, milliseconds, the time zone in minutes
//   west of UTC (standard time) and the daylight-saving flag of local time.
// - A command whose xpchan lies outside 1..16 gives a no-signal frame that
//   reports that xpchan.
//
// Settings file: "$OVIN_ROOT/s617.ini" (site root default /var/lib/ovin),
// read at S617_InitSystem and re-read whenever its modification time, size
// or identity changes (a board thread checks with stat() before each command;
// the open and mode calls check too). A missing file means the defaults.
//
//   [S617]
//   Boards=2            ; boards reported by S617_InitSystem (0..4)
//   InitResult=0        ; non-zero: S617_InitSystem fails with this code
//
//   [Board0]            ; board index 0..3
//   OpenResult=0        ; non-zero: S617_OpenBoard fails with this code
//   SetModeResult=0     ; non-zero: S617_SetMode fails with this code
//   Step=0              ; 1: step mode, frames only through S617Sim_Step
//   FrameRate=30        ; commands a second in free run; 0: as fast as it can
//   ...and any input key below, as the default for all inputs of the board
//
//   [Board0 Input3]     ; board index 0..3, input 1..16 (the xpchan)
//   Video=1             ; 0: no signal (videopresent 0, blue picture)
//   Light=100           ; percent of the scene's light; e.g. 10 = low light
//   Freeze=0            ; 1: the scene stands still (identical frames)
//   Scene=moving        ; moving | solid | split
//   Color=0,128,0       ; R,G,B of the solid scene and of the top half of split
//   Color2=128,0,0      ; R,G,B of the bottom half of split
//   Noise=0             ; 0..64: grain amplitude of the moving scene
//   Valid=1             ; 0: frames come with valid 0
//   Xpchan=0            ; non-zero: frames report this xpchan instead
//   Timeout=0           ; 1: commands end with the time-out message
//   GetBufferResult=0   ; non-zero: S617_GetBuffer fails with it for a frame
//   OversizeJpeg=0      ; 1: the JPEG is padded past w x h x 3 bytes
//   Incomplete=0        ; 1: each frame adds one to the incomplete total
//   CompressionError=0  ; 1: each frame adds one to the zerror total
//
// A change of Boards applies at the next S617_InitSystem; every other key at
// the next command, open or mode call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/lefields.h"

#if defined(S617_BUILDING_LIBRARY)
#define S617_EXPORT __attribute__((visibility("default")))
#else
#define S617_EXPORT
#endif

// ---- Constants ------------------------------------------------------------

enum : int32_t {
  S617_MAX_BOARDS = 4,
  S617_INPUTS = 16,        // inputs of a board, xpchan 1..16
  S617_CMD_QUEUE = 4,      // depth of a board's command queue
  S617_FRAME_POOL = 4,     // frame buffers of a board
  S617_CAPTION_MAX = 255,  // characters of a caption kept by S617_QueueCmd
  S617_BITMAPINFO_SIZE = 44,
};

// Callback messages.
enum : uint32_t {
  S617_MSG_FRAME = 1,     // a frame is ready: fetch it with S617_GetBuffer
  S617_MSG_TIMEOUT = 20,  // the command ended without a frame
};

// Results of the entry points. The settings file can make S617_InitSystem,
// S617_OpenBoard, S617_SetMode and S617_GetBuffer return other non-zero codes.
enum : int32_t {
  S617_OK = 0,
  S617_ERR_NOT_INIT = 1,      // S617_InitSystem has not succeeded
  S617_ERR_BOARD = 2,         // board index outside 0 .. boards - 1
  S617_ERR_NOT_OPEN = 3,      // the board is not open
  S617_ERR_ALREADY_OPEN = 4,  // S617_OpenBoard on an open board
  S617_ERR_PARAM = 5,         // null record or a mode value not supported
  S617_ERR_QUEUE_FULL = 6,    // S617_QueueCmd: no room, command dropped
  S617_ERR_NO_FRAME = 7,      // S617_GetBuffer: no finished frame
  S617_ERR_NOT_HELD = 8,      // S617_ReleaseBuffer: the record holds no frame
  S617_ERR_IN_CALLBACK = 9,   // called from the board's own callback (see above)
  S617_ERR_NO_STEP = 10,      // S617Sim_Step on a board that is not in step mode
};

// Values of MODE and COMMAND.
enum : int32_t {
  S617_JPG_320 = 0,  // MODE.jpgsize: 320 x 240
  S617_JPG_640 = 1,  //               640 x 480
  S617_BMP_256 = 0,  // MODE.bmpsize: 256 x 192
  S617_BMP_128 = 1,  //               128 x 96
  S617_BMPCOLOR_24 = 2,
  S617_CAPTION_ON = 0x11,  // COMMAND.captionmode
  S617_NEUTRAL_BRIGHT = 127,
  S617_NEUTRAL_CONTRAST = 68,
  S617_NEUTRAL_SAT = 68,
  S617_NEUTRAL_HUE = 0,
};

// ---- Records --------------------------------------------------------------

// Filled by S617_InitSystem.
struct PCI {
  int32_t boards;       // number of boards found
  uint32_t PCIslot[4];  // slot of each board
};

// The mode of one board, sent by S617_SetMode.
struct MODE {
  uint32_t format;         // video standard (0)
  uint32_t bmpflip;        // 1: bitmap bottom row first
  uint32_t bmpcolor;       // 2: 24-bit colour (the only one supported)
  uint32_t bmpsize;        // S617_BMP_256 or S617_BMP_128
  uint32_t jpgsize;        // S617_JPG_320 or S617_JPG_640
  uint32_t captionformat;  // 1
  uint32_t captionpos;     // caption corner 0..3
  uint32_t fontsize;       // 0: the smallest caption font
  uint32_t diomask;        // digital lines that are inputs
  uint32_t dioinit;        // initial digital outputs
  uint32_t boardver;       // 1
};

// One command: one frame of one input.
struct COMMAND {
  int32_t jpegon;       // 1: deliver a JPEG picture
  int32_t bmpon;        // 1: deliver a bitmap
  int32_t xpchan;       // input to capture, 1..16
  int32_t compfactor;   // JPEG compression value, 128..256
  int32_t bright;       // brightness
  int32_t contrast;     // contrast
  int32_t sat;          // saturation
  int32_t hue;          // hue, low 8 bits
  int32_t captionmode;  // S617_CAPTION_ON: draw the caption
  const char* pCaption; // caption text with its markup (copied by QueueCmd)
  int32_t offset;       // 0
  int32_t vxp;          // spot-monitor output: 0 none, else the input 1..16
  int32_t dioout;       // digital outputs
};

// Capture time of a frame.
struct S617_TIMESTAMP {
  int32_t seconds;       // since 1970-01-01 UTC
  int16_t milliseconds;  // 0..999
  int16_t timezone;      // minutes west of UTC, standard time
  int16_t dstflag;       // non-zero: daylight-saving time in force
  uint8_t padding[2];
};

// One finished frame, filled by S617_GetBuffer.
struct BUFFER {
  uint8_t* pBmp;             // bitmap bits
  uint8_t* pJpeg;            // JPEG bytes
  uint32_t jpegsize;         // JPEG length in bytes
  uint8_t* lpbmi;            // the bitmap's 44-byte header
  int32_t xpchan;            // input the frame shows, 1..16
  int32_t vxp;               // spot-monitor output in force
  S617_TIMESTAMP timestamp;  // capture time
  int32_t valid;             // non-zero: the frame is complete
  int32_t videopresent;      // non-zero: the input had a video signal
  int32_t dioin;             // digital inputs
  uint32_t cqempty;          // times the command queue ran empty
  uint32_t bqfull;           // running total of buffer-queue-full errors
  uint32_t incomplete;       // running total of incomplete compressions
  uint32_t zerror;           // running total of compression errors
  int32_t compfactor;        // compression in force
  int32_t bright;            // colour values in force
  int32_t contrast;
  int32_t sat;
  int32_t hue;
  int32_t reserved[8];       // [0], [1]: name the frame for S617_ReleaseBuffer
};

static_assert(sizeof(PCI) == 20 && offsetof(PCI, PCIslot) == 4);
static_assert(sizeof(MODE) == 44 && offsetof(MODE, captionpos) == 24 &&
              offsetof(MODE, boardver) == 40);
static_assert(offsetof(COMMAND, jpegon) == 0 && offsetof(COMMAND, xpchan) == 8 &&
              offsetof(COMMAND, hue) == 28 && offsetof(COMMAND, captionmode) == 32 &&
              offsetof(COMMAND, pCaption) == 40 && offsetof(COMMAND, offset) == 48 &&
              offsetof(COMMAND, vxp) == 52 && offsetof(COMMAND, dioout) == 56 &&
              sizeof(COMMAND) == 64);
static_assert(sizeof(S617_TIMESTAMP) == 12 && offsetof(S617_TIMESTAMP, milliseconds) == 4 &&
              offsetof(S617_TIMESTAMP, timezone) == 6 && offsetof(S617_TIMESTAMP, dstflag) == 8);
static_assert(offsetof(BUFFER, pBmp) == 0 && offsetof(BUFFER, pJpeg) == 8 &&
              offsetof(BUFFER, jpegsize) == 16 && offsetof(BUFFER, lpbmi) == 24 &&
              offsetof(BUFFER, xpchan) == 32 && offsetof(BUFFER, vxp) == 36 &&
              offsetof(BUFFER, timestamp) == 40 && offsetof(BUFFER, valid) == 52 &&
              offsetof(BUFFER, videopresent) == 56 && offsetof(BUFFER, dioin) == 60 &&
              offsetof(BUFFER, cqempty) == 64 && offsetof(BUFFER, bqfull) == 68 &&
              offsetof(BUFFER, incomplete) == 72 && offsetof(BUFFER, zerror) == 76 &&
              offsetof(BUFFER, compfactor) == 80 && offsetof(BUFFER, hue) == 96 &&
              offsetof(BUFFER, reserved) == 100 && sizeof(BUFFER) == 136);

// The frame callback: the message and the context value given to
// S617_OpenBoard. It runs on the board's own thread.
typedef void (*S617_CALLBACK)(uint32_t msg, uintptr_t ctx);

// ---- Entry points (bound by name) -----------------------------------------

extern "C" {

// Reads the settings file and fills *pci. 0 = ready.
S617_EXPORT int32_t S617_InitSystem(PCI* pci);
// Closes every board and frees every frame. Result 0.
S617_EXPORT int32_t S617_CloseSystem(void);
// Opens a board: from now on `callback(msg, context)` runs on the board's
// thread once per command. 0 = opened.
S617_EXPORT int32_t S617_OpenBoard(int32_t board, S617_CALLBACK callback, uintptr_t context);
// Closes a board; returns when no callback of it runs or will run.
S617_EXPORT int32_t S617_CloseBoard(int32_t board);
// Copies the mode of an open board; it applies from the next command. 0 = accepted.
S617_EXPORT int32_t S617_SetMode(int32_t board, const MODE* mode);
// Non-zero when the board's command queue has no room (also when not open).
S617_EXPORT int32_t S617_CmdQueueFull(int32_t board);
// Copies the command and its caption into the queue. 0 = queued.
S617_EXPORT int32_t S617_QueueCmd(int32_t board, const COMMAND* cmd);
// Describes the newest finished frame in *buf and hands it to the caller.
// 0 = *buf describes a frame, valid until S617_ReleaseBuffer.
S617_EXPORT int32_t S617_GetBuffer(int32_t board, BUFFER* buf);
// Gives the frame that *buf describes back to the board.
S617_EXPORT int32_t S617_ReleaseBuffer(int32_t board, BUFFER* buf);

}  // extern "C"

typedef int32_t (*S617_InitSystem_fn)(PCI*);
typedef int32_t (*S617_CloseSystem_fn)(void);
typedef int32_t (*S617_OpenBoard_fn)(int32_t, S617_CALLBACK, uintptr_t);
typedef int32_t (*S617_CloseBoard_fn)(int32_t);
typedef int32_t (*S617_SetMode_fn)(int32_t, const MODE*);
typedef int32_t (*S617_CmdQueueFull_fn)(int32_t);
typedef int32_t (*S617_QueueCmd_fn)(int32_t, const COMMAND*);
typedef int32_t (*S617_GetBuffer_fn)(int32_t, BUFFER*);
typedef int32_t (*S617_ReleaseBuffer_fn)(int32_t, BUFFER*);

// ---- Test controls (exported, never bound by the engine) ------------------
//
// A test dlopens the same path as the engine and so reaches the same state.

extern "C" {

// Step mode: the board's thread completes up to n queued commands, one
// callback each, and the call returns when their callbacks have returned.
// Commands queued by those callbacks count. Stops early when the queue is
// empty or the board closes. Returns the number completed, or a negative
// code: -S617_ERR_NOT_OPEN, -S617_ERR_NO_STEP, -S617_ERR_IN_CALLBACK.
S617_EXPORT int32_t S617Sim_Step(int32_t board, int32_t n);
// Reads the settings file now, whether or not it changed. 0 = done.
S617_EXPORT int32_t S617Sim_ReloadSettings(void);
// Callbacks of the board since it was last opened.
S617_EXPORT uint32_t S617Sim_CallbackCount(int32_t board);
// Callbacks that started after S617_CloseBoard had returned (must stay 0).
S617_EXPORT uint32_t S617Sim_CallbacksAfterClose(int32_t board);
// Commands waiting in the board's queue.
S617_EXPORT int32_t S617Sim_QueuedCommands(int32_t board);
// Frames handed out by S617_GetBuffer and not yet released.
S617_EXPORT int32_t S617Sim_HeldBuffers(int32_t board);
// Commands accepted by S617_QueueCmd since the board was last opened.
S617_EXPORT uint32_t S617Sim_CommandsAccepted(int32_t board);
// Accepted command number `index` (0-based, counting since the open); the
// last 256 are kept. *out gets the command with pCaption null; the caption is
// copied to caption[0 .. captionSize - 1] with a terminating zero. 0 = found.
S617_EXPORT int32_t S617Sim_GetCommand(int32_t board, uint32_t index, COMMAND* out,
                                       char* caption, size_t captionSize);
// The last frame delivered for an input (1..16) since the open: FNV-1a hash
// and length of its JPEG. 0 = there is one.
S617_EXPORT int32_t S617Sim_LastFrame(int32_t board, int32_t input, uint64_t* jpegHash,
                                      uint32_t* jpegSize);

}  // extern "C"

// ---- The 44-byte bitmap header --------------------------------------------

namespace s617 {

// BITMAPINFOHEADER and one colour entry (blue, green, red, reserved).
struct BitmapInfo {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // positive: bottom row first
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 24;
  uint32_t biCompression = 0;  // BI_RGB
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
  uint8_t colour[4] = {0, 0, 0, 0};
};


// Writes the header field by field, little-endian, into out[0..43].
inline void WriteBitmapInfo(const BitmapInfo& h, uint8_t* out) {
  using namespace lefield;
  PutU32(out + 0, h.biSize);
  PutI32(out + 4, h.biWidth);
  PutI32(out + 8, h.biHeight);
  PutU16(out + 12, h.biPlanes);
  PutU16(out + 14, h.biBitCount);
  PutU32(out + 16, h.biCompression);
  PutU32(out + 20, h.biSizeImage);
  PutI32(out + 24, h.biXPelsPerMeter);
  PutI32(out + 28, h.biYPelsPerMeter);
  PutU32(out + 32, h.biClrUsed);
  PutU32(out + 36, h.biClrImportant);
  for (int i = 0; i < 4; ++i) out[40 + i] = h.colour[i];
}

// Reads the header from in[0..43].
inline BitmapInfo ReadBitmapInfo(const uint8_t* in) {
  using namespace lefield;
  BitmapInfo h;
  h.biSize = GetU32(in + 0);
  h.biWidth = GetI32(in + 4);
  h.biHeight = GetI32(in + 8);
  h.biPlanes = GetU16(in + 12);
  h.biBitCount = GetU16(in + 14);
  h.biCompression = GetU32(in + 16);
  h.biSizeImage = GetU32(in + 20);
  h.biXPelsPerMeter = GetI32(in + 24);
  h.biYPelsPerMeter = GetI32(in + 28);
  h.biClrUsed = GetU32(in + 32);
  h.biClrImportant = GetU32(in + 36);
  for (int i = 0; i < 4; ++i) h.colour[i] = in[40 + i];
  return h;
}

}  // namespace s617
