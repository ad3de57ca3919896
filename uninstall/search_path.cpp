// Editing the search path's text (portable).
#include "uninstall/search_path.h"

#include "engine/uninstall_data.h"

namespace orv {

bool EditPathText(wstring16_view path, wstring16_view folder, bool add, wstring16& edited) {
  if (path.empty() || folder.empty()) return false;
  wstring16 lower_path = LowerCaseW(path);
  wstring16 lower_folder = LowerCaseW(folder);
  // The folder as a whole entry: at the start or after ";", and followed by
  // ";" or the end.
  size_t found = wstring16::npos;
  for (size_t at = lower_path.find(lower_folder); at != wstring16::npos; at = lower_path.find(lower_folder, at + 1)) {
    size_t end = at + lower_folder.size();
    bool starts = at == 0 || lower_path[at - 1] == u';';
    bool ends = end == lower_path.size() || lower_path[end] == u';';
    if (starts && ends) {
      found = at;
      break;
    }
  }
  if (add) {
    if (found != wstring16::npos) return false;
    edited = wstring16(path);
    if (edited.back() != u';') edited.push_back(u';');
    edited.append(folder);
    return true;
  }
  if (found == wstring16::npos) return false;
  edited = wstring16(path);
  size_t end = found + lower_folder.size();
  if (end < edited.size()) {
    edited.erase(found, end - found + 1);  // the entry and its ";"
  } else {
    edited.erase(found);
    if (!edited.empty() && edited.back() == u';') edited.pop_back();
  }
  return true;
}

}  // namespace orv
