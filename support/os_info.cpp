/*
 * Turns the raw facts about the running Windows (platform, version, build, suite bits, product
 * code) into a class code, a readable name and a few yes-or-no answers. The work is done by
 * functions that take the facts as an argument and depend on nothing else, so other systems can be
 * described to them by hand. Overloads without that argument pass in the current description,
 * which is gathered once per process unless a test has put its own in place.
 */
#include "support/os_info.h"

#include <atomic>

#include "support/text_format.h"

namespace orv {
namespace {

// While this is set it takes the place of the real facts. It is only a pointer, so the facts
// behind it must outlive their use.
std::atomic<const SystemFacts*> g_test_facts{nullptr};

// The text begins with a space so that it can be appended directly to a name.
struct Suffix {
  uint32_t code;
  const char* text;
};

// Edition names by GetProductInfo code; codes not listed add nothing.
constexpr Suffix kProductSuffixes[] = {
    {1, " Ultimate"},
    {2, " Home Basic"},
    {3, " Home Premium"},
    {4, " Enterprise"},
    {5, " Home Basic N"},
    {6, " Business"},
    {7, " Server Standard"},
    {8, " Datacenter"},
    {9, " Small Business Server"},
    {10, " Enterprise"},
    {11, " Starter"},
    {12, " Datacenter (core)"},
    {13, " Server Standard (core)"},
    {14, " Enterprise (core)"},
    {15, " Enterprise for Itanium"},
    {16, " Business N"},
    {17, " Web Server"},
    {18, " Cluster Server"},
    {20, " Storage Server Express"},
    {21, " Storage Server Standard"},
    {22, " Storage Server Workgroup"},
    {23, " Storage Server Enterprise"},
    {24, " for Windows Essential Server Solutions"},
    {25, " Small Business Server Premium"},
    {26, " Home Premium N"},
    {27, " Enterprise N"},
    {28, " Ultimate N"},
    {29, " Web Server (core)"},
    {30, " Essential Business Server Management Server"},
    {31, " Essential Business Server Security Server"},
    {32, " Essential Business Server Messaging Server"},
    {33, " Server Foundation"},
    {35, " for Windows Essential Server Solutions (without Hyper-V)"},
    {36, " Server Standard (without Hyper-V)"},
    {37, " Server Datacenter (without Hyper-V)"},
    {38, " Server Enterprise (without Hyper-V)"},
    {39, " Server Datacenter (without Hyper-V) (core)"},
    {40, " Server Standard (without Hyper-V) (core)"},
    {41, " Server Enterprise (without Hyper-V) (core)"},
    {42, " Hyper-V Server"},
    {43, " Storage Server Express (core)"},
    {44, " Storage Server Standard (core)"},
    {45, " Storage Server Workgroup (core)"},
    {46, " Storage Server Enterprise (core)"},
    {47, " Starter N"},
    {48, " Professional"},
    {49, " Professional N"},
    {56, " MultiPoint Server"},
    {57, " MultiPoint Server (core)"},
    {63, " Small Business Server Premium (core)"},
    {64, " Cluster Server (without Hyper-V)"},
};

// The first build of Windows 11, which still reports itself as NT 10.0.
constexpr uint32_t kFirstWindows11Build = 22000;

// Two 32-bit numbers need at most 10 digits each, so with the dot and the terminator 22 characters
// are enough.
std::string Version(uint32_t major, uint32_t minor) {
  char buf[32];
  FormatInto(buf, sizeof buf, "%u.%u", major, minor);
  return buf;
}

// Server 2008 and 2008 R2 name their edition by suite only when the system
// gave no product type code (which would name it better).
void AppendServer2008Details(std::string& name, const SystemFacts& f) {
  if (f.product_info != 0) return;
  // Two separate tests, so a system with both bits set gets both words, Datacenter first.
  if (f.suite_mask & kSuiteDatacenter) name += " Datacenter";
  if (f.suite_mask & kSuiteEnterprise) name += " Enterprise";
}

}  // namespace

const char* ProductTypeSuffix(uint32_t code) {
  for (const Suffix& s : kProductSuffixes)
    if (s.code == code) return s.text;
  // An empty string rather than null, so that SystemName() can append the result unchecked.
  return "";
}

// The platform is decided first, because version numbers overlap: 4.0 is Windows 95 on the 9x
// platform but NT 4 on the NT one.
uint32_t SystemClass(const SystemFacts& f) {
  if (f.platform == kPlatformWin32s) return kSystemWin32s;
  if (f.platform == kPlatform9x) {
    if (f.major != 4) return kSystemOther;
    // Ranges rather than exact numbers: a minor version below 10 is 95, 10 to 89 is 98, and 90 or
    // more is Me.
    if (f.minor < 10) return kSystem95;
    if (f.minor < 90) return kSystem98;
    return kSystemMe;
  }
  if (f.platform != kPlatformNT) return kSystemOther;
  bool ws = f.is_workstation();
  switch (f.major) {
    case 0: case 1: case 2: case 3:
      return kSystemNT3;
    case 4:
      return kSystemNT4;
    case 5:
      if (f.minor == 0) return kSystem2000;
      if (f.minor == 1) return kSystemXP;
      // Version 5.2 is shared by Server 2003 and the 64-bit XP, so the workstation flag decides.
      if (f.minor == 2) return ws ? kSystemXP : kSystemServer2003;
      return kSystemOther;
    case 6:
      switch (f.minor) {
        // From version 6.0 to 6.3 a desktop and a server system share each number, and again only
        // the workstation flag separates them.
        case 0: return ws ? kSystemVista : kSystemServer2008;
        case 1: return ws ? kSystem7 : kSystemServer2008;
        case 2: case 3: return ws ? kSystem8 : kSystemServer2012;
        case 4: return kSystem10;
        default: return kSystemOther;
      }
    case 10:
      return kSystem10;
    default:
      return kSystemOther;
  }
}

bool SupportsButtonPictures(const SystemFacts& f) {
  if (!f.is_nt()) return false;
  // True from version 6 on, and also for 5.2 unless it is a workstation, so XP is left out in both
  // its versions, 5.1 and 5.2.
  return f.major >= 6 || (f.major == 5 && f.minor == 2 && !f.is_workstation());
}

bool IsWindows7(const SystemFacts& f) { return f.is_nt() && f.major == 6 && f.minor == 1 && f.is_workstation(); }

// Builds the name from left to right: base name, edition, " x64", service pack. A 6.1 workstation
// with product code 1, 64 bits and "Service Pack 1" gives "Windows 7 Ultimate x64 Service Pack 1";
// with kNameWithoutDetails it is "Windows 7 Service Pack 1".
String SystemName(const SystemFacts& f, uint32_t form) {
  const bool details = !(form & kNameWithoutDetails);
  const bool ws = f.is_workstation();
  std::string name = "Windows ";
  if (f.platform == kPlatformWin32s) {
    name += Version(f.major, f.minor);
  } else if (f.platform == kPlatform9x) {
    if (f.major == 4 && f.minor < 10) {
      name += "95";
      // 95 and 98 kept their version number in the second edition, so only the exact build number
      // identifies it.
      if (details && f.build == 1111) name += " OSR2";
    } else if (f.major == 4 && f.minor < 90) {
      name += "98";
      if (details && f.build == 2222) name += " SE";
    } else if (f.major == 4) {
      name += "ME";
    } else {
      name += "9x " + Version(f.major, f.minor);
    }
  } else if (f.major == 5) {
    switch (f.minor) {
      case 0:
        name += "2000";
        if (details) {
          // Only one edition is named here, and the Enterprise bit is looked at before the
          // Datacenter bit, so the order matters when both are set.
          if (ws) name += " Professional";
          else if (f.suite_mask & kSuiteEnterprise) name += " Advanced Server";
          else if (f.suite_mask & kSuiteDatacenter) name += " Datacenter Server";
          else name += " Server";
        }
        break;
      case 1:
        name += "XP";
        if (details) {
          // Home or Professional is always one of the two; the words after it are independent and
          // can add up.
          name += (f.suite_mask & kSuitePersonal) ? " Home" : " Professional";
          if (f.suite_mask & kSuiteEmbedded) name += " Embedded";
          if (f.media_center) name += " Media Center";
          if (f.starter) name += " Starter";
          if (f.tablet_pc) name += " Tablet PC";
        }
        break;
      case 2:
        // The 64-bit XP. Its " x64" is not written here but by the common step near the end, which
        // gives "Windows XP Professional x64".
        if (ws && f.is_64bit) {
          name += details ? "XP Professional" : "XP";
        } else {
          name += (f.suite_mask & kSuiteStorageServer) ? "Storage Server 2003" : "Server 2003";
          // Part of the base name like "Storage Server", so it stays even when details are left
          // out.
          if (f.server_r2) name += " R2";
          if (details) {
            if (f.suite_mask & kSuiteEnterprise) name += " Enterprise";
            if (f.suite_mask & kSuiteDatacenter) name += " Datacenter";
            if (f.suite_mask & kSuiteBlade) name += " Web";
            if (f.suite_mask & kSuiteComputeServer) name += " Compute Cluster";
          }
        }
        break;
      default:
        name += "NT " + Version(5, f.minor);
        break;
    }
  } else if (f.major == 6) {
    switch (f.minor) {
      case 0:
        if (ws) {
          name += "Vista";
          // Used only without a product code; with one, the table adds the fuller edition, such as
          // " Home Premium", and "Home" would appear twice.
          if (details && f.product_info == 0 && (f.suite_mask & kSuitePersonal)) name += " Home";
        } else {
          name += "Server 2008";
          if (details) AppendServer2008Details(name, f);
        }
        break;
      case 1:
        if (ws) {
          name += "7";
        } else {
          name += "Server 2008 R2";
          if (details) AppendServer2008Details(name, f);
        }
        break;
      case 2: name += ws ? "8" : "Server 2012"; break;
      case 3: name += ws ? "8.1" : "Server 2012 R2"; break;
      case 4: name += "10 alpha"; break;
      default: name += "NT " + Version(6, f.minor); break;
    }
  } else if (f.major == 10) {
    // Windows 11 kept the version number 10.0; only its build tells it apart.
    name += (ws && f.build >= kFirstWindows11Build) ? "11" : "10";
  } else {
    name += "NT " + Version(f.major, f.minor);
  }
  // Product codes exist only from version 6 on. An unknown code appends nothing.
  if (details && f.major > 5) name += ProductTypeSuffix(f.product_info);
  if (details && f.is_64bit) name += " x64";
  if (!(form & kNameWithoutServicePack)) {
    // Adds a separating space unless the text brings its own. With no service pack this leaves a
    // space at the end, which the Trim() below removes.
    if (f.service_pack.empty() || f.service_pack[0] != ' ') name += ' ';
    name += f.service_pack;
  }
  String result(std::string_view{name});
  result.Trim(" \t\r\n");
  return result;
}

const SystemFacts& SystemDescription() {
  // Checked on each call, so a test can change the description even after the real facts have been
  // gathered.
  if (const SystemFacts* t = g_test_facts.load()) return *t;
  // Gathered on the first call that gets here and kept until the process ends, so the returned
  // reference stays valid; the initialisation is thread-safe.
  static const SystemFacts facts = GatherSystemFacts();
  return facts;
}

bool Is64BitSystem() { return SystemDescription().is_64bit; }
uint32_t SystemClass() { return SystemClass(SystemDescription()); }
bool SupportsButtonPictures() { return SupportsButtonPictures(SystemDescription()); }
bool IsWindows7() { return IsWindows7(SystemDescription()); }
String SystemName(uint32_t form) { return SystemName(SystemDescription(), form); }

// Null brings the real facts back. The caller keeps ownership and should reset this before the
// facts go out of scope.
void SetSystemDescriptionForTesting(const SystemFacts* facts) { g_test_facts.store(facts); }

}  // namespace orv
