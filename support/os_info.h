// Which Windows the installer runs on.
//
// The facts are gathered from the system once per process (os_info_win.cpp)
// and never refreshed. Everything derived from them - the system class for
// the script's excluded-systems mask, the readable name, the button-picture
// test - is a pure function of the facts, so that any system can be
// described and checked without running on it.
#pragma once

#include <cstdint>
#include <string>

#include "support/br_core.h"

namespace orv {

// Platform ids of the version information.
enum SystemPlatform : uint32_t {
  kPlatformWin32s = 0,
  kPlatform9x = 1,
  kPlatformNT = 2,
};

// Product types of the extended version information.
enum SystemProductType : uint8_t {
  kProductWorkstation = 1,
  kProductDomainController = 2,
  kProductServer = 3,
};

// Suite bits used by the naming.
enum SystemSuite : uint32_t {
  kSuiteEnterprise = 0x0002,
  kSuiteEmbedded = 0x0040,
  kSuiteDatacenter = 0x0080,
  kSuitePersonal = 0x0200,
  kSuiteBlade = 0x0400,
  kSuiteStorageServer = 0x2000,
  kSuiteComputeServer = 0x4000,
};

// The version facts of one system.
struct SystemFacts {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t platform = kPlatformNT;
  std::string service_pack;  // as the system reports it, e.g. "Service Pack 1"
  uint32_t service_pack_major = 0;
  uint32_t service_pack_minor = 0;
  uint32_t suite_mask = 0;
  uint32_t product_type = 0;  // SystemProductType; 0 when the extended query failed
  uint32_t product_info = 0;  // GetProductInfo code (NT 6 and later), 0 when unknown
  bool is_64bit = false;      // native processor architecture x64 or Itanium
  // Edition markers the system reports through its metrics.
  bool media_center = false;
  bool starter = false;
  bool tablet_pc = false;
  bool server_r2 = false;

  bool is_nt() const { return platform == kPlatformNT; }
  bool is_workstation() const { return product_type == kProductWorkstation; }
};

// System classes, one bit each, as the script's excluded-systems mask uses
// them.
enum SystemClassBits : uint32_t {
  kSystemOther = 1,
  kSystemWin32s = 2,
  kSystem95 = 4,
  kSystem98 = 8,
  kSystemMe = 16,
  kSystemNT3 = 32,
  kSystemNT4 = 64,
  kSystem2000 = 128,
  kSystemXP = 256,          // NT 5.1, and NT 5.2 workstation (64-bit XP)
  kSystemServer2003 = 512,
  kSystemVista = 1024,
  kSystemServer2008 = 2048, // also Server 2008 R2
  kSystem7 = 4096,
  kSystem8 = 8192,          // 8 and 8.1
  kSystemServer2012 = 16384,// 2012 and 2012 R2
  kSystem10 = 32768,        // NT 6.4 and NT 10
};

// Forms of SystemName (bits).
enum SystemNameForm : uint32_t {
  kNameWithoutServicePack = 0x1,
  kNameWithoutDetails = 0x2,  // no edition, product type or " x64"
  kNameFull = 0,              // the log's form
  kNameBare = 0x3,            // "Windows 7"
};

// --- pure functions of the facts ------------------------------------------
uint32_t SystemClass(const SystemFacts& facts);
bool SupportsButtonPictures(const SystemFacts& facts);
bool IsWindows7(const SystemFacts& facts);
String SystemName(const SystemFacts& facts, uint32_t form);
// The edition suffix for a GetProductInfo code (" Ultimate", ...); "" for a
// code without one.
const char* ProductTypeSuffix(uint32_t code);

// --- the running system ----------------------------------------------------
// Gathered on first use and kept for the run.
const SystemFacts& SystemDescription();
bool Is64BitSystem();
uint32_t SystemClass();
bool SupportsButtonPictures();
bool IsWindows7();
String SystemName(uint32_t form);

// Tests (and the host tree, which has no Windows to ask) can put facts in
// place of the system's; null returns to the gathered ones.
void SetSystemDescriptionForTesting(const SystemFacts* facts);

// The platform layer: asks the system (os_info_win.cpp, os_info_host.cpp).
SystemFacts GatherSystemFacts();

}  // namespace orv
