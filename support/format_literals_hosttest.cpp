// Every format the engine hands to its formatter is a literal made only of
// conversions the formatter covers (support/text_format.h): checked on the
// sources, since a conversion outside the set would only show up as a
// visibly wrong text in whatever rare message used it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/text_format.h"

namespace orv {
namespace {

struct Token {
  enum Kind { kName, kText, kPunct } kind;
  std::string text;  // a string literal: its contents, escapes as written
  int line;
};

// The C++ tokens that matter here: names, string literals (adjacent ones
// stay separate tokens), single punctuation characters; comments, character
// literals and preprocessor lines' ends are skipped.
std::vector<Token> Tokens(const std::string& s) {
  std::vector<Token> out;
  int line = 1;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '\n') ++line;
    if (s.compare(i, 2, "//") == 0) {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (s.compare(i, 2, "/*") == 0) {
      size_t end = s.find("*/", i + 2);
      for (; i < end + 2 && i < s.size(); ++i) line += s[i] == '\n';
    } else if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < s.size() && s[j] != c) j += s[j] == '\\' ? 2 : 1;
      if (c == '"') {
        // A prefix (u8, u, L) is the name token just before.
        if (!out.empty() && out.back().kind == Token::kName &&
            (out.back().text == "u8" || out.back().text == "u" || out.back().text == "L" || out.back().text == "R"))
          out.pop_back();
        out.push_back({Token::kText, s.substr(i + 1, j - i - 1), line});
      }
      i = j + 1;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      out.push_back({Token::kName, s.substr(i, j - i), line});
      i = j;
    } else {
      if (!std::isspace(static_cast<unsigned char>(c))) out.push_back({Token::kPunct, std::string(1, c), line});
      ++i;
    }
  }
  return out;
}

// The engine's printf-style functions and the place of their format.
const std::map<std::string, int> kFormatters = {
    {"AppendFormat", 0}, {"AssignFormat", 0}, {"FormatNarrow", 0},        {"FatalError", 0},
    {"LogFormat", 0},    {"FormatInto", 2},   {"AppendFailureFormat", 0},
};

TEST(FormatLiterals, EveryFormatOfTheEngineIsCovered) {
  namespace fs = std::filesystem;
  std::map<std::string, int> literal_calls;
  for (const char* folder : {"support", "archive", "engine", "integration", "uninstall", "report", "ui", "app"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(ORV_SOURCE_DIR) / folder)) {
      const std::string name = entry.path().filename().string();
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      if (name.find("test") != std::string::npos || name.find("_fuzz") != std::string::npos) continue;
      std::ifstream in(entry.path());
      std::stringstream buffer;
      buffer << in.rdbuf();
      const std::vector<Token> t = Tokens(buffer.str());
      for (size_t i = 0; i + 1 < t.size(); ++i) {
        auto f = kFormatters.find(t[i].text);
        if (t[i].kind != Token::kName || f == kFormatters.end() || t[i + 1].text != "(") continue;
        // The arguments, split at the commas outside brackets.
        std::vector<std::vector<const Token*>> args(1);
        int depth = 0;
        size_t j = i + 2;
        for (; j < t.size(); ++j) {
          const std::string& p = t[j].kind == Token::kPunct ? t[j].text : std::string();
          if (p == "(" || p == "[" || p == "{") ++depth;
          if (p == ")" || p == "]" || p == "}") {
            if (depth == 0) break;
            --depth;
          }
          if (p == "," && depth == 0) args.emplace_back();
          else args.back().push_back(&t[j]);
        }
        const std::string where = entry.path().string() + ":" + std::to_string(t[i].line);
        if (static_cast<int>(args.size()) <= f->second) continue;
        const auto& format = args[f->second];
        if (!format.empty() && format[0]->text == "const") continue;  // the declaration itself
        std::string text;
        bool literal = !format.empty();
        for (const Token* k : format) {
          literal = literal && k->kind == Token::kText;
          text += k->text;
        }
        EXPECT_TRUE(literal) << where << ": " << f->first << " is given a format that is not a literal";
        if (!literal) continue;
        EXPECT_TRUE(FormatCovers(text)) << where << ": \"" << text << "\" holds a conversion outside the set";
        ++literal_calls[f->first];
      }
    }
  }
  // Found where they are used (a renamed function would hide its calls).
  for (const auto& [name, place] : kFormatters) EXPECT_GT(literal_calls[name], 0) << name;
}

}  // namespace
}  // namespace orv
