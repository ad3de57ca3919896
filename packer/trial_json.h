// The little JSON that orvanta-pack test speaks: the window helper's answers
// (one object per line) are parsed, the report is written.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::trial {

struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool boolean = false;
  double number = 0;
  std::string text;  // UTF-8
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  // The member `name` of an object; null when there is none.
  const Json& operator[](std::string_view name) const;
  std::string Text(std::string_view name) const { return (*this)[name].text; }
  long long Number(std::string_view name, long long fallback = 0) const;
  bool Bool(std::string_view name) const { return (*this)[name].kind == kBool && (*this)[name].boolean; }
};

// Parses one JSON text; \u escapes (surrogate pairs too) become UTF-8.
// False on anything that is not exactly one value.
bool ParseJson(std::string_view text, Json& out);

// A UTF-8 text as a JSON string, quotes included; control characters escaped.
std::string JsonQuote(std::string_view utf8);

}  // namespace orv::trial
