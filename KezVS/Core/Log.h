// The virtual scanner's text logs: a main log with a start and an end line
// for most operations and one line per error, and two command logs, the
// commands as sent to the scanner (the device's view) and as received from
// the host (the driver's entries).
//
// Logging is off unless switched on: by a marker file ("vs.log" in the tmp
// or the etc root of KezPaths, a marker counting only as a regular file of
// the user's or root's own, never through a link), checked once per
// process at the first log call, or by the host (VsEnableLog, LogMode).
//
// Files live in the log folder (the tmp root unless the host sets one) and
// are named after the model's ScannerName in lower case: "<name>_vs.log",
// "<name>_driver_cmd.log", "<name>_driver_cmd2.log" ("vs.log" and so on
// without a name), fixed at the first line. Every line opens and closes
// its file, so files may be removed or rotated at any time; a file opens
// only through KezPaths::openForWriting (never through a link, only the
// user's own, new ones 0600). A line that cannot be written is lost
// silently: no log call ever fails its caller.
//
// Lines: "<time> [<thread title>]<text>\r\n", "[ERROR]" before the time for
// errors; the first command log names untitled threads "unknown", the
// second names no thread. Thread titles: "app", "scan", "ip", "cmp",
// "decmp" for the threads that registered themselves, "unknown_<id>" for
// the others.
//
// One mutex covers every writer from formatting to closing, and the
// switches and the folder are read under it (the switch is atomic). The
// device layer writes the first command log while holding its device
// mutex: device mutex first, then the log mutex, never the other way.
#pragma once

#include <string>

#include "Core/KezVSHost.h"

// The host's switches, VsEnableLog, VsSetLogLocation and LogMode, are
// declared in KezVSHost.h.

// True when logging is on (the first call checks the marker files).
bool IsLogMode();
// True when the file can be opened for reading.
bool FileExists(const char* path);
// A normal or an error line in the main log while logging is on; the number
// of lines written (1 or 0).
int WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
int WriteErrorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An error line in the main log whether or not logging is on.
int WriteSystemErrorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line in the first (device) and the second (host) command log while
// logging is on.
int WriteCmdLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
int WriteCmdLog2(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The forwarding half of LogMode.
void LogModeKezUSB(long on);

// The calling thread becomes the titled thread of the host ("app") and of
// the pipeline's scan, image-processing, compression and decompression
// stages.
void WriteLog_init();
void WriteLog_init_scan();
void WriteLog_init_ip();
void WriteLog_init_cmp();
void WriteLog_init_decmp();
// Main log files in the default folder get the prefix "morvi_<pid>_<hex>"
// of this instance's pointer value, so several file-based instances write
// separate logs.
void WriteLog_init_morviout(void* instance);
void WrietLog_uninit();

// The title of a thread: its table title, else "unknown_<id>" when a
// buffer is given (written into it) and "unknown" without one. The buffer
// holds at least kThreadTitleSize bytes.
inline constexpr int kThreadTitleSize = 32;
const char* id2str(unsigned long thread, char* buffer);
// The calling thread's id as the table and the lines use it.
unsigned long CurrentThreadId();

// The three file names (fixed at first use).
std::string LogfileNameWithScannerName();
std::string LogfileNameWithScannerName1();
std::string LogfileNameWithScannerName2();

// For tests only: forgets the marker check, the file names, the folder,
// the prefix and the switch, as if the library had just been loaded.
void WriteLog_reset_for_tests();
