// The numbers of the messages the engine shows (0 to 104), named after
// their role. A product's message table carries one text per number and
// language (messages.h); docs/messages.md says where each one appears and
// which values a format takes ("%s", "%d", "%c" below, in order).
//
// The numbers are fixed by the engine and never change: translations and
// products written for one engine version keep working with the next. A
// reserved number is not shown by this engine; its text stays empty in the
// default tables (30 is still copied into the uninstall data).
#pragma once

namespace orv {

constexpr int kMsgBackgroundTitle = 0;              // background window title when the product sets no display title
constexpr int kMsgGreeting = 1;                     // greeting page text (a message box in the plain layout)
constexpr int kMsgOverInstallCaption = 2;           // caption of the question: install over an earlier installation?
constexpr int kMsgOverInstallFolder = 3;            // its first line: the product is installed in this folder
constexpr int kMsgOverInstallSameVersion = 4;       // the same for the same version (version-dependent texts)
constexpr int kMsgOverInstallOlderVersion = 5;      // the same for an older version
constexpr int kMsgOverInstallNewerVersion = 6;      // the same for a newer version
constexpr int kMsgOverInstallQuestion = 7;          // its last line: install over it?
constexpr int kMsgPreparingStatus = 8;              // progress status before the files are copied
constexpr int kMsgMustUninstallFirst = 9;           // an earlier version must be removed first
constexpr int kMsgUninstallFailures = 10;           // uninstaller: removal finished with failures; %s the failure text
constexpr int kMsgFolderPageLabel = 11;             // installation-folder page label; prompt of the folder browser
constexpr int kMsgMasterProductMissing = 12;        // the master product is not installed; %s its display name
constexpr int kMsgCorruptInstaller = 13;            // a damaged installer; %d the error code
constexpr int kMsgFolderNameInvalid = 14;           // folder page: the folder name is not valid
constexpr int kMsgUninstallClosingCaption = 15;     // uninstaller: caption of the closing message
constexpr int kMsgDriveMissing = 16;                // folder page: the drive does not exist; %c the drive letter
constexpr int kMsgDriveRootChosen = 17;             // folder page: a drive root was chosen
constexpr int kMsgProgramFilesChosen = 18;          // folder page: the program-files folder itself; %s that folder
constexpr int kMsgNotEnoughSpace = 19;              // folder page: not enough free space; %s needed, %c drive, %s free
constexpr int kMsgQuestionCaption = 20;             // caption of questions
constexpr int kMsgErrorCaption = 21;                // caption of error boxes
constexpr int kMsgConfirmExistingFolder = 22;       // folder page: confirm an existing folder; %s the folder
constexpr int kMsgConfirmNewFolder = 23;            // folder page: confirm a folder to be created; %s the folder
constexpr int kMsgFolderPageCaption = 24;           // installation-folder page caption; caption of the confirmation
constexpr int kMsgFolderNotCreated = 25;            // a folder could not be created (folder and reason follow)
constexpr int kMsgReserved26 = 26;                  // reserved
constexpr int kMsgReserved27 = 27;                  // reserved
constexpr int kMsgConfirmCancel = 28;               // progress window: confirm cancelling
constexpr int kMsgDecodingBlock = 29;               // progress status while a block of files is unpacked
constexpr int kMsgReserved30 = 30;                  // reserved (kept in the uninstall data)
constexpr int kMsgCouldNotWrite = 31;               // failure text: a file or shortcut could not be written
constexpr int kMsgCreatingShortcutsStatus = 32;     // progress status while shortcuts are created
constexpr int kMsgUninstallShortcutName = 33;       // name of the uninstaller's shortcuts
constexpr int kMsgUninstallDone = 34;               // uninstaller: removal finished
constexpr int kMsgSharedFileCaption = 35;           // uninstaller: caption of the question about a shared file
constexpr int kMsgCompleteStatus = 36;              // progress status when the installation is complete
constexpr int kMsgRestartQuestion = 37;             // restart needed: restart now?
constexpr int kMsgDefaultShortcutName = 38;         // shortcut name the product left empty; %s the target's file name
constexpr int kMsgProgressText = 39;                // progress window text while installing
constexpr int kMsgViewLogQuestion = 40;             // finished with errors: view the log? %s its path
constexpr int kMsgViewLogCaption = 41;              // caption of that question
constexpr int kMsgSuccessText = 42;                 // closing message and summary page text after success
constexpr int kMsgSuccessCaption = 43;              // their caption; closing line of Install.LOG
constexpr int kMsgLicenceCaption = 44;              // licence page caption
constexpr int kMsgLicenceAcceptButton = 45;         // licence page: accept button
constexpr int kMsgLicenceDeclineButton = 46;        // licence page: decline button
constexpr int kMsgLicenceLabel = 47;                // licence page label
constexpr int kMsgNextButton = 48;                  // Next button
constexpr int kMsgCancelButton = 49;                // Cancel button (pages, progress window, message boxes)
constexpr int kMsgReadmeCaption = 50;               // read-me page caption
constexpr int kMsgReadmeLabel = 51;                 // read-me page label
constexpr int kMsgBrowseButton = 52;                // Browse button
constexpr int kMsgUninstallConfirm = 53;            // uninstaller: confirm the removal
constexpr int kMsgProgressCaption = 54;             // progress page caption; progress status while installing
constexpr int kMsgUninstallCaption = 55;            // uninstaller: caption of its windows and boxes
constexpr int kMsgRemoveFontQuestion = 56;          // uninstaller: remove this font? %s its display name
constexpr int kMsgRemoveFontCaption = 57;           // caption of that question
constexpr int kMsgCouldNotDelete = 58;              // uninstaller failure text: a file could not be deleted
constexpr int kMsgRemoveSharedFileQuestion = 59;    // uninstaller: remove this shared file? %s its path
constexpr int kMsgReserved60 = 60;                  // reserved
constexpr int kMsgSystemExcluded = 61;              // this system is excluded by the product; %s its name
constexpr int kMsgCheckingDataStatus = 62;          // progress status while the installation data are checked
constexpr int kMsgTableLicence = 63;                // a licence text of the table itself (empty: none)
constexpr int kMsgTableReadme = 64;                 // a read-me text of the table itself (empty: none)
constexpr int kMsgSetupCaption = 65;                // setup caption: greeting, header-band pages, progress, boxes
constexpr int kMsgNetworkFolderRefused = 66;        // folder page: network folders are refused
constexpr int kMsgRemovingFontsStatus = 67;         // uninstaller status: removing fonts
constexpr int kMsgRemovingFilesStatus = 68;         // uninstaller status: removing files
constexpr int kMsgRemovingRegistryStatus = 69;      // uninstaller status: removing registry entries
constexpr int kMsgRemovingAssociationsStatus = 70;  // uninstaller status: removing file associations
constexpr int kMsgUninstallProgressText = 71;       // uninstaller progress window text
constexpr int kMsgOldVersionWarning = 72;           // old-version warning (OK or Cancel)
constexpr int kMsgFolderNotWritable = 73;           // folder page: the folder is not writable; %s the folder
constexpr int kMsgUninstallRestartQuestion = 74;    // uninstaller: restart now?
constexpr int kMsgPasswordCaption = 75;             // password page caption
constexpr int kMsgPasswordLabel = 76;               // password page label
constexpr int kMsgAdminRequired = 77;               // administrator rights are required
constexpr int kMsgAdminRecommended = 78;            // administrator rights are recommended: continue?
constexpr int kMsgYesButton = 79;                   // Yes button
constexpr int kMsgNoButton = 80;                    // No button
constexpr int kMsgWrongBitness = 81;                // bitness does not match the system; %d the bits needed
constexpr int kMsgLanguageLabel = 82;               // language page label
constexpr int kMsgSummaryFirstDocument = 83;        // summary page: check box for the first document
constexpr int kMsgSummaryApplication = 84;          // summary page: check box for the application
constexpr int kMsgSummaryViewLog = 85;              // summary page: check box to view the installation log
constexpr int kMsgLogShortcutName = 86;             // name of the installation log's shortcut
constexpr int kMsgSummarySecondDocument = 87;       // summary page: check box for the second document
constexpr int kMsgStartMenuLabel = 88;              // start-menu page label; prompt of its folder browser
constexpr int kMsgStartMenuCaption = 89;            // start-menu page caption
constexpr int kMsgInstallButton = 90;               // Install button (the last page before the installation)
constexpr int kMsgAnotherInstallRunning = 91;       // another installation is running
constexpr int kMsgSpaceRequiredLabel = 92;          // folder page: label of the space needed
constexpr int kMsgSpaceAvailableLabel = 93;         // folder page: label of the space available
constexpr int kMsgLanguageCaption = 94;             // language page caption
constexpr int kMsgFinishButton = 95;                // Finish button of the summary page
constexpr int kMsgDriveUnusable = 96;               // folder page: drive read-only or removable; %c the letter
constexpr int kMsgRestorePointStatus = 97;          // progress status while a restore point is created
constexpr int kMsgInstallCancelled = 98;            // the installation was cancelled
constexpr int kMsgCloseProgram = 99;                // a running program must be closed; %s its name
constexpr int kMsgRetryButton = 100;                // Retry button
constexpr int kMsgUninstallCancelled = 101;         // the removal was cancelled
constexpr int kMsgWrongPassword = 102;              // password page: wrong password
constexpr int kMsgGreetingSubtitle = 103;           // greeting page: second line of the header band
constexpr int kMsgUninstallButton = 104;            // "MustUninstall" dialog: Uninstall button

// How many numbers the engine asks for; every language of a packed product
// gets a text for each of them (the packer fills gaps with the English one).
constexpr int kEngineMessageCount = kMsgUninstallButton + 1;
static_assert(kEngineMessageCount == 105, "a new message number goes at the end, and its name last");

}  // namespace orv
