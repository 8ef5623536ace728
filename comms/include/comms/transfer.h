// The kit's file transfers: XMODEM, YMODEM and ZMODEM over an open port.
// A transfer is made, set up, run to its end and freed; while it runs, the
// port's wait hook can stop it (Esc, a lost carrier) and the status hook is
// told how it goes. KitStatus holds its last status (0 when it went well).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "comms/kit.h"

namespace comms {

struct Transfer;

// Kinds, as the status readers number them.
enum TransferType : int {
  kXmodem = 0,
  kXmodemCrc = 1,
  kXmodem1K = 2,
  kXmodem1KG = 3,
  kYmodem = 4,
  kYmodemG = 5,
  kZmodem = 6,
};
inline constexpr int kExistingOverwrite = 2;  // SetExistingFileAction: overwrite
inline constexpr int kExistingSkip = 0;       // keep what is there

// (transfer, starting, ending): at the start, while it runs, at the end.
using TransferStatusHookFn = std::function<void(Transfer& transfer, bool starting, bool ending)>;

Transfer* NewXmodem(PortHandle port, bool oneK, bool streaming);  // CRC-16 asked for
Transfer* NewYmodem(PortHandle port, bool oneK, bool streaming);
Transfer* NewZmodem(PortHandle port);  // CRC-32
void FreeTransfer(Transfer*& transfer);

void SetStatusHook(Transfer* t, TransferStatusHookFn hook);
// The file to send (path and name, at most 79 characters); replaces the list.
void SetSendName(Transfer* t, std::string_view pathAndName);
// One more file for a batch (YMODEM, ZMODEM).
void AddSendName(Transfer* t, std::string_view pathAndName);
// Received files go into the directory (at most 67 characters), by plain name.
void SetReceiveDirectory(Transfer* t, std::string_view directory);
// XMODEM: the name of the file received.
void SetReceiveName(Transfer* t, std::string_view name);
void SetExistingFileAction(Transfer* t, int action);
// ZMODEM: the local management option wins over the sender's (override);
// files not already here are skipped (skipNoLocal); option: the management
// option (1: newer or longer).
void SetZmodemFileOptions(Transfer* t, bool overrideSender, bool skipNoLocal, int option);
// ZMODEM send: ask the receiver to resume partial files.
void SetZmodemResume(Transfer* t, bool on);

void RunSend(Transfer* t);
void RunReceive(Transfer* t);

// Status readers.
std::string TransferFileName(const Transfer& t);
uint32_t TransferFileSize(const Transfer& t);
uint32_t TransferBytesDone(const Transfer& t);
uint32_t TransferElapsedTicks(const Transfer& t);
uint32_t TransferErrors(const Transfer& t);
int TransferKind(const Transfer& t);
int TransferBlockCheck(const Transfer& t);  // 0..5
int TransferFilesDone(const Transfer& t);
bool TransferSucceeded(const Transfer& t);
// What became of each file of a finished transfer, one line each for the
// user: "NAME received: 1234 bytes in 0.5 s (2468 bytes/s)", "NAME not
// received: WHY", "NAME skipped by the rule ..."; a transfer that failed
// before any file adds why. Empty for a transfer that never ran.
std::vector<std::string> TransferSummary(const Transfer& t);
// "Xmodem", "XmodemCRC", "Xmodem1K", "Xmodem1KG", "Ymodem", "YmodemG", "Zmodem".
const char* TransferTypeName(int type);

}  // namespace comms
