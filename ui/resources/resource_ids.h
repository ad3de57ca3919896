// Numeric ids of the engine's resources, shared by the .rc scripts and the code.
#pragma once

#define IDI_PRODUCT 1

// Controls shared by the dialog templates: the same id means the same role
// on every page and in every layout.
#define IDC_SEPARATOR 66        // sunken line above the buttons
#define IDC_NEXT 1001           // forward / OK / Uninstall button
#define IDC_CANCEL_BUTTON 1003  // Cancel button
#define IDC_PROGRESS_BAR 1007
#define IDC_HEADING 1009        // the page's or window's main text
#define IDC_STATUS 1011         // the progress window's status line
#define IDC_SIDE_PICTURE 1021   // side-picture layout
#define IDC_BAND_PICTURE 1032   // header-band layout: the picture band
#define IDC_BAND_LINE1 1034     // header-band layout: first line on the band
#define IDC_BAND_LINE2 1035     // header-band layout: second line on the band

// Page contents.
#define IDC_PAGE_TEXT 1005       // licence and read-me text
#define IDC_BROWSE 1013          // Browse button of the folder pages
#define IDC_FOLDER_EDIT 1015     // folder or Start-menu folder name
#define IDC_LANGUAGE_LIST 1017
#define IDC_PASSWORD_EDIT 1019
#define IDC_SUMMARY_FIRST_DOCUMENT 1023
#define IDC_SUMMARY_APPLICATION 1025
#define IDC_SUMMARY_VIEW_LOG 1027
#define IDC_SUMMARY_SECOND_DOCUMENT 1029
#define IDC_SPACE_REQUIRED 1036
#define IDC_SPACE_AVAILABLE 1037

// Pictures (data resources in the stored form of ui/stored_picture.h; a
// bitmap resource of the same number, as a resource editor adds one, is
// shown instead).
#define IDB_SIDE_PICTURE 2   // 212 x 424, 24 bits
#define IDB_BAND_PICTURE 3   // 600 x 64, 24 bits
#define IDB_BUTTON_OK 4      // 64 x 64, 32 bits: OK, Yes and the forward buttons
#define IDB_BUTTON_CANCEL 5  // Cancel and No
#define IDB_BUTTON_BROWSE 6
#define IDB_BUTTON_RETRY 7
