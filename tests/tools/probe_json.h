// The JSON writer of uiprobe and of its hook library: one object per
// answer, written member by member; text as plain ASCII with every other
// character as a \u escape of its UTF-16 unit.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orv {

inline void AppendJsonString(std::string& out, const std::wstring& text) {
  out += '"';
  for (wchar_t c : text) {
    switch (c) {
      case L'"': out += "\\\""; break;
      case L'\\': out += "\\\\"; break;
      case L'\n': out += "\\n"; break;
      case L'\r': out += "\\r"; break;
      case L'\t': out += "\\t"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += char(c);
        } else {
          char escape[8];
          snprintf(escape, sizeof escape, "\\u%04x", unsigned(c) & 0xFFFF);
          out += escape;
        }
    }
  }
  out += '"';
}

// Builds one JSON object member by member.
class JsonObject {
 public:
  JsonObject& Add(const char* name, const std::wstring& value) {
    Key(name);
    AppendJsonString(text_, value);
    return *this;
  }
  JsonObject& Add(const char* name, const wchar_t* value) { return Add(name, std::wstring(value)); }
  JsonObject& Add(const char* name, long long value) {
    Key(name);
    text_ += std::to_string(value);
    return *this;
  }
  JsonObject& Add(const char* name, unsigned long long value) {
    Key(name);
    text_ += std::to_string(value);
    return *this;
  }
  JsonObject& Add(const char* name, int value) { return Add(name, (long long)value); }
  JsonObject& Add(const char* name, DWORD value) { return Add(name, (unsigned long long)value); }
  JsonObject& Add(const char* name, HWND value) { return Add(name, (unsigned long long)(uintptr_t)value); }
  JsonObject& AddBool(const char* name, bool value) {
    Key(name);
    text_ += value ? "true" : "false";
    return *this;
  }
  // value is already JSON (an array or object).
  JsonObject& AddRaw(const char* name, const std::string& json) {
    Key(name);
    text_ += json;
    return *this;
  }
  std::string Text() const { return text_ + "}"; }

 private:
  void Key(const char* name) {
    text_ += text_.size() > 1 ? ",\"" : "\"";
    text_ += name;
    text_ += "\":";
  }
  std::string text_ = "{";
};

inline std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i];
  }
  return out + "]";
}

}  // namespace orv
