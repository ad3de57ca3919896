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
