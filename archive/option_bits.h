// The option bits of the two option words, with their names.
//
//   ProductFlags   the setup script's 64-bit word (its first field), bits 0 to 63
//   ProductFlags2  the archive header's 32-bit word, bits 0 to 31
//
// Style: a bit is named by its NUMBER, never by its mask. Each word has a
// scoped enum of its own, Pf for ProductFlags and Pf2 for ProductFlags2, so
// a bit of one word cannot be tested against the other by mistake (Has and
// Mask take the enum, and Has refuses the other word's width):
//
//   s.flag(Pf::kUninstallSupport)          ScriptSettings (settings.h)
//   Has(s.product_flags, Pf::kDetailedLog)
//   flags2 & Mask(Pf2::kEnciphered)        Mask answers uint64_t for Pf, uint32_t for Pf2
//   ProductFlagName(2) == "uninstall_support"
//
// The constant is the product file's name in CamelCase (uninstall_support:
// Pf::kUninstallSupport). A bit not in a list has no meaning for this engine;
// the product file still reaches it as "reserved_N" (ProductFlagKey).
//
// Each list is the one place a bit gets its number and its name: the enums,
// the name lookups, the product file's [flags] and [flags2] tables and
// `orvanta-pack inspect` are all made from it. A number must appear once
// (the name switch below refuses a second case of it) and a name once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

// X(constant, bit number, name in the product file), with what the bit does
// where its name says too little.
#define ORV_PRODUCT_FLAGS(X)                                                                                          \
  X(kMustUninstallOlder, 0, "must_uninstall_older")                     /* old version: uninstall it first */         \
  X(kUninstallerStartMenuShortcut, 1, "uninstaller_start_menu_shortcut")                                              \
  X(kUninstallSupport, 2, "uninstall_support")                          /* uninstaller, its key, uninstall data */    \
  X(kAskBeforeRemovingFonts, 4, "ask_before_removing_fonts")                                                          \
  X(kCompressedBlocks, 5, "compressed_blocks")                          /* the data-area blocks */                    \
  X(kLogAfterSuccess, 6, "log_after_success")                           /* Install.LOG after a good run too */        \
  X(kShowFolderPage, 7, "show_folder_page")                                                                           \
  X(kSingleInstance, 8, "single_instance")                                                                            \
  X(kAutomaticUninstall, 9, "automatic_uninstall")                                                                    \
  X(kUninstallDeletesFolder, 10, "uninstall_deletes_folder")            /* with everything in it */                   \
  X(kReplaceInUseAlways, 11, "replace_in_use_always")                   /* at restart, even when new */               \
  X(kAddToPath, 12, "add_to_path")                                                                                    \
  X(kRestartNeeded, 14, "restart_needed")                               /* also set during the run */                 \
  X(kKeepBackgroundForUninstaller, 15, "keep_background_for_uninstaller")                                             \
  X(kNeedsMasterProduct, 16, "needs_master_product")                    /* master product rows stored */              \
  X(kAskBeforeDeletingShared, 17, "ask_before_deleting_shared")                                                       \
  X(kVerifyWrittenFiles, 18, "verify_written_files")                                                                  \
  X(kClearBlockingAttributes, 19, "clear_blocking_attributes")                                                        \
  X(kDetailedLog, 20, "detailed_log")                                                                                 \
  X(kDisableCancel, 21, "disable_cancel")                               /* the progress window's Cancel */            \
  X(kNoClosingMessage, 22, "no_closing_message")                        /* nor summary page */                        \
  X(kHidePreInstallBatch, 23, "hide_pre_install_batch")                                                               \
  X(kHidePostInstallBatch, 24, "hide_post_install_batch")                                                             \
  X(kHideExitBatch, 25, "hide_exit_batch")                                                                            \
  X(kHideUninstallBatch1, 26, "hide_uninstall_batch1")                                                                \
  X(kHideUninstallBatch2, 27, "hide_uninstall_batch2")                                                                \
  X(kNoOverinstallQuestion, 28, "no_overinstall_question")                                                            \
  X(kNoBackgroundWindow, 29, "no_background_window")                                                                  \
  X(kConfirmFolder, 31, "confirm_folder")                                                                             \
  X(kCheckEngineChecksum, 32, "check_engine_checksum")                                                                \
  X(kUninstallerDesktopShortcut, 33, "uninstaller_desktop_shortcut")                                                  \
  X(kShowStartMenuPage, 34, "show_start_menu_page")                                                                   \
  X(kErrorsInAutomaticMode, 35, "errors_in_automatic_mode")                                                           \
  X(kVersionOverinstallTexts, 36, "version_overinstall_texts")                                                        \
  X(kRefuseNetworkFolders, 37, "refuse_network_folders")                                                              \
  X(kUninstallerShortcutInDataFolder, 38, "uninstaller_shortcut_in_data_folder")                                      \
  X(kBackgroundFullScreen, 40, "background_full_screen")                                                              \
  X(kAskRestartInAutomaticMode, 41, "ask_restart_in_automatic_mode")                                                  \
  X(kKeepTitleOnLanguageChange, 42, "keep_title_on_language_change")                                                  \
  X(kNoGreetingPage, 43, "no_greeting_page")                                                                          \
  X(kOldVersionWarning, 44, "old_version_warning")                                                                    \
  X(kRestartAfterUninstall, 45, "restart_after_uninstall")                                                            \
  X(kCopyReadme, 46, "copy_readme")                                     /* into the installation folder */            \
  X(kCopyLicence, 47, "copy_licence")                                   /* into the installation folder */            \
  X(kNoFileNamesInProgress, 49, "no_file_names_in_progress")                                                          \
  X(kGrantFolderRights, 50, "grant_folder_rights")                                                                    \
  X(kProgressWindow, 51, "progress_window")                                                                           \
  X(kInstallerIcons, 52, "installer_icons")                             /* on pages and boxes */                      \
  X(kRestartMarkerFile, 53, "restart_marker_file")                                                                    \
  X(kUninstallerKeepsLog, 54, "uninstaller_keeps_log")                                                                \
  X(kRefuseRemovableDrives, 55, "refuse_removable_drives")                                                            \
  X(kPortableOnRemovable, 56, "portable_on_removable")                                                                \
  X(kOfferViewLog, 57, "offer_view_log")                                /* on the summary page */                     \
  X(kLogShortcut, 59, "log_shortcut")                                   /* in the start-menu group */                 \
  X(kHideUpgradeBatch, 60, "hide_upgrade_batch")                                                                      \
  X(kHideReinstallBatch, 61, "hide_reinstall_batch")                                                                  \
  X(kGrantSharedFolderRights, 62, "grant_shared_folder_rights")

// X(constant, bit number, name in the product file)
#define ORV_PRODUCT_FLAGS2(X)                                                                                         \
  X(kReinstallBatchSameVersionOnly, 0, "reinstall_batch_same_version_only")                                           \
  X(kRestorePoint, 1, "restore_point")                                  /* create and commit one */                   \
  X(kSummaryApplicationChecked, 2, "summary_application_checked")       /* summary check boxes */                     \
  X(kSummaryFirstDocumentChecked, 3, "summary_first_document_checked")                                                \
  X(kSummarySecondDocumentChecked, 4, "summary_second_document_checked")                                              \
  X(kUninstallerWithoutSection, 5, "uninstaller_without_section")       /* engine image without .setup */             \
  X(kCapturePreInstallBatch, 6, "capture_pre_install_batch")            /* output into the run log */                 \
  X(kCapturePostInstallBatch, 7, "capture_post_install_batch")                                                        \
  X(kCaptureUpgradeBatch, 8, "capture_upgrade_batch")                                                                 \
  X(kCaptureReinstallBatch, 9, "capture_reinstall_batch")                                                             \
  X(kButtonPictures, 10, "button_pictures")                             /* cleared where unsupported */               \
  X(kNoShortcutsOnRemovable, 11, "no_shortcuts_on_removable")                                                         \
  X(kEnciphered, 12, "enciphered")                                      /* script and blocks; key in header */        \
  X(kRemovePreviousFolderValue, 13, "remove_previous_folder_value")                                                   \
  X(kEmptyDesktopFolderIsProduct, 14, "empty_desktop_folder_is_product")

#define ORV_OPTION_BIT_ENUMERATOR(constant, bit, name) constant = bit,
// ProductFlags bit numbers.
enum class Pf : int { ORV_PRODUCT_FLAGS(ORV_OPTION_BIT_ENUMERATOR) };
// ProductFlags2 bit numbers.
enum class Pf2 : int { ORV_PRODUCT_FLAGS2(ORV_OPTION_BIT_ENUMERATOR) };
#undef ORV_OPTION_BIT_ENUMERATOR

constexpr int kProductFlagBits = 64;
constexpr int kProductFlag2Bits = 32;

constexpr int Bit(Pf bit) { return static_cast<int>(bit); }
constexpr int Bit(Pf2 bit) { return static_cast<int>(bit); }
constexpr uint64_t Mask(Pf bit) { return uint64_t{1} << Bit(bit); }
constexpr uint32_t Mask(Pf2 bit) { return uint32_t{1} << Bit(bit); }

constexpr bool Has(uint64_t product_flags, Pf bit) { return (product_flags & Mask(bit)) != 0; }
constexpr bool Has(uint32_t product_flags2, Pf2 bit) { return (product_flags2 & Mask(bit)) != 0; }
// A word tested with the other word's bit.
bool Has(uint32_t, Pf) = delete;
bool Has(uint64_t, Pf2) = delete;

#define ORV_OPTION_BIT_NAME_CASE(constant, bit, name) \
  case bit:                                            \
    return name;
// The product file's name of a bit; empty for a bit without one (or outside
// the word).
constexpr std::string_view ProductFlagName(int bit) {
  switch (bit) { ORV_PRODUCT_FLAGS(ORV_OPTION_BIT_NAME_CASE) }
  return {};
}
constexpr std::string_view ProductFlag2Name(int bit) {
  switch (bit) { ORV_PRODUCT_FLAGS2(ORV_OPTION_BIT_NAME_CASE) }
  return {};
}
#undef ORV_OPTION_BIT_NAME_CASE
constexpr std::string_view NameOf(Pf bit) { return ProductFlagName(Bit(bit)); }
constexpr std::string_view NameOf(Pf2 bit) { return ProductFlag2Name(Bit(bit)); }

// The key of a bit in the product file's [flags] or [flags2] table and in
// `orvanta-pack inspect`: its name, or "reserved_N" for a bit without one.
std::string ProductFlagKey(int bit);
std::string ProductFlag2Key(int bit);

}  // namespace orv
