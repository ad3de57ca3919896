/*
 * Parses JSON text into a tree of Json values by recursive descent, and quotes strings for writing
 * JSON. ParseJson resets the result and hands the text to a Parser, whose Value calls itself for
 * members and items while one shared position moves forward through the text. A false from any
 * level ends the whole parse. Lookups on the finished tree do not fail: a missing name gives a
 * shared null value.
 */
#include "packer/trial_json.h"

#include <cstdio>
#include <cstdlib>

namespace orv::trial {

namespace {

// Returned by reference for missing names, so lookups can be chained without checking each step.
const Json kNullJson;

// Six payload bits go into each trailing byte, the rest into the lead byte: 0x20AC becomes E2 82
// AC. The caller must keep surrogates out, as nothing here checks for them.
void AppendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xF0 | (code >> 18));
    out += char(0x80 | ((code >> 12) & 0x3F));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Text left after the first value, other than blanks, makes the parse fail.
  bool Whole(Json& out) {
    if (!Value(out, 0)) return false;
    Blanks();
    return pos_ == s_.size();
  }

 private:
  // Deeper nesting than any answer of the helper is refused, not recursed into.
  static constexpr int kMaxDepth = 64;

  void Blanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) ++pos_;
  }
  // Blanks before the character are consumed even when the answer is false.
  bool Eat(char c) {
    Blanks();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Matches a prefix without looking at what follows: "truex" passes here, but the left-over x
  // then fails in the caller.
  bool Word(std::string_view w) {
    if (s_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }
  // The position moves even on failure, so a caller that wants to go on must restore it.
  bool Hex4(unsigned& unit) {
    if (pos_ + 4 > s_.size()) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      unit <<= 4;
      if (c >= '0' && c <= '9') unit |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') unit |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') unit |= unsigned(c - 'A' + 10);
      else return false;
    }
    return true;
  }
  bool String(std::string& out) {
    if (!Eat('"')) return false;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return true;
      // Raw control characters are refused; bytes from 0x80 up are copied without a UTF-8 check.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned unit;
          if (!Hex4(unit)) return false;
          if (unit >= 0xD800 && unit < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
            size_t back = pos_;
            pos_ += 2;
            unsigned low;
            if (Hex4(low) && low >= 0xDC00 && low < 0xE000) {
              // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
              AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
              break;
            }
            pos_ = back;
          }
          // A lone surrogate cannot be UTF-8; it is shown as the replacement character.
          AppendUtf8(out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  // Expects a fresh Json in out, since null leaves it untouched and false sets just the kind. The
  // outermost value has depth 0.
  bool Value(Json& out, int depth) {
    if (depth > kMaxDepth) return false;
    Blanks();
    if (pos_ >= s_.size()) return false;
    char c = s_[pos_];
    if (c == '"') {
      out.kind = Json::kString;
      return String(out.text);
    }
    if (c == '{') {
      ++pos_;
      out.kind = Json::kObject;
      if (Eat('}')) return true;
      // A comma must be followed by another member, so {"a":1,} fails.
      do {
        std::pair<std::string, Json> member;
        Blanks();
        if (!String(member.first) || !Eat(':') || !Value(member.second, depth + 1)) return false;
        out.members.push_back(std::move(member));
      } while (Eat(','));
      return Eat('}');
    }
    if (c == '[') {
      ++pos_;
      out.kind = Json::kArray;
      if (Eat(']')) return true;
      do {
        out.items.emplace_back();
        if (!Value(out.items.back(), depth + 1)) return false;
      } while (Eat(','));
      return Eat(']');
    }
    if (Word("true")) {
      out.kind = Json::kBool;
      out.boolean = true;
      return true;
    }
    if (Word("false")) {
      out.kind = Json::kBool;
      return true;
    }
    if (Word("null")) return true;
    // Collects every character a number may contain, then lets strtod judge. It must consume all
    // of them, so "1-2" is refused. The copy supplies the terminating zero that a string_view
    // lacks.
    size_t start = pos_;
    while (pos_ < s_.size() && std::string_view("+-0123456789.eE").find(s_[pos_]) != std::string_view::npos) ++pos_;
    if (start == pos_) return false;
    std::string number(s_.substr(start, pos_ - start));
    char* end = nullptr;
    out.number = std::strtod(number.c_str(), &end);
    out.kind = Json::kNumber;
    return end == number.c_str() + number.size();
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

// Duplicate names are all kept by the parser; the first one wins here.
const Json& Json::operator[](std::string_view name) const {
  for (const auto& [key, value] : members)
    if (key == name) return value;
  return kNullJson;
}

// A fraction is cut toward zero, 2.9 to 2. A number written as a string gives the fallback.
long long Json::Number(std::string_view name, long long fallback) const {
  const Json& v = (*this)[name];
  return v.kind == kNumber ? static_cast<long long>(v.number) : fallback;
}

// After a failure, out may hold the part read so far.
bool ParseJson(std::string_view text, Json& out) {
  out = Json();
  return Parser(text).Whole(out);
}

std::string JsonQuote(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace orv::trial
