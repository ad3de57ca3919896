/*
 * Runs the wizard's dialogs and turns what the user does in them into a bool, the current language
 * or entries in the run's WizardDecisions. A Show function fills a small page struct on its own
 * stack, passes its address to the dialog and reads the result once the dialog has ended. PageProc
 * keeps that address with the window and offers messages to the page's handler before
 * CommonPageMessage. On WM_INITDIALOG the layout pages set their texts, then call PreparePage,
 * then ApplyLayout. Choices are stored before EndDialog, because the controls are read from the
 * live window.
 */
#include "ui/pages.h"

#include <windows.h>
#include <shlobj.h>

#include <optional>
#include <vector>

#include "archive/archive.h"
#include "archive/install_state.h"
#include "engine/install_run.h"
#include "engine/wizard_rules.h"
#include "support/file.h"
#include "support/os_info.h"
#include "support/path.h"
#include "support/win_text.h"
#include "ui/background_window.h"
#include "ui/message_box.h"
#include "ui/page_frame.h"
#include "ui/page_text.h"
#include "ui/progress.h"
#include "ui/resources/resource_ids.h"

namespace orv {

namespace {

// One less than MAX_PATH (260), which counts the terminating null.
constexpr int kFolderTextLimit = 259;
constexpr int kPasswordLimit = 64;

HWND PageOwner() { return static_cast<HWND>(BackgroundWindow()); }
// The pages that may follow the progress window belong to it.
HWND LatePageOwner() { return static_cast<HWND>(DefaultOwnerWindow()); }

wstring16 SetupCaption() { return Message(kMsgSetupCaption); }

// --- the procedure every page shares ---------------------------------------------------

// A page's own answer to a message; none for a message it leaves to
// CommonPageMessage.
using Answer = std::optional<INT_PTR>;

// The dialog procedure of a page whose state (Page, the dialog's parameter)
// is kept with the window from WM_INITDIALOG on: Handle sees every message
// from then on, and what it leaves (and whatever comes before) goes to
// CommonPageMessage.
template <class Page, Answer (*Handle)(HWND, Page&, UINT, WPARAM, LPARAM)>
INT_PTR CALLBACK PageProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The pointer is stored before it is read on the next line, so Handle also gets WM_INITDIALOG
  // itself. Messages that arrive earlier, such as WM_SETFONT, find a zero there. The window holds
  // a bare address, so the page must outlive the dialog.
  if (message == WM_INITDIALOG) SetWindowLongPtrW(window, DWLP_USER, lparam);
  if (auto* page = reinterpret_cast<Page*>(GetWindowLongPtrW(window, DWLP_USER))) {
    // The condition tests whether there is an answer, not its value: a handler that returns FALSE
    // or 0 has answered, and CommonPageMessage is not asked. Only std::nullopt passes the message
    // on.
    if (Answer answer = Handle(window, *page, message, wparam, lparam)) return *answer;
  }
  return CommonPageMessage(window, message, wparam, lparam);
}

// Runs the page's template in its layout (RunPageDialog) with PageProc.
template <class Page, Answer (*Handle)(HWND, Page&, UINT, WPARAM, LPARAM)>
INT_PTR RunPage(const wchar16* name, HWND owner, Page& page) {
  // Page needs a layout member. PasswordPage has none, so ShowPasswordPage starts its dialog
  // itself.
  return RunPageDialog(name, page.layout, owner, PageProc<Page, Handle>, reinterpret_cast<LPARAM>(&page));
}

// --- the folder browser ------------------------------------------------------------

struct BrowseStart {
  // Empty when no such folder was found; the browser then opens without a selection.
  wstring16 selection;  // the nearest existing folder at or above the initial text
};

// The browser of Windows 7 may lose the first selection while it fills its
// tree: the selection is sent once more after 400 ms.
BrowseStart* g_browse = nullptr;
constexpr UINT_PTR kReselectTimer = 1;

// A timer procedure gets no user data, so the selection comes through g_browse, which is set only
// while SHBrowseForFolderW runs. Windows timers repeat, so the timer is killed first to make this
// a single resend.
void CALLBACK ReselectFolder(HWND browser, UINT, UINT_PTR timer, DWORD) {
  KillTimer(browser, timer);
  if (g_browse && !g_browse->selection.empty()) {
    SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(WinText(g_browse->selection)));
  }
}

int CALLBACK BrowseCallback(HWND browser, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED) {
    auto* start = reinterpret_cast<BrowseStart*>(data);
    if (!start->selection.empty()) {
      // TRUE says that the last argument is a path string; FALSE would announce an item list.
      SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(WinText(start->selection)));
      if (IsWindows7()) SetTimer(browser, kReselectTimer, 400, ReselectFolder);
    }
  }
  return 0;
}

// Cuts one component at a time from the end until a directory exists. With only drive C: present,
// "C:\Apps\Tool" becomes "C:\Apps", then "C:", then "C:\", which is returned. A text without a
// backslash that is no directory itself gives an empty result.
wstring16 NearestExistingFolder(wstring16 folder) {
  while (!folder.empty()) {
    if (DirectoryExists(wstring16_view(folder))) return folder;
    size_t slash = folder.find_last_of(u'\\');
    if (slash == wstring16::npos) return {};
    folder.resize(slash);
    // "C:" alone means the current directory of that drive, so the root gets its backslash back.
    if (folder.size() == 2 && folder[1] == u':') folder += u'\\';
    if (folder.size() <= 3 && DirectoryExists(wstring16_view(folder))) return folder;
    // The walk must end here: a missing "C:\" would otherwise be cut to "C:" and completed again
    // without end.
    if (folder.size() <= 3) return {};
  }
  return {};
}

wstring16 SpecialFolder(int csidl) {
  wchar_t buffer[MAX_PATH + 1] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
  // wchar_t is 16 bits wide on Windows, so the cast changes the type and not the characters.
  return reinterpret_cast<const wchar16*>(buffer);
}

// The system's folder browser. root_csidl names its root; a relative
// browse (relative_root not empty) starts at the root joined with the text
// and answers the chosen folder without the root's prefix. Empty when
// nothing was chosen.
wstring16 BrowseForFolder(HWND owner, const wstring16& prompt, const wstring16& initial, int root_csidl,
                          bool shared_resources, const wstring16& relative_root) {
  BrowseStart start;
  // For a relative browse the text is first joined to the root, since the walk upwards needs a
  // full path.
  start.selection = NearestExistingFolder(relative_root.empty() ? initial : JoinPath(relative_root, initial));
  LPITEMIDLIST root = nullptr;
  // If this fails, root stays null, which the browser takes as the desktop, the top of the shell's
  // namespace.
  SHGetSpecialFolderLocation(owner, root_csidl, &root);
  BROWSEINFOW info = {};
  info.hwndOwner = owner;
  info.pidlRoot = root;
  info.lpszTitle = WinText(prompt);
  // The new dialog style requires COM to be initialised on the calling thread.
  // BIF_RETURNONLYFSDIRS keeps OK disabled for items that are not file system folders.
  info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS | (shared_resources ? BIF_SHAREABLE : 0);
  info.lpfn = BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(&start);
  // Both g_browse and lParam point at the local start. The call below is modal, so start outlives
  // its use, and g_browse is cleared right afterwards so that it never points at a dead object.
  g_browse = &start;
  LPITEMIDLIST chosen = SHBrowseForFolderW(&info);
  g_browse = nullptr;
  wstring16 path;
  if (chosen) {
    wchar_t buffer[MAX_PATH + 1] = {};
    // An item without a file system path leaves path empty, the same answer as Cancel.
    if (SHGetPathFromIDListW(chosen, buffer)) path = reinterpret_cast<const wchar16*>(buffer);
    // The shell allocates both item lists and the caller owns them, so each is freed here once its
    // path has been read or the browser has closed.
    CoTaskMemFree(chosen);
  }
  if (root) CoTaskMemFree(root);
  if (!path.empty() && !relative_root.empty()) {
    // With the root "C:\Menu\Programs", choosing "C:\Menu\Programs\Games" gives "Games". The
    // closing backslash keeps the neighbour "C:\Menu\Programs2" from matching. The root itself is
    // shorter than the prefix and is caught by the second comparison, which gives an empty text.
    // Case is ignored, and a folder outside the root keeps its full path.
    wstring16 prefix = relative_root;
    if (!prefix.empty() && prefix.back() != u'\\') prefix += u'\\';
    if (path.size() >= prefix.size() && lstrcmpiW(WinText(path.substr(0, prefix.size())), WinText(prefix)) == 0) {
      path = path.substr(prefix.size());
    } else if (lstrcmpiW(WinText(path), WinText(relative_root)) == 0) {
      path.clear();
    }
  }
  return path;
}

// --- language page ---------------------------------------------------------------

struct LanguagePage {
  int layout = 0;
  // Set in WM_INITDIALOG; the other handlers use it without looking it up again.
  HWND list = nullptr;
};

void RefreshLanguageTexts(HWND page, const LanguagePage& p) {
  int selected = static_cast<int>(SendMessageW(p.list, LB_GETCURSEL, 0, 0));
  // The list index serves as the language number, so the list must keep the order of LanguageNames
  // and its template must not sort. Without a selection LB_GETCURSEL gives -1, which becomes
  // language 0. The switch comes before the texts below so that the page appears in the language
  // just selected.
  SetCurrentLanguage(selected < 0 ? 0 : selected);
  if (!ProductFlag(Pf::kKeepTitleOnLanguageChange)) RefreshBackgroundTitle();
  SetItemMessage(page, IDC_HEADING, kMsgLanguageLabel);
  SetButtonMessage(page, IDC_NEXT, kMsgNextButton, IDB_BUTTON_OK);
  SetButtonMessage(page, IDC_CANCEL_BUTTON, kMsgCancelButton, IDB_BUTTON_CANCEL);
  // In the header band layout the page's caption stands in the band's second line, and the window
  // is erased and redrawn so that the old words do not show through. In the other layouts it is
  // the window title.
  if (p.layout == 2) {
    SetItemMessage(page, IDC_BAND_LINE2, kMsgLanguageCaption);
    InvalidateRect(page, nullptr, TRUE);
  } else {
    SetWindowTextW(page, WinText(Message(kMsgLanguageCaption)));
  }
  RepaintBackground();
}

Answer LanguageMessage(HWND page, LanguagePage& p, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      p.list = GetDlgItem(page, IDC_LANGUAGE_LIST);
      // List box tab stops are in dialog units, four to an average character width, so the tab
      // before each name indents it by about one character.
      int tab_stop = 4;
      SendMessageW(p.list, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&tab_stop));
      std::vector<wstring16> entries;
      for (const wstring16& name : LanguageNames()) {
        entries.push_back(u"\t" + name);
        SendMessageW(p.list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WinText(entries.back())));
      }
      // Zeroed, so that an empty name is looked up if both calls fail. The display name is unknown
      // to systems before Windows 7, hence the second call. It may carry a region: "Deutsch
      // (Deutschland)" is cut to "Deutsch" before the comparison.
      wchar_t native[128] = {};
      if (!GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SNATIVEDISPLAYNAME, native, 128)) {
        GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SNATIVELANGNAME, native, 128);
      }
      int first = PreselectedLanguage(entries, NativeLanguageName(reinterpret_cast<const wchar16*>(native)));
      SendMessageW(p.list, LB_SETCURSEL, first, 0);
      // LB_SETCURSEL sends no LBN_SELCHANGE, so the first selection has to be applied by hand.
      RefreshLanguageTexts(page, p);
      PreparePage(page);
      ApplyLayout(page, p.layout, Message(kMsgLanguageCaption), SetupCaption(), HeaderTitle());
      return TRUE;
    }
    case WM_COMMAND: {
      int id = LOWORD(wparam), code = HIWORD(wparam);
      if (id == IDC_LANGUAGE_LIST && code == LBN_SELCHANGE) {
        int selected = static_cast<int>(SendMessageW(p.list, LB_GETCURSEL, 0, 0));
        int count = static_cast<int>(SendMessageW(p.list, LB_GETCOUNT, 0, 0));
        if (selected >= 0 && selected < count) RefreshLanguageTexts(page, p);
        return TRUE;
      }
      if ((id == IDC_LANGUAGE_LIST && code == LBN_DBLCLK) || id == IDC_NEXT) {
        int selected = static_cast<int>(SendMessageW(p.list, LB_GETCURSEL, 0, 0));
        int count = static_cast<int>(SendMessageW(p.list, LB_GETCOUNT, 0, 0));
        // Clamped to the list: with three entries, -1 becomes 0 and 5 becomes 2.
        SetCurrentLanguage(selected < 0 ? 0 : (selected >= count ? count - 1 : selected));
        EndDialog(page, IDC_NEXT);
        return TRUE;
      }
      break;
    }
  }
  return std::nullopt;
}

// --- greeting and text pages ----------------------------------------------------------

struct TextPage {
  int layout = 0;
  bool licence = false;
  // Borrowed from the caller of ShowTextPage, who must keep it until the page has closed.
  const String* text = nullptr;  // null: the greeting
  // Created when the text is first painted, owned by the page and deleted in WM_DESTROY.
  HBRUSH white = nullptr;
};

void LoadPageText(HWND page, const String& bytes) {
  wstring16 text = NormaliseLineBreaks(PageTextToWide(bytes.view()));
  HWND edit = GetDlgItem(page, IDC_PAGE_TEXT);
  // Zero asks for the control's largest limit in place of its default.
  SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
  // If the wide call fails, the text is set once more through the narrow call, converted to code
  // page 1252.
  if (!SetWindowTextW(edit, WinText(text))) {
    String narrow;
    narrow.AssignWideToNarrow(text, 1252);
    SetWindowTextA(edit, narrow.c_str());
  }
}

Answer TextPageMessage(HWND page, TextPage& p, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      wstring16 caption;
      if (!p.text) {
        wstring16 greeting = Message(kMsgGreeting);
        if (p.layout == 2) greeting = u"\r\n\r\n" + greeting;
        SetDlgItemTextW(page, IDC_HEADING, WinText(greeting));
        SetButtonMessage(page, IDC_NEXT, kMsgNextButton, IDB_BUTTON_OK);
        SetButtonMessage(page, IDC_CANCEL_BUTTON, kMsgCancelButton, IDB_BUTTON_CANCEL);
        caption = Message(p.layout == 2 ? kMsgGreetingSubtitle : kMsgSetupCaption);
      } else {
        SetItemMessage(page, IDC_HEADING, p.licence ? kMsgLicenceLabel : kMsgReadmeLabel);
        SetButtonMessage(page, IDC_NEXT, p.licence ? kMsgLicenceAcceptButton : kMsgNextButton, IDB_BUTTON_OK);
        SetButtonMessage(page, IDC_CANCEL_BUTTON, p.licence ? kMsgLicenceDeclineButton : kMsgCancelButton,
                         IDB_BUTTON_CANCEL);
        LoadPageText(page, *p.text);
        caption = Message(p.licence ? kMsgLicenceCaption : kMsgReadmeCaption);
      }
      PreparePage(page);
      ApplyLayout(page, p.layout, caption, SetupCaption(), HeaderTitle());
      // The text is shown, not selected: focus on the forward button.
      SetFocus(GetDlgItem(page, IDC_NEXT));
      // FALSE keeps the focus just set; after TRUE the dialog manager would move it to its own
      // choice of control.
      return FALSE;
    }
    // A read-only or disabled edit control asks for its colours with this message, not with
    // WM_CTLCOLOREDIT. Only the page text is answered here; the other static controls go on to
    // CommonPageMessage.
    case WM_CTLCOLORSTATIC:
      if (GetDlgCtrlID(reinterpret_cast<HWND>(lparam)) == IDC_PAGE_TEXT) {
        // The message comes with each repaint, so one brush is kept and reused; a new one each
        // time would use up GDI handles. The background colour behind the letters has to match the
        // brush, or the lines would show as stripes.
        if (!p.white) p.white = CreateSolidBrush(RGB(255, 255, 255));
        HDC dc = reinterpret_cast<HDC>(wparam);
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkColor(dc, RGB(255, 255, 255));
        return reinterpret_cast<INT_PTR>(p.white);
      }
      break;
    case WM_DESTROY:
      if (p.white) {
        DeleteObject(p.white);
        p.white = nullptr;
      }
      // Left unanswered on purpose of order: the brush is gone, and CommonPageMessage still gets
      // to see the message.
      break;
  }
  return std::nullopt;
}

// --- folder pages ---------------------------------------------------------------------

struct FolderPage {
  int layout = 0;
  // Chooses between the two pages that share this handler: the Start menu folder, which is a name
  // below a root, and the installation folder, which is a full path.
  bool start_menu = false;
  InstallRun* run = nullptr;
};

uint64_t RequiredSpaceOn(char16_t letter) {
  std::vector<uint32_t> sizes;
  // Sizes are stored as signed 32-bit numbers but counted as unsigned: a stored -2147483648 counts
  // as 2147483648 bytes.
  for (int32_t size : Header().file_sizes) sizes.push_back(static_cast<uint32_t>(size));
  return RequiredSpace(State().settings.extra_disk_space, sizes, letter ? ClusterSize(letter) : 0);
}

void UpdateSpaceLines(HWND page) {
  wstring16 text = ItemText(page, IDC_FOLDER_EDIT);
  // "D:\Apps" gives D. A network path or a text of one character gives 0, and the required space
  // is then worked out with a cluster size of 0.
  char16_t letter = text.size() >= 2 && text[1] == u':' ? text[0] : 0;
  wstring16 required = Message(kMsgSpaceRequiredLabel) + u" " + ToWide(FormatSize(RequiredSpaceOn(letter)));
  SetDlgItemTextW(page, IDC_SPACE_REQUIRED, WinText(required));
  // Without a drive letter the line for the available space keeps its last text. A drive that
  // cannot be queried shows as having no free space.
  if (letter) {
    uint64_t free_bytes = 0, total = 0;
    if (!FreeSpace(letter, &free_bytes, &total)) free_bytes = 0;
    wstring16 available = Message(kMsgSpaceAvailableLabel) + u" " + ToWide(FormatSize(free_bytes));
    SetDlgItemTextW(page, IDC_SPACE_AVAILABLE, WinText(available));
  }
}

// The system folder of the Start menu the shortcuts go to: all users' or
// the user's own.
int StartMenuFolderId() { return State().settings.shortcut_mode == 1 ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS; }
wstring16 StartMenuRoot() { return SpecialFolder(StartMenuFolderId()); }

Answer FolderMessage(HWND page, FolderPage& p, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      WizardDecisions& w = p.run->wizard;
      HWND edit = GetDlgItem(page, IDC_FOLDER_EDIT);
      SendMessageW(edit, EM_SETLIMITTEXT, kFolderTextLimit, 0);
      wstring16 text = p.start_menu ? w.start_menu_w : w.install_dir_w;
      // EM_SETLIMITTEXT limits what is typed, not what a program sets, so a longer stored text is
      // cut here.
      if (text.size() > kFolderTextLimit) text.resize(kFolderTextLimit);
      SetWindowTextW(edit, WinText(text));
      if (p.start_menu) {
        SetItemMessage(page, IDC_HEADING, kMsgStartMenuLabel);
        SetButtonMessage(page, IDC_NEXT, kMsgInstallButton, IDB_BUTTON_OK);
      } else {
        SetItemMessage(page, IDC_HEADING, kMsgFolderPageLabel);
        // The button that starts the installation says so: this page shows Next only if the Start
        // menu page is to follow.
        SetButtonMessage(page, IDC_NEXT, ProductFlag(Pf::kShowStartMenuPage) ? kMsgNextButton : kMsgInstallButton,
                         IDB_BUTTON_OK);
      }
      SetButtonMessage(page, IDC_CANCEL_BUTTON, kMsgCancelButton, IDB_BUTTON_CANCEL);
      SetButtonMessage(page, IDC_BROWSE, kMsgBrowseButton, IDB_BUTTON_BROWSE);
      PreparePage(page);
      ApplyLayout(page, p.layout, Message(p.start_menu ? kMsgStartMenuCaption : kMsgFolderPageCaption),
                  SetupCaption(), HeaderTitle());
      // The initial text goes through the same check as a typed one, so a stored name that is not
      // valid starts with the forward button disabled.
      if (p.start_menu) EnableWindow(GetDlgItem(page, IDC_NEXT), IsStartMenuNameValid(text));
      else UpdateSpaceLines(page);
      return TRUE;
    }
    case WM_COMMAND: {
      int id = LOWORD(wparam), code = HIWORD(wparam);
      if (id == IDC_FOLDER_EDIT && code == EN_CHANGE) {
        if (p.start_menu) EnableWindow(GetDlgItem(page, IDC_NEXT), IsStartMenuNameValid(ItemText(page, id)));
        else UpdateSpaceLines(page);
        return TRUE;
      }
      if (id == IDC_BROWSE && code == BN_CLICKED) {
        wstring16 chosen;
        if (p.start_menu) {
          chosen = BrowseForFolder(page, Message(kMsgStartMenuLabel), ItemText(page, IDC_FOLDER_EDIT),
                                   StartMenuFolderId(), false, StartMenuRoot());
        } else {
          bool no_network = ProductFlag(Pf::kRefuseNetworkFolders);
          chosen = BrowseForFolder(page, Message(kMsgFolderPageLabel), ItemText(page, IDC_FOLDER_EDIT),
                                   no_network ? CSIDL_DESKTOP : CSIDL_DRIVES, !no_network, wstring16());
        }
        // Empty means that the browser was cancelled or, on the Start menu page, that the root
        // itself was chosen; the text typed so far then stays.
        if (!chosen.empty()) SetDlgItemTextW(page, IDC_FOLDER_EDIT, WinText(chosen));
        SetFocus(GetDlgItem(page, IDC_FOLDER_EDIT));
        return TRUE;
      }
      if (id == IDC_NEXT) {
        // A command with this id need not come from a click, so the state of the button is checked
        // again; an invalid Start menu name cannot get past this point.
        if (!IsWindowEnabled(GetDlgItem(page, IDC_NEXT))) return TRUE;
        // The decisions change only on the way forward. Until then edits live in the control
        // alone, so Cancel leaves the stored folder as it was.
        WizardDecisions& w = p.run->wizard;
        wstring16 text = ItemText(page, IDC_FOLDER_EDIT);
        if (p.start_menu) {
          // Both forms at once: the later steps read the narrow one.
          w.start_menu_w = text;
          w.start_menu = WideToNarrow(text);
        } else {
          w.install_dir_w = text;
        }
        EndDialog(page, IDC_NEXT);
        return TRUE;
      }
      break;
    }
  }
  return std::nullopt;
}

// --- summary page -----------------------------------------------------------------------

struct SummaryPage {
  int layout = 0;
  InstallRun* run = nullptr;
};

int SummaryBoxId(SummaryChoice choice) {
  switch (choice) {
    case SummaryChoice::kApplication: return IDC_SUMMARY_APPLICATION;
    case SummaryChoice::kFirstDocument: return IDC_SUMMARY_FIRST_DOCUMENT;
    case SummaryChoice::kSecondDocument: return IDC_SUMMARY_SECOND_DOCUMENT;
    case SummaryChoice::kViewLog: return IDC_SUMMARY_VIEW_LOG;
  }
  return 0;
}

// Writes all four choices each time, so none keeps an earlier value. With closed set they all
// become false. A hidden box counts as unchecked: if the application's box is preset to checked
// but there is no application command, it is never shown and launch_application stays false.
void StoreSummaryChoices(HWND page, InstallRun& run, bool closed) {
  auto checked = [&](int id) {
    HWND box = GetDlgItem(page, id);
    return !closed && box && IsWindowVisible(box) && SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
  };
  WizardDecisions& w = run.wizard;
  w.launch_application = checked(IDC_SUMMARY_APPLICATION);
  w.open_first_document = checked(IDC_SUMMARY_FIRST_DOCUMENT);
  w.open_second_document = checked(IDC_SUMMARY_SECOND_DOCUMENT);
  w.view_log = checked(IDC_SUMMARY_VIEW_LOG);
}

Answer SummaryMessage(HWND page, SummaryPage& p, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      const ScriptSettings& s = p.run->settings;
      SetItemMessage(page, IDC_HEADING, kMsgSuccessText);
      SetButtonMessage(page, IDC_NEXT, kMsgFinishButton, IDB_BUTTON_OK);
      struct Box {
        int id, message;
        bool checked;
      } boxes[] = {
          {IDC_SUMMARY_APPLICATION, kMsgSummaryApplication, p.run->flag2(Pf2::kSummaryApplicationChecked)},
          {IDC_SUMMARY_FIRST_DOCUMENT, kMsgSummaryFirstDocument, p.run->flag2(Pf2::kSummaryFirstDocumentChecked)},
          {IDC_SUMMARY_SECOND_DOCUMENT, kMsgSummarySecondDocument,
           p.run->flag2(Pf2::kSummarySecondDocumentChecked)},
          {IDC_SUMMARY_VIEW_LOG, kMsgSummaryViewLog, false},
      };
      // All four boxes are hidden first, whatever the template says; the loop below then places
      // and shows only those on offer.
      for (const Box& b : boxes) {
        SetItemMessage(page, b.id, b.message);
        ShowWindow(GetDlgItem(page, b.id), SW_HIDE);
        SendDlgItemMessageW(page, b.id, BM_SETCHECK, b.checked ? BST_CHECKED : BST_UNCHECKED, 0);
      }
      for (const SummaryBox& b :
           PlaceSummaryBoxes(p.layout, !s.application_command.empty(), !s.first_document.empty(),
                             !s.second_document.empty(), s.flag(Pf::kOfferViewLog))) {
        // Still in dialog units, 9 high; MapDialogRect turns them into pixels for the page's font.
        // In the header band the first box spans 78 to 87 and the next begins at 92, which leaves
        // 5 units between them.
        RECT r = {b.x, b.y, b.x + SummaryBoxWidth(b.x), b.y + 9};
        MapDialogRect(page, &r);
        HWND box = GetDlgItem(page, SummaryBoxId(b.choice));
        MoveWindow(box, r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
        ShowWindow(box, SW_SHOW);
      }
      PreparePage(page, /*keep_close=*/true);
      ApplyLayout(page, p.layout, Message(kMsgSuccessCaption), SetupCaption(), HeaderTitle());
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDC_NEXT) {
        // Must come before EndDialog, which hides the dialog: IsWindowVisible would then be false
        // for each box and every choice would be lost.
        StoreSummaryChoices(page, *p.run, false);
        EndDialog(page, 1);
        return TRUE;
      }
      // Esc arrives as IDCANCEL. Like closing the window, it ends the page normally but leaves
      // nothing to be opened, even if boxes are checked.
      if (LOWORD(wparam) == IDCANCEL) {
        StoreSummaryChoices(page, *p.run, true);
        EndDialog(page, 1);
        return TRUE;
      }
      break;
    case WM_CLOSE:
      StoreSummaryChoices(page, *p.run, true);
      EndDialog(page, 1);
      return TRUE;
  }
  return std::nullopt;
}

// --- password page -------------------------------------------------------------------------

struct PasswordPage {
  // A wide copy of the stored password; ShowPasswordPage wipes it after the dialog.
  wstring16 password;
};

// Texts of the password page are wiped before their memory is given back.
void Wipe(wstring16& text) {
  // SecureZeroMemory is used because a plain memset of memory about to be released may be
  // optimised away. It has to run before clear(), after which size() is 0 and nothing would be
  // overwritten.
  SecureZeroMemory(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

Answer PasswordMessage(HWND page, PasswordPage& p, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowTextW(page, WinText(Message(kMsgPasswordCaption)));
      SetItemMessage(page, IDC_HEADING, kMsgPasswordLabel);
      SetButton(page, IDC_NEXT, u"OK", IDB_BUTTON_OK);
      SetButtonMessage(page, IDC_CANCEL_BUTTON, kMsgCancelButton, IDB_BUTTON_CANCEL);
      // A stored password longer than the usual limit can still be typed.
      size_t limit = p.password.size() > kPasswordLimit ? p.password.size() : kPasswordLimit;
      SendDlgItemMessageW(page, IDC_PASSWORD_EDIT, EM_SETLIMITTEXT, limit, 0);
      PreparePage(page);
      SetFocus(GetDlgItem(page, IDC_PASSWORD_EDIT));
      return FALSE;
    }
    case WM_COMMAND: {
      int id = LOWORD(wparam);
      // Enter can arrive as IDOK, and Esc as IDCANCEL further down, besides the ids of the page's
      // own buttons.
      if (id == IDC_NEXT || id == IDOK) {
        wstring16 typed = ItemText(page, IDC_PASSWORD_EDIT);
        bool right = PasswordMatches(typed, p.password);
        // Wiped before the result is acted on, so the typed text is not kept while the error box
        // waits for the user.
        Wipe(typed);
        if (right) {
          EndDialog(page, 1);
          return TRUE;
        }
        // Each wrong try costs half a second, in which the thread handles no messages.
        Sleep(500);
        ShowMessage(Message(kMsgWrongPassword), Message(kMsgErrorCaption), MB_OK | MB_ICONERROR, page);
        HWND edit = GetDlgItem(page, IDC_PASSWORD_EDIT);
        SetFocus(edit);
        // Selects the whole entry, so that the next key typed replaces it.
        SendMessageW(edit, EM_SETSEL, 0, -1);
        return TRUE;
      }
      if (id == IDC_CANCEL_BUTTON || id == IDCANCEL) {
        EndDialog(page, 0);
        return TRUE;
      }
      // This is an answer, so other commands of this page do not reach CommonPageMessage.
      return FALSE;
    }
    // A window gets WM_DESTROY before its children are destroyed, so the edit control can still be
    // reached.
    case WM_DESTROY:
      // The edit control's copy goes with the window; clear it first.
      SetDlgItemTextW(page, IDC_PASSWORD_EDIT, L"");
      return FALSE;
  }
  return std::nullopt;
}

// --- MustUninstall ----------------------------------------------------------------------------

INT_PTR CALLBACK MustUninstallProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  // This dialog has no page state and does not fall back on CommonPageMessage, so changes of DPI,
  // Cancel and closing are all answered here.
  switch (message) {
    case WM_DPICHANGED:
      return AnswerDpiChange(dialog, wparam, lparam);
    case WM_INITDIALOG:
      SetWindowTextW(dialog, WinText(Message(kMsgErrorCaption)));
      SetItemMessage(dialog, IDC_HEADING, kMsgMustUninstallFirst);
      SetButtonMessage(dialog, IDC_NEXT, kMsgUninstallButton, IDB_BUTTON_OK);
      SetButtonMessage(dialog, IDC_CANCEL_BUTTON, kMsgCancelButton, IDB_BUTTON_CANCEL);
      PreparePage(dialog, /*keep_close=*/true);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDC_NEXT) EndDialog(dialog, IDC_NEXT);
      if (LOWORD(wparam) == IDC_CANCEL_BUTTON || LOWORD(wparam) == IDCANCEL) EndDialog(dialog, IDC_CANCEL_BUTTON);
      return TRUE;
    case WM_CLOSE:
      EndDialog(dialog, IDC_CANCEL_BUTTON);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

bool ShowLanguagePage() {
  LanguagePage page;
  page.layout = PageLayout(Page::kLanguage);
  // Any result other than IDC_NEXT counts as Cancel; the same holds for the other pages that
  // compare with it.
  return RunPage<LanguagePage, LanguageMessage>(u"LanguageDlg", PageOwner(), page) == IDC_NEXT;
}

bool ShowGreetingPage() {
  int layout = PageLayout(Page::kGreeting);
  // The plain layout has no greeting page: a message box takes its place and gives the answer
  // directly.
  if (layout == 0) return ShowGreetingBox(Message(kMsgGreeting), Message(kMsgSetupCaption), PageOwner());
  TextPage page;
  page.layout = layout;
  return RunPage<TextPage, TextPageMessage>(u"GreetingDlg", PageOwner(), page) == IDC_NEXT;
}

bool ShowTextPage(const String& text, bool licence) {
  TextPage page;
  page.layout = PageLayout(licence ? Page::kLicence : Page::kReadme);
  page.licence = licence;
  page.text = &text;
  return RunPage<TextPage, TextPageMessage>(licence ? u"LicenseDlg" : u"ReadmeDlg", PageOwner(), page) == IDC_NEXT;
}

bool ShowFolderPage(InstallRun& run) {
  FolderPage page;
  page.layout = PageLayout(Page::kFolder);
  page.run = &run;
  return RunPage<FolderPage, FolderMessage>(u"ChooseDirDlg", PageOwner(), page) == IDC_NEXT;
}

bool ShowStartMenuPage(InstallRun& run) {
  FolderPage page;
  page.layout = PageLayout(Page::kStartMenu);
  page.start_menu = true;
  page.run = &run;
  return RunPage<FolderPage, FolderMessage>(u"StartMenuDlg", LatePageOwner(), page) == IDC_NEXT;
}

void ShowSummaryPage(InstallRun& run) {
  SummaryPage page;
  page.layout = PageLayout(Page::kSummary);
  page.run = &run;
  // The result is not needed, since each way out of the page has already written the choices to
  // run.
  RunPage<SummaryPage, SummaryMessage>(u"SummaryDlg", LatePageOwner(), page);
}

bool ShowPasswordPage(const String& password) {
  PasswordPage page;
  // The stored password in the script's code page, exactly: no character
  // is mapped to a look-alike.
  String wide;
  wide.AssignNarrowToWide(password.view(), kCodePageAnsi);
  page.password = wide.wstr();
  // page.password holds its own copy by now, so the intermediate one is overwritten.
  SecureZeroMemory(const_cast<uint8_t*>(wide.bytes()), static_cast<size_t>(wide.length()));
  HINSTANCE instance = GetModuleHandleW(nullptr);
  DLGPROC proc = PageProc<PasswordPage, PasswordMessage>;
  INT_PTR result = DialogBoxParamW(instance, L"EnterPassword", PageOwner(), proc, reinterpret_cast<LPARAM>(&page));
  // -1 means that the dialog could not be created; the narrow call then tries the same template
  // with the same page.
  if (result == -1) result = DialogBoxParamA(instance, "EnterPassword", PageOwner(), proc, reinterpret_cast<LPARAM>(&page));
  Wipe(page.password);
  // Only a matching password ends the dialog with 1. Cancel gives 0 and a dialog that failed to
  // open gives -1, and both answer false.
  return result == 1;
}

bool ShowMustUninstallDialog() {
  return RunPageDialog(u"MustUninstall", 1, PageOwner(), MustUninstallProc, 0) == IDC_NEXT;
}

}  // namespace orv
