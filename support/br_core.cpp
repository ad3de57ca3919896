// The String buffer, its search/split families, the checksum, the fatal-error
// path and the low-memory machinery. Code-page conversions live in
// br_core_win.cpp (system converters) and br_core_host.cpp (own converter).
#include "support/br_core.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "support/text_format.h"
#include "support/threads.h"

namespace orv {

namespace {

// Block sizes are ints, so a text at this limit plus its two zeros comes to exactly INT_MAX. The
// growth code clamps to INT_MAX and still keeps room for the zeros.
constexpr int kMaxLength = INT_MAX - 2;  // room for the two terminating zeros

// Ends the process over a broken length rule. It does not return, so the checks below need no
// error path of their own.
[[noreturn]] void CoreFailure(int line) { InternalFatalError("br_core", line); }

// Length in units, not bytes, with null counting as empty. The wide branch allows half the maximum
// because String keeps its lengths in bytes, two for each unit.
template <typename Ch>
int TextLength(const Ch* text) {
  if (!text) return 0;
  if constexpr (sizeof(Ch) == 1) {
    size_t n = std::strlen(reinterpret_cast<const char*>(text));
    if (n > static_cast<size_t>(kMaxLength)) CoreFailure(__LINE__);
    return static_cast<int>(n);
  } else {
    size_t n = 0;
    while (text[n]) ++n;
    if (n > static_cast<size_t>(kMaxLength / 2)) CoreFailure(__LINE__);
    return static_cast<int>(n);
  }
}

// Folds A to Z only. Accented letters and bytes from 0x80 up stay as they are, so caseless
// matching does not depend on a code page.
template <typename Ch>
inline Ch Fold(Ch c) {
  return (c >= Ch('A') && c <= Ch('Z')) ? Ch(c + 32) : c;
}

// ASCII folding by table for bytes (the caseless searches run it per byte).
struct FoldTable {
  uint8_t map[256];
  constexpr FoldTable() : map() {
    for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  }
};
// Built at compile time, so it is ready even for code that runs during static initialisation.
constexpr FoldTable kFoldTable;

// Gives the same results as Fold. The cast to unsigned char matters: a byte such as 0xE4 may be a
// negative char and would index before the table.
template <typename Ch>
inline Ch FoldFast(Ch c) {
  if constexpr (sizeof(Ch) == 1) {
    return static_cast<Ch>(kFoldTable.map[static_cast<unsigned char>(c)]);
  } else {
    return Fold(c);
  }
}

// Decides where whole-word matches may begin and end. Units from 128 up count as word characters
// only when the caller asks; for wide text that means everything outside ASCII.
template <typename Ch>
inline bool IsWordChar(Ch c, bool high_bytes) {
  auto u = static_cast<std::make_unsigned_t<Ch>>(c);
  if (u >= 128) return high_bytes;
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
}

template <typename Ch>
inline bool IsBlank(Ch c) {
  return c == Ch(' ') || c == Ch('\r') || c == Ch('\n') || c == Ch('\t');
}

// ---------------------------------------------------------------------------
// Low memory and reallocation.

ReallocHook g_realloc_hook = nullptr;

// The one place where String storage is allocated or resized. String::Release hands the block to
// std::free, so a hook must return blocks that free accepts.
void* RawRealloc(void* block, size_t size) {
  return g_realloc_hook ? g_realloc_hook(block, size) : std::realloc(block, size);
}

// Callback and context together identify a registration; removal compares both.
struct LowMemoryEntry {
  LowMemoryCallback callback;
  void* context;
};
constexpr int kMaxLowMemoryCallbacks = 64;
// Counted over the life of the process, not per allocation. Once it is reached,
// RunLowMemoryCallbacks answers false, so callbacks that keep claiming success cannot hold the
// program in an endless retry.
constexpr long kLowMemoryRoundLimit = 50000;
// Upper bound on tries for a single reallocation, including the first one.
constexpr int kReallocAttempts = 100;

// Held while the callbacks run (a callback may remove itself); it needs no
// memory of its own (on Windows, the system's slim lock).
constinit RecursiveMutex g_low_memory_mutex;
// Fixed storage: registering and running callbacks must not allocate, since
// they are used exactly when the heap is exhausted.
LowMemoryEntry g_low_memory[kMaxLowMemoryCallbacks];
// The first g_low_memory_count entries of the array are live, in order of registration. Changed
// only under g_low_memory_mutex.
int g_low_memory_count = 0;
long g_low_memory_rounds = 0;

const char* g_oom_advice = "Make sure the hard drive is not full.";

// Dumps 80 words upwards from this frame, after two marker words that show
// where the dump starts. Reading past the local array into the callers'
// frames is the point, so the address checker is told to look away.
__attribute__((noinline, no_sanitize("address", "undefined"))) void AppendStackWords(char* out, size_t cap) {
  // Volatile, so the two marker values are really stored in the frame and can be found in the
  // dump.
  volatile uint32_t markers[2];
  markers[0] = 0x11223344;
  markers[1] = 0x55667788;
  uintptr_t base = reinterpret_cast<uintptr_t>(&markers[0]);
  size_t used = std::strlen(out);
  // One word takes nine characters, a lead and eight digits, plus the closing zero. Asking for 12
  // free bytes stops the dump before a word would be cut.
  for (int i = 0; i < 80 && used + 12 < cap; ++i) {
    uint32_t word = *reinterpret_cast<const volatile uint32_t*>(base + 4u * static_cast<unsigned>(i));
    // A new row starts at every eighth word, so a full dump has ten rows.
    const char* lead = (i % 8 == 0) ? "\r" : " ";
    int w = FormatInto(out + used, cap - used, "%s%08X", lead, static_cast<unsigned>(word));
    if (w < 0) break;
    used += static_cast<size_t>(w);
  }
}

// Set on a worker thread that hands out-of-memory to the main thread.
thread_local bool t_out_of_memory_raises = false;

// Last stop when memory cannot be had. A thread inside ScopedOutOfMemoryRaises gets
// std::bad_alloc; any other thread ends through the fatal path with a report. Neither way returns
// to the caller.
[[noreturn]] void OutOfMemory(size_t requested) {
  if (t_out_of_memory_raises) throw std::bad_alloc();
  // The report is built on the stack, because the heap has just failed.
  char text[4096];
  FormatInto(text, sizeof text, "%s.\r\nAdvice: %s\r\nRequested size = %u (0x%08X)\r\n\r\nStack contents:",
                "Out Of Memory", g_oom_advice, static_cast<unsigned>(requested), static_cast<unsigned>(requested));
  AppendStackWords(text, sizeof text);
  FatalErrorText(text);
}

// The library's new-handler: answers true when a callback freed memory;
// otherwise ends the process through the fatal path.
bool LibraryNewHandler(size_t requested) {
  if (RunLowMemoryCallbacks()) return true;
  // Does not return, which is why no false answer follows.
  OutOfMemory(requested);
}

// operator new calls its handler and then tries again, so returning from here means "retry". The
// standard handler is not told the size, hence the 0 in the report.
void StdNewHandler() { LibraryNewHandler(0); }

// ---------------------------------------------------------------------------
// Fatal path state.

struct CleanupEntry {
  CleanupHandler handler;
  void* context;
};
constexpr int kMaxCleanupHandlers = 100;
// Used as a stack: handlers are added at the end and FatalErrorText takes them from the end.
CleanupEntry g_cleanup[kMaxCleanupHandlers];
int g_cleanup_count = 0;
// Set by the first fatal error. A later one, for instance from inside a cleanup handler, skips the
// handlers and the message and goes straight to the exit.
std::atomic<bool> g_fatal_seen{false};
FatalMessageHandler g_fatal_message_handler = nullptr;
FatalExitHook g_fatal_exit_hook = nullptr;

// ---------------------------------------------------------------------------
// Search.

// One search over a text of n units: literal (with '?' as any one unit when
// asked), a character set, or a wildcard pattern; optional whole-word and
// caseless rules. MatchAt answers the length of the match at p or -1.
template <typename Ch>
class Searcher {
 public:
  // Stores the pointers, not copies: text and pattern must outlive the searcher. Lengths are in
  // units.
  Searcher(const Ch* s, int n, const Ch* pat, int m, uint32_t options)
      : s_(s), n_(n), pat_(pat), m_(m), options_(options),
        caseless_(options & kFindCaseless), question_(options & kFindQuestionAny),
        set_(options & kFindCharSet), wild_(options & kFindWildcard), whole_(options & kFindWholeWord),
        high_(options & kFindHighBytesAreWord) {
    // One flag per pattern position plus one more: flag m_ stands for "whole pattern matched".
    // Other kinds of search leave both vectors empty.
    if (wild_) {
      cur_.resize(static_cast<size_t>(m_) + 1);
      next_.resize(static_cast<size_t>(m_) + 1);
    }
  }

  // Tests one position only. p may equal n_, since a wildcard pattern such as "*" can match the
  // empty rest; the set branch needs a unit to look at and refuses that position.
  int MatchAt(int p) {
    if (p < 0 || p > n_) return -1;
    // The left border of the whole-word rule: the unit before the match must not be a word
    // character. The start of the text passes.
    if (whole_ && p > 0 && IsWordChar(s_[p - 1], high_)) return -1;
    int len;
    if (set_) {
      if (p >= n_ || !InSet(s_[p])) return -1;
      len = 1;
    } else if (wild_) {
      // WildAt checks the right border itself, because it may try several ends; the check at the
      // bottom handles a single fixed length.
      return WildAt(p);
    } else {
      // Written as a subtraction so that p + m_ cannot overflow.
      if (m_ > n_ - p) return -1;
      const Ch* t = s_ + p;
      for (int k = 0; k < m_; ++k) {
        Ch c = pat_[k];
        if (question_ && c == Ch('?')) continue;
        if (t[k] != c && !(caseless_ && Fold(t[k]) == Fold(c))) return -1;
      }
      len = m_;
    }
    if (whole_ && !EndOk(p + len)) return -1;
    return len;
  }

  // First match at or after start (forward) or at or before start
  // (backwards). Answers the position and sets *len.
  int Search(int start, int* len) {
    // An empty pattern matches nowhere. ReplaceImpl stops on the same condition.
    if (m_ <= 0 || n_ < 0) return -1;
    bool backwards = options_ & kFindBackwards;
    if (options_ & kFindSkipQuoted) return SearchSkippingQuotes(start, backwards, len);
    if (!backwards) {
      if (start < 0) start = 0;
      if (start > n_) return -1;
      // The plain literal case has a faster loop of its own. Sets, wildcards and '?' need MatchAt
      // at each position.
      if (!set_ && !wild_ && !question_) return SearchLiteral(start, len);
      for (int p = start; p < n_; ++p) {
        int l = MatchAt(p);
        if (l >= 0) { *len = l; return p; }
      }
      return -1;
    }
    if (start < 0) return -1;
    int p = start >= n_ ? n_ - 1 : start;
    // A literal cannot start where fewer than m_ units remain, so those positions are skipped.
    // With n_ = 10, m_ = 3 and start 9, the walk begins at 7. If the pattern is longer than the
    // text, p turns negative and the loop does not run.
    if (!set_ && !wild_ && m_ > n_ - p) p = n_ - m_;
    for (; p >= 0; --p) {
      int l = MatchAt(p);
      if (l >= 0) { *len = l; return p; }
    }
    return -1;
  }

 private:
  // The pattern is read as a list of units here, not as a sequence. The scan is linear in its
  // length.
  bool InSet(Ch c) const {
    for (int k = 0; k < m_; ++k)
      if (pat_[k] == c || (caseless_ && Fold(pat_[k]) == Fold(c))) return true;
    return false;
  }
  bool EndOk(int e) const { return !whole_ || e >= n_ || !IsWordChar(s_[e], high_); }

  // Literal forward search. The exact case leans on the library's
  // string search; the caseless one filters on the folded first unit.
  int SearchLiteral(int start, int* len) {
    if (!caseless_) {
      std::basic_string_view<Ch> hay(s_, static_cast<size_t>(n_)), needle(pat_, static_cast<size_t>(m_));
      // After a hit that fails the whole-word rule the search resumes one unit further on, not
      // past the hit, so an overlapping occurrence is still found.
      for (size_t p = static_cast<size_t>(start); (p = hay.find(needle, p)) != hay.npos; ++p) {
        // The text is already known to match; MatchAt is called again only for the word borders.
        if (!whole_ || MatchAt(static_cast<int>(p)) >= 0) {
          *len = m_;
          return static_cast<int>(p);
        }
      }
      return -1;
    }
    Ch first = Fold(pat_[0]);
    // If the pattern is longer than the text, last is negative and the loop ends at once.
    // Otherwise p + k stays inside the text for each k below m_.
    for (int p = start, last = n_ - m_; p <= last; ++p) {
      if (FoldFast(s_[p]) != first) continue;
      int k = 1;
      while (k < m_ && FoldFast(s_[p + k]) == FoldFast(pat_[k])) ++k;
      if (k < m_) continue;
      if (whole_ && MatchAt(p) < 0) continue;
      *len = m_;
      return p;
    }
    return -1;
  }

  // Quoted sections are stepped over as a whole. The quote state is known
  // only from the front, so a backwards search also walks forward from 0
  // and keeps the last match at or before start.
  int SearchSkippingQuotes(int start, bool backwards, int* len) {
    // A forward search takes its own start as lying outside quotes; only the backwards search
    // reads the quote state from the front of the text.
    int from = backwards ? 0 : (start < 0 ? 0 : start);
    int limit = backwards ? (start >= n_ ? n_ : start) : n_;
    if (backwards && start < 0) return -1;
    int found = -1, found_len = 0;
    for (int p = from; p < n_ && p <= limit; ++p) {
      if (s_[p] == Ch('"')) {
        // Without a closing quote q reaches n_, so the rest of the text counts as quoted and the
        // loop ends.
        int q = p + 1;
        while (q < n_ && s_[q] != Ch('"')) ++q;
        p = q;  // the loop steps past the closing quote
        continue;
      }
      int l = MatchAt(p);
      if (l >= 0) {
        found = p;
        found_len = l;
        // Forward, the first match is the answer. Backwards, the walk goes on, and each later
        // match up to limit replaces the one before.
        if (!backwards) break;
      }
    }
    if (found >= 0) *len = found_len;
    return found;
  }

  // Shortest wildcard match starting at p whose end passes the whole-word
  // rule: the set of reachable pattern positions, advanced one text unit at
  // a time (no backtracking, so no exponential cases).
  int WildAt(int p) {
    // cur_[j] set means that the first j pattern units can account for the text from p up to e.
    // Example: "a*c" on "abbc". After "a" positions 1 and 2 are set, both "b" keep them, and "c"
    // sets position 3, the end of the pattern, so the answer is 4.
    std::fill(cur_.begin(), cur_.end(), 0);
    cur_[0] = 1;
    Close(cur_);
    for (int e = p;; ++e) {
      // Tested before the next unit is read, which makes the match the shortest one. If the
      // whole-word rule rejects this end, longer matches are tried.
      if (cur_[m_] && EndOk(e)) return e - p;
      if (e >= n_) return -1;
      Ch c = s_[e];
      std::fill(next_.begin(), next_.end(), 0);
      bool any = false;
      for (int j = 0; j < m_; ++j) {
        if (!cur_[j]) continue;
        Ch pc = pat_[j];
        if (pc == Ch('*')) {
          next_[j] = 1;  // the star takes c and stays
          any = true;
        } else if (pc == Ch('?') || pc == c || (caseless_ && Fold(pc) == Fold(c))) {
          next_[j + 1] = 1;
          any = true;
        }
      }
      // No pattern position survived this unit, so a longer text cannot help either.
      if (!any) return -1;
      Close(next_);
      cur_.swap(next_);
    }
  }
  // A star may also match nothing.
  void Close(std::vector<uint8_t>& v) const {
    // Going upwards lets one pass carry a mark through several stars in a row: with "**" position
    // 0 sets 1, and 1 sets 2.
    for (int j = 0; j < m_; ++j)
      if (v[j] && pat_[j] == Ch('*')) v[j + 1] = 1;
  }

  const Ch* s_;
  int n_;
  const Ch* pat_;
  int m_;
  uint32_t options_;
  bool caseless_, question_, set_, wild_, whole_, high_;
  std::vector<uint8_t> cur_, next_;
};

// Answers the start of the match, or the position just behind it with kFindAfterMatch. A miss is
// -1 in both cases, unlike FindChar.
template <typename Ch>
int FindText(const Ch* s, int n, const Ch* pat, int m, uint32_t options, int start) {
  Searcher<Ch> searcher(s, n, pat, m, options);
  int len = 0;
  int pos = searcher.Search(start, &len);
  if (pos < 0) return -1;
  return (options & kFindAfterMatch) ? pos + len : pos;
}

template <typename Ch>
int FindChar(const Ch* s, int n, Ch c, uint32_t options, int start) {
  int pos = -1;
  // With no option other than kFindAfterMatch a direct scan is enough. Any other option goes
  // through Searcher.
  if ((options & ~kFindAfterMatch) == 0) {
    if (start < 0) start = 0;
    if (start < n) {
      if constexpr (sizeof(Ch) == 1) {
        const void* hit = std::memchr(s + start, static_cast<unsigned char>(c), static_cast<size_t>(n - start));
        if (hit) pos = static_cast<int>(static_cast<const Ch*>(hit) - s);
      } else {
        for (int p = start; p < n; ++p)
          if (s[p] == c) { pos = p; break; }
      }
    }
  } else {
    // The pattern options are removed so that searching for '*' or '?' finds that very character.
    Searcher<Ch> searcher(s, n, &c, 1, options & ~(kFindCharSet | kFindWildcard | kFindQuestionAny));
    int len = 0;
    pos = searcher.Search(start, &len);
  }
  // With kFindAfterMatch a miss answers n, the end of the text, not -1. A caller can then take the
  // range up to the result as the field, whether or not the character was there.
  if (options & kFindAfterMatch) return pos < 0 ? n : pos + 1;
  return pos;
}

// The pattern must cover the whole text, unlike Searcher, which looks for a match inside it.
template <typename Ch>
bool MatchWildcardImpl(const Ch* s, int n, const Ch* p, int m, bool caseless) {
  // Greedy with one backtrack point per star: linear for typical masks.
  int i = 0, j = 0, star = -1, mark = 0;
  while (i < n) {
    if (j < m && p[j] == Ch('*')) {  // before the literal test: a star in the text is no star
      star = j++;
      mark = i;
    } else if (j < m && (p[j] == Ch('?') || p[j] == s[i] || (caseless && Fold(p[j]) == Fold(s[i])))) {
      ++i;
      ++j;
    } else if (star >= 0) {
      // Mismatch: go back to the last star and let it take one more unit. For "*b" on "abcb" the
      // star first takes "a", then "abc", after which the final "b" matches. Earlier stars need no
      // second look.
      j = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (j < m && p[j] == Ch('*')) ++j;
  // Stars left over match nothing; any other leftover pattern unit means failure.
  return j == m;
}

// ---------------------------------------------------------------------------
// Split.

template <typename Ch>
void TrimRange(const Ch* s, int* b, int* e) {
  while (*b < *e && IsBlank(s[*b])) ++*b;
  while (*e > *b && IsBlank(s[*e - 1])) --*e;
}

// Walks the text once and hands each field to emit when its terminator is met. Fields are added
// behind what out already holds, and the answer counts only the new ones.
template <typename Ch>
int SplitImpl(const Ch* s, int n, const Ch* seps, int nseps, uint32_t opt, StringArray& out) {
  // An empty text gives no field at all, even with kSplitKeepEmpty.
  if (n <= 0) return 0;
  // Byte text looks separators up in a table; wide text compares against the list, as a table for
  // 16-bit units would be large.
  bool sep_table[256] = {};
  if constexpr (sizeof(Ch) == 1)
    for (int k = 0; k < nseps; ++k) sep_table[static_cast<unsigned char>(seps[k])] = true;
  auto is_sep = [&](Ch c) {
    if constexpr (sizeof(Ch) == 1) {
      return sep_table[static_cast<unsigned char>(c)];
    } else {
      for (int k = 0; k < nseps; ++k)
        if (seps[k] == c) return true;
      return false;
    }
  };
  int added = 0;
  std::basic_string<Ch> field;
  // The field is [fb, fe); [fe, te) is the terminator kept for
  // kSplitKeepSeparator (empty otherwise).
  auto emit = [&](int fb, int fe, int te) {
    // Remembered before trimming moves fe, so that a kept separator is still copied from its real
    // place.
    int sep_begin = fe;
    if (opt & kSplitTrim) TrimRange(s, &fb, &fe);
    field.assign(s + fb, s + fe);
    // Runs after the trim, so blanks around the quotes do not hide them. The size check keeps a
    // single quote from counting as both ends.
    if ((opt & kSplitUnquote) && field.size() >= 2 && field.front() == Ch('"') && field.back() == Ch('"')) {
      field = field.substr(1, field.size() - 2);
      if (opt & kSplitCollapseQuotes) {
        size_t w = 0;
        for (size_t r = 0; r < field.size(); ++r) {
          // Works in place, since w never overtakes r. A doubled quote is written once and its
          // second half skipped: a""b becomes a"b.
          field[w++] = field[r];
          if (field[r] == Ch('"') && r + 1 < field.size() && field[r + 1] == Ch('"')) ++r;
        }
        field.resize(w);
      }
      // A second trim, for blanks that were inside the quotes.
      if (opt & kSplitTrim) {
        int b = 0, e = static_cast<int>(field.size());
        TrimRange(field.data(), &b, &e);
        field = field.substr(static_cast<size_t>(b), static_cast<size_t>(e - b));
      }
    }
    field.append(s + sep_begin, s + te);
    // Judged on the finished field: blanks alone or "" may have become empty by now, while a kept
    // separator makes the field non-empty.
    if (field.empty() && !(opt & kSplitKeepEmpty)) return;
    String& f = out.Add();
    f.Assign(field.data(), static_cast<int>(field.size() * sizeof(Ch)));
    ++added;
  };
  int start = 0;
  bool in_quotes = false;
  int i = 0;
  while (i < n) {
    Ch c = s[i];
    if ((opt & kSplitBackslashEscapes) && c == Ch('\\')) {
      // Steps over the backslash and the unit behind it; both stay in the field. A backslash at
      // the very end puts i past n, which ends the loop, and the rest is emitted below.
      i += 2;
      continue;
    }
    int term = 0;
    bool line_end = false;
    if ((opt & kSplitAtZero) && c == Ch(0)) {
      term = 1;
      line_end = true;
    } else if ((opt & kSplitAtLineBreak) && (c == Ch('\r') || c == Ch('\n'))) {
      term = 1;
      // A pair of different line-break characters, CR LF or LF CR, is one break. Two equal ones
      // are two breaks with an empty field between them.
      if (i + 1 < n && (s[i + 1] == Ch('\r') || s[i + 1] == Ch('\n')) && s[i + 1] != c) term = 2;
      line_end = true;
    } else if ((opt & kSplitQuotesProtect) && c == Ch('"')) {
      // Quotes shield separators only. Zeros and line breaks are tested earlier in this chain, so
      // they end a field inside quotes too.
      in_quotes = !in_quotes;
      ++i;
      continue;
    } else if (!in_quotes && is_sep(c)) {
      // A doubled separator is ordinary text here, and both halves remain in the field.
      if ((opt & kSplitDoubledSeparatorStays) && i + 1 < n && s[i + 1] == c) {
        i += 2;
        continue;
      }
      term = 1;
    } else {
      ++i;
      continue;
    }
    emit(start, i, (opt & kSplitKeepSeparator) ? i + term : i);
    // An unclosed quote must not shield the separators of the next line.
    if (line_end) in_quotes = false;
    i += term;
    start = i;
  }
  // Text after the last terminator forms the final field. For "a," nothing is left, so a second,
  // empty field appears only with kSplitKeepEmpty.
  if (start < n) {
    emit(start, n, n);
  } else if (opt & kSplitKeepEmpty) {
    emit(n, n, n);  // a terminator at the very end: final empty field
  }
  return added;
}

// Only counts how many leading units belong to the set; the caller does the removal. An empty set
// gives 0.
template <typename Ch>
int TrimLeftImpl(const Ch* s, int n, const Ch* set, int nset) {
  int k = 0;
  while (k < n) {
    bool hit = false;
    for (int j = 0; j < nset; ++j)
      if (set[j] == s[k]) { hit = true; break; }
    if (!hit) break;
    ++k;
  }
  return k;
}

template <typename Ch>
int TrimRightImpl(const Ch* s, int n, const Ch* set, int nset) {
  int k = 0;
  while (k < n) {
    Ch c = s[n - 1 - k];
    bool hit = false;
    for (int j = 0; j < nset; ++j)
      if (set[j] == c) { hit = true; break; }
    if (!hit) break;
    ++k;
  }
  return k;
}

template <typename Ch>
bool EqualFolded(const Ch* a, const Ch* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i] && Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// Answers -1, 0 or 1 after cutting both texts to max_length units: "abc" and "abd" are equal at a
// length of 2.
template <typename Ch>
int CompareImpl(const Ch* a, int na, const Ch* b, int nb, bool ignore_case, int max_length) {
  // Decided before max_length applies: a non-empty a is greater than an empty b even when the
  // limit is 0.
  if (nb <= 0) return na > 0 ? 1 : 0;
  if (max_length < 0) max_length = 0;
  if (na > max_length) na = max_length;
  if (nb > max_length) nb = max_length;
  int n = na < nb ? na : nb;
  using U = std::make_unsigned_t<Ch>;
  for (int i = 0; i < n; ++i) {
    // Compared as unsigned, so the byte 0xE4 sorts after 'z' whether char is signed or not.
    U x = static_cast<U>(a[i]), y = static_cast<U>(b[i]);
    if (ignore_case) {
      x = static_cast<U>(Fold(static_cast<Ch>(x)));
      y = static_cast<U>(Fold(static_cast<Ch>(y)));
    }
    if (x != y) return x < y ? -1 : 1;
  }
  // One text is a prefix of the other; the shorter sorts first.
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Checksum.

uint32_t Checksum(const void* data, size_t length) {
  // Seed plus the little-endian 32-bit groups, plus the leftover bytes as signed values, plus the
  // length, all modulo 2^32. The bytes 01 00 00 00 FF give seed + 1 - 1 + 5. No data gives the
  // seed.
  if (!data || length == 0) return kChecksumSeed;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t groups = length / 4;
  // Four independent sums let the compiler keep the additions in flight.
  uint32_t a = kChecksumSeed, b = 0, c = 0, d = 0;
  size_t g = 0;
  for (; g + 4 <= groups; g += 4) {
    const uint8_t* q = p + g * 4;
    uint32_t w[4];
    // Copied rather than read through a cast pointer, because data may have any alignment.
    std::memcpy(w, q, 16);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (auto& x : w) x = __builtin_bswap32(x);
#endif
    a += w[0];
    b += w[1];
    c += w[2];
    d += w[3];
  }
  for (; g < groups; ++g) {
    const uint8_t* q = p + g * 4;
    a += uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
  }
  uint32_t sum = a + b + c + d;
  // Leftover bytes are sign-extended on purpose: 0x80 and above subtract. A plain unsigned sum
  // would give other checksums.
  for (size_t i = groups * 4; i < length; ++i) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[i])));
  return sum + static_cast<uint32_t>(length);
}

// Takes the data in pieces of any size and ends with the value Checksum gives for the whole.
// Groups of four may straddle two calls, so up to three bytes wait in carry_. After 3 bytes and
// then 2, one group is summed and one byte waits.
void ChecksumStream::Add(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  length_ += static_cast<int64_t>(length);
  while (carried_ > 0 && carried_ < 4 && length > 0) {
    carry_[carried_++] = *p++;
    --length;
  }
  if (carried_ == 4) {
    words_ += uint32_t(carry_[0]) | uint32_t(carry_[1]) << 8 | uint32_t(carry_[2]) << 16 | uint32_t(carry_[3]) << 24;
    carried_ = 0;
  }
  size_t whole = length / 4 * 4;
  // Checksum = seed + the sum of the groups + the length, for whole groups.
  if (whole) words_ += Checksum(p, whole) - kChecksumSeed - static_cast<uint32_t>(whole);
  // Runs only when the carry is empty, since a partly filled carry uses up all the input above. At
  // most three bytes are stored.
  for (size_t i = whole; i < length; ++i) carry_[carried_++] = p[i];
}

// Changes nothing, so it can be asked between calls to Add. The waiting bytes are counted as a
// tail here but stay in carry_, as more data may still complete their group.
uint32_t ChecksumStream::value() const {
  uint32_t sum = kChecksumSeed + words_ + static_cast<uint32_t>(length_);
  for (int i = 0; i < carried_; ++i) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(carry_[i])));
  return sum;
}

// ---------------------------------------------------------------------------
// Low memory.

void AddLowMemoryCallback(LowMemoryCallback callback, void* context) {
  // A null callback, or one more than the table holds, is dropped without notice. Duplicates are
  // kept and run once for each entry.
  std::lock_guard<RecursiveMutex> lock(g_low_memory_mutex);
  if (!callback || g_low_memory_count >= kMaxLowMemoryCallbacks) return;
  g_low_memory[g_low_memory_count++] = {callback, context};
}

void RemoveLowMemoryCallback(LowMemoryCallback callback, void* context) {
  std::lock_guard<RecursiveMutex> lock(g_low_memory_mutex);
  for (int i = 0; i < g_low_memory_count; ++i) {
    if (g_low_memory[i].callback == callback && g_low_memory[i].context == context) {
      // Closes the gap by shifting, so the others keep their order. Only the first matching entry
      // goes.
      for (int j = i + 1; j < g_low_memory_count; ++j) g_low_memory[j - 1] = g_low_memory[j];
      --g_low_memory_count;
      return;
    }
  }
}

// Runs the registered callbacks once under the lock and answers whether at least one reported
// freed memory. The allocation loops treat true as "try again" and false as "give up".
bool RunLowMemoryCallbacks() {
  std::lock_guard<RecursiveMutex> lock(g_low_memory_mutex);
  if (g_low_memory_rounds >= kLowMemoryRoundLimit) return false;
  ++g_low_memory_rounds;
  bool freed = false;
  // A callback may remove itself; walk a snapshot.
  LowMemoryEntry snapshot[kMaxLowMemoryCallbacks];
  // Since the snapshot is walked, a callback removed by another one during this round is still
  // called once more; its context must stay valid until the round ends.
  int count = g_low_memory_count;
  std::memcpy(snapshot, g_low_memory, sizeof(LowMemoryEntry) * static_cast<size_t>(count));
  // The round does not stop at the first success, so each callback gets the chance to free memory.
  for (int i = 0; i < count; ++i)
    if (snapshot[i].callback(snapshot[i].context)) freed = true;
  return freed;
}

// No lock: a crash report asks, and the crash may have come while the lock
// was held. A count read in passing is good enough for one line of text.
bool LowMemoryPathHasRun() { return g_low_memory_rounds > 0; }

void ResetLowMemoryForTesting() {
  std::lock_guard<RecursiveMutex> lock(g_low_memory_mutex);
  g_low_memory_count = 0;
  g_low_memory_rounds = 0;
}

// Until this has run, a failing operator new does not reach the low-memory callbacks; only the
// realloc functions below do.
void InitSupportLibrary() {
  g_oom_advice = "Make sure the hard drive is not full.";
  std::set_new_handler(StdNewHandler);
}

void SetReallocHookForTesting(ReallocHook hook) { g_realloc_hook = hook; }

// Tries up to kReallocAttempts times, with a round of callbacks between tries. On null the old
// block is untouched, as with realloc, and still belongs to the caller.
void* ReallocMayFail(void* block, size_t size) {
  for (int attempt = 1;; ++attempt) {
    void* p = RawRealloc(block, size);
    if (p) return p;
    if (attempt >= kReallocAttempts || !RunLowMemoryCallbacks()) return nullptr;
  }
}

// Like ReallocMayFail, but failure ends the process, or throws std::bad_alloc on a thread inside
// ScopedOutOfMemoryRaises. Callers use the result without a check.
void* ReallocMustNotFail(void* block, size_t size) {
  for (int attempt = 1; attempt <= kReallocAttempts; ++attempt) {
    if (attempt == kReallocAttempts) {
      // The last attempt gets no more help: the new-handler then finds an
      // empty list and ends the process if this one fails too.
      std::lock_guard<RecursiveMutex> lock(g_low_memory_mutex);
      // Lasts beyond this call: callbacks registered so far will not run for later shortages
      // either.
      g_low_memory_count = 0;
    }
    void* p = RawRealloc(block, size);
    if (p) return p;
    if (attempt == kReallocAttempts) break;
    LibraryNewHandler(size);  // ends the process unless memory was freed
  }
  OutOfMemory(size);
}

// ---------------------------------------------------------------------------
// Fatal errors.

void AddCleanupHandler(CleanupHandler handler, void* context) {
  // A null handler, or one beyond the table, is dropped without notice.
  if (!handler || g_cleanup_count >= kMaxCleanupHandlers) return;
  g_cleanup[g_cleanup_count++] = {handler, context};
}

void RemoveCleanupHandler(CleanupHandler handler, void* context) {
  for (int i = 0; i < g_cleanup_count; ++i) {
    if (g_cleanup[i].handler == handler && g_cleanup[i].context == context) {
      // Shifting keeps the order of registration, on which the newest-first run in FatalErrorText
      // relies.
      for (int j = i + 1; j < g_cleanup_count; ++j) g_cleanup[j - 1] = g_cleanup[j];
      --g_cleanup_count;
      return;
    }
  }
}

void SetFatalMessageHandler(FatalMessageHandler handler) { g_fatal_message_handler = handler; }
void SetFatalExitHookForTesting(FatalExitHook hook) { g_fatal_exit_hook = hook; }

void ResetFatalErrorForTesting() {
  g_fatal_seen = false;
  g_cleanup_count = 0;
}

// Common end of the fatal errors: cleanup handlers, then the message handler, then the exit. It
// works from a stack buffer, so it needs no heap itself; a message over 4,095 bytes is cut.
void FatalErrorText(std::string_view message) {
  char text[4096];
  size_t n = message.size() < sizeof text - 1 ? message.size() : sizeof text - 1;
  // The view need not end in a zero, and the handlers take a C string.
  std::memcpy(text, message.data(), n);
  text[n] = 0;
  // The exchange lets exactly one caller through, even if two threads fail together. The others
  // skip to the exit below.
  if (!g_fatal_seen.exchange(true)) {
    // Newest first; each handler leaves the list before it runs, so one that
    // fails again cannot be called twice.
    for (int round = 0; round < kMaxCleanupHandlers && g_cleanup_count > 0; ++round) {
      CleanupEntry e = g_cleanup[--g_cleanup_count];
      // An exception from one handler must not keep the remaining ones from running.
      try {
        e.handler(text, e.context);
      } catch (...) {
      }
    }
    if (g_fatal_message_handler) {
      try {
        g_fatal_message_handler(text);
      } catch (...) {
      }
    }
  }
  // Runs for repeated fatal errors as well. A hook that returns does not save the process.
  if (g_fatal_exit_hook) g_fatal_exit_hook(text);
  // _Exit flushes no streams and runs neither atexit functions nor static destructors, so buffered
  // output has to be written first.
  std::fflush(nullptr);
  std::_Exit(1);
}

void FatalError(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  FormatIntoV(text, sizeof text, format, args);
  va_end(args);
  FatalErrorText(text);
}

void InternalFatalError(const char* module, int line) {
  FatalError("Internal Fatal Error\r\nModule: %s\r\nLine: %d", module, line);
}

void VectorIndexError(const char* type_name, int index, int count) {
  // Shows the highest valid index, so an empty vector reports max_index = -1.
  FatalError("Vector<%s>[%d]\r\nmax_index = %d", type_name, index, count - 1);
}

// ---------------------------------------------------------------------------
// String: storage.

String::String(const String& other) { Set(other.data_, other.length_); }

// Takes over the block and leaves the source as an empty string without one, so just one object
// frees it.
String::String(String&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

String& String::operator=(const String& other) {
  if (this != &other) Set(other.data_, other.length_);
  return *this;
}

String& String::operator=(String&& other) noexcept {
  if (this != &other) {
    // Frees the old block before taking the new one; the self-check above keeps x = std::move(x)
    // from losing its text.
    Release();
    data_ = std::exchange(other.data_, nullptr);
    length_ = std::exchange(other.length_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

// Lengths are stored in bytes for both kinds of text, so the unit count is doubled here.
String String::FromWide(wstring16_view text) {
  String s;
  s.Set(text.data(), UnitsToBytes(static_cast<int>(text.size())));
  return s;
}

// The data may contain zeros; the length decides, not a terminator.
String String::FromBytes(const void* data, size_t length) {
  if (length > static_cast<size_t>(kMaxLength)) CoreFailure(__LINE__);
  String s;
  s.Set(data, static_cast<int>(length));
  return s;
}

char String::At(int pos) const { return (pos >= 0 && pos < length_) ? data_[pos] : 0; }

// Positions are in 16-bit units, and an odd last byte is not reachable. Out of range gives 0, the
// same answer as a stored zero.
wchar16 String::AtW(int pos) const {
  if (pos < 0 || pos >= length_ / 2) return 0;
  wchar16 c;
  std::memcpy(&c, data_ + 2 * pos, 2);
  return c;
}

void String::Release() {
  std::free(data_);
  data_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

// Keeps the block for reuse, unlike Release. Writing two zeros is within bounds because the growth
// functions never make a block smaller than two bytes.
void String::Clear() {
  length_ = 0;
  if (data_) data_[0] = data_[1] = 0;
}

// Growth rule A: exact fit plus a small slack; a block far larger than
// needed is shrunk.
bool String::Grow(int n, bool may_fail) {
  if (n < 0 || n > kMaxLength) CoreFailure(__LINE__);
  // Keeps the block if it fits and is not more than about 1 KB too large. With capacity 2000,
  // lengths 975 to 1998 stay put, while 974 moves to a block of 1014 bytes.
  if (n <= capacity_ - 2 && !(n < capacity_ - 1 - 1024)) return true;
  // The slack includes the two zeros: for short texts it is nothing else, so a length of 10 takes
  // 12 bytes.
  int slack = n < 64 ? 2 : (n < 16384 ? 40 : 1024);
  long long want = static_cast<long long>(n) + slack;
  if (want > INT_MAX) want = INT_MAX;
  size_t size = static_cast<size_t>(want);
  void* p = may_fail ? ReallocMayFail(data_, size) : ReallocMustNotFail(data_, size);
  if (!p) return false;
  data_ = static_cast<char*>(p);
  capacity_ = static_cast<int>(want);
  return true;
}

// Growth rule B: roughly doubles, so repeated insertion is amortised.
void String::SpliceGrow(int n) {
  // Never shrinks and never reports failure. A length of 100 asks for 214 bytes, 1000 for 2048.
  if (n < 0 || n > kMaxLength) CoreFailure(__LINE__);
  if (n <= capacity_ - 2) return;
  int g = n < 128 ? n + 14 : (n < 4096 ? n + 48 : (n < 16384 ? n + 96 : n + 2048));
  long long want = static_cast<long long>(n) + g;
  if (want > INT_MAX) want = INT_MAX;
  data_ = static_cast<char*>(ReallocMustNotFail(data_, static_cast<size_t>(want)));
  capacity_ = static_cast<int>(want);
}

// Common core of Set and Assign. Null or an empty text releases the block. With may_fail set,
// running out of memory answers false and leaves the old contents in place.
bool String::AssignImpl(const void* text, int length, bool may_fail) {
  if (!text) {
    Release();
    return true;
  }
  if (length == kToEnd) length = TextLength(static_cast<const char*>(text));
  if (length < 1) {
    Release();
    return true;
  }
  const char* src = static_cast<const char*>(text);
  // Compared with the capacity, not the length, since a source behind the current text would move
  // with the block just the same.
  if (data_ && src >= data_ && src < data_ + capacity_) {
    if (src == data_ && length == length_) return true;  // own contents: nothing to do
    // A part of the own block: copy through a fresh block, since growing or
    // shrinking in place would move the source.
    if (length > capacity_ - (src - data_)) CoreFailure(__LINE__);
    String copy;
    if (!copy.Grow(length, may_fail)) return false;
    std::memcpy(copy.data_, src, static_cast<size_t>(length));
    copy.length_ = length;
    // Two zeros, so the contents end properly whether read as bytes or as 16-bit units.
    copy.data_[length] = copy.data_[length + 1] = 0;
    *this = std::move(copy);
    return true;
  }
  if (!Grow(length, may_fail)) return false;
  std::memcpy(data_, src, static_cast<size_t>(length));
  length_ = length;
  data_[length] = data_[length + 1] = 0;
  return true;
}

void String::Set(const void* text, int length) { AssignImpl(text, length, false); }

bool String::Assign(const void* text, int length) { return AssignImpl(text, length, true); }

bool String::AssignW(const wchar16* text, int units) {
  // Measured here in wide units; left to AssignImpl, the text would be measured as bytes and end
  // at the first zero byte.
  if (units == kToEnd) units = TextLength(text);
  return AssignImpl(text, UnitsToBytes(units), true);
}

// Keeps the existing bytes up to n and ends the text there. When it grows, the new bytes are not
// initialised and the caller must fill them, as WideToNarrow does.
bool String::SetLength(int n) {
  if (n <= 0) {
    Release();
    return true;
  }
  if (!Grow(n, true)) return false;
  length_ = n;
  data_[n] = data_[n + 1] = 0;
  return true;
}

// Makes room for n bytes plus the zeros without changing the text; it never shrinks. The room
// helps later appends, but an assignment goes through Grow, which may give back a large surplus.
bool String::Reserve(int n) {
  if (n < 0 || n > kMaxLength) CoreFailure(__LINE__);
  if (n <= capacity_ - 2) return true;
  void* p = ReallocMayFail(data_, static_cast<size_t>(n) + 2);
  if (!p) return false;
  bool was_null = data_ == nullptr;
  data_ = static_cast<char*>(p);
  capacity_ = n + 2;
  // A fresh block holds arbitrary bytes and must read as an empty text.
  if (was_null) data_[0] = data_[1] = 0;
  return true;
}

// ---------------------------------------------------------------------------
// String: splice and appending.

bool String::Splice(int pos, int count, const void* text, int text_length) {
  // Replaces count bytes at pos by the new text; most edits of a String end up here. A position
  // outside the text is refused, while a count beyond the end is cut to what is there.
  if (pos < 0 || pos > length_) return false;
  if (!text) text_length = 0;
  else if (text_length == kToEnd) text_length = TextLength(static_cast<const char*>(text));
  if (text_length < 0) text_length = 0;
  if (count < 0) count = 0;
  if (count > length_ - pos) count = length_ - pos;
  if (count == 0 && text_length == 0) return true;
  // Added up in 64 bits, so that two large lengths cannot wrap before the check.
  long long new_length = static_cast<long long>(length_) - count + text_length;
  if (new_length > kMaxLength) CoreFailure(__LINE__);
  const char* src = static_cast<const char*>(text);
  std::unique_ptr<char[]> alias;
  if (text_length > 0 && data_ && src >= data_ && src < data_ + capacity_) {
    // The text lives in this block, which is about to move or shift.
    alias.reset(new char[static_cast<size_t>(text_length)]);
    std::memcpy(alias.get(), src, static_cast<size_t>(text_length));
    src = alias.get();
  }
  int n = static_cast<int>(new_length);
  // Comes after the alias copy, since it may free the block the text was read from.
  SpliceGrow(n);
  // Example: "abcdef" with 2 bytes at 1 replaced by "XYZ". The tail "def" moves from 3 to 4 first,
  // then "XYZ" goes in at 1: "aXYZdef". The other order would overwrite "d". memmove, because the
  // ranges can overlap.
  int tail = length_ - pos - count;
  if (tail > 0 && text_length != count)
    std::memmove(data_ + pos + text_length, data_ + pos + count, static_cast<size_t>(tail));
  if (text_length > 0) std::memcpy(data_ + pos, src, static_cast<size_t>(text_length));
  length_ = n;
  data_[n] = data_[n + 1] = 0;
  return true;
}

bool String::SpliceW(int pos, int count, const wchar16* text, int units) {
  if (text && units == kToEnd) units = TextLength(text);
  // Checked in units, before pos is doubled, so a huge pos cannot overflow.
  if (pos < 0 || pos > length_ / 2) return false;
  return Splice(pos * 2, UnitsToBytes(count), text, UnitsToBytes(units));
}

void String::Append(const void* text, int length) {
  if (!text) return;
  if (length == kToEnd) length = TextLength(static_cast<const char*>(text));
  if (length <= 0) return;
  const char* src = static_cast<const char*>(text);
  // Fast path: fits and does not alias the block.
  if (length_ + static_cast<long long>(length) <= capacity_ - 2 && !(src >= data_ && src < data_ + capacity_)) {
    std::memcpy(data_ + length_, src, static_cast<size_t>(length));
    length_ += length;
    data_[length_] = data_[length_ + 1] = 0;
    return;
  }
  Splice(length_, 0, src, length);
}

void String::AppendW(const wchar16* text, int units) {
  if (!text) return;
  if (units == kToEnd) units = TextLength(text);
  Append(text, UnitsToBytes(units));
}

// Appends texts up to a closing null pointer, which the caller must supply. The first pass
// measures, the second copies, so the block grows at most once.
void String::AppendList(const char* first, ...) {
  long long total = 0;
  bool aliased = false;
  va_list args;
  va_start(args, first);
  for (const char* t = first; t; t = va_arg(args, const char*)) {
    total += static_cast<long long>(std::strlen(t));
    if (data_ && t >= data_ && t < data_ + capacity_) aliased = true;
  }
  va_end(args);
  // Also protects the end of the function: with nothing to add there may be no block to write the
  // zeros to.
  if (total == 0) return;
  if (aliased) {
    // A text is this string's own and the block may move: join first.
    std::string joined;
    va_start(args, first);
    for (const char* t = first; t; t = va_arg(args, const char*)) joined += t;
    va_end(args);
    Append(joined);
    return;
  }
  long long n = length_ + total;
  if (n > kMaxLength) CoreFailure(__LINE__);
  if (n > capacity_ - 2) {
    // About 1 KB more than needed, so that following appends find room.
    long long want = n + 2 + 1024;
    if (want > INT_MAX) want = INT_MAX;
    data_ = static_cast<char*>(ReallocMustNotFail(data_, static_cast<size_t>(want)));
    capacity_ = static_cast<int>(want);
  }
  va_start(args, first);
  for (const char* t = first; t; t = va_arg(args, const char*)) {
    size_t len = std::strlen(t);
    std::memcpy(data_ + length_, t, len);
    length_ += static_cast<int>(len);
  }
  va_end(args);
  data_[length_] = data_[length_ + 1] = 0;
}

namespace {

// Formatted text appended to a String, up to a limit.
class StringSink final : public FormatSink {
 public:
  StringSink(String& to, size_t limit) : to_(to), limit_(limit) {}
  void Put(const char* text, size_t n) override { to_.Append(text, static_cast<int>(Room(n))); }
  void Repeat(char c, size_t n) override {
    for (size_t k = Room(n); k; --k) to_.AppendChar(c);
  }

 private:
  // Answers how much of n still fits and books it. The limit applies to this sink's own output,
  // not to the length of the target; the excess is dropped silently.
  size_t Room(size_t n) {
    size_t room = limit_ - taken_;
    if (n > room) n = room;
    taken_ += n;
    return n;
  }
  String& to_;
  size_t limit_;
  size_t taken_ = 0;
};

}  // namespace

void String::AppendFormatV(const char* format, va_list args) {
  // Formatted apart first: an argument may point into this string.
  String text;
  StringSink sink(text, 65535);  // output beyond 65,535 characters is cut
  FormatToSink(sink, format, args);
  Append(text);
}

void String::AppendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatV(format, args);
  va_end(args);
}

void String::AssignFormat(const char* format, ...) {
  // Formatted into a fresh string first: an argument may point into this one.
  String result;
  va_list args;
  va_start(args, format);
  result.AppendFormatV(format, args);
  va_end(args);
  *this = std::move(result);
}

// Low byte first on any machine: 0x1234 is stored as 34 12, which ReadU16 expects.
void String::AppendU16(uint16_t v) {
  char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  Append(b, 2);
}

void String::AppendU32(uint32_t v) {
  char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
               static_cast<char>(v >> 24)};
  Append(b, 4);
}

void String::RemoveFirst(int n) {
  if (n <= 0) return;
  Splice(0, n, nullptr, 0);
}

void String::RemoveLast(int n) {
  if (n <= 0) return;
  // Needed before the subtraction below, as a larger n would give a negative position and Splice
  // would refuse it. This way the text is emptied.
  if (n > length_) n = length_;
  Splice(length_ - n, n, nullptr, 0);
}

void String::Truncate(int pos) {
  if (pos >= 0 && pos < length_) Splice(pos, kToEnd, nullptr, 0);
}

// ---------------------------------------------------------------------------
// String: trims and strips.

int String::TrimLeft(std::string_view set) {
  int k = TrimLeftImpl(c_str(), length_, set.data(), static_cast<int>(set.size()));
  if (k) Splice(0, k, nullptr, 0);
  return k;
}

int String::TrimRight(std::string_view set) {
  int k = TrimRightImpl(c_str(), length_, set.data(), static_cast<int>(set.size()));
  if (k) Splice(length_ - k, k, nullptr, 0);
  return k;
}

int String::TrimLeftW(wstring16_view set) {
  int k = TrimLeftImpl(w_str(), wlength(), set.data(), static_cast<int>(set.size()));
  if (k) SpliceW(0, k, nullptr, 0);
  return k;
}

int String::TrimRightW(wstring16_view set) {
  int k = TrimRightImpl(w_str(), wlength(), set.data(), static_cast<int>(set.size()));
  if (k) SpliceW(wlength() - k, k, nullptr, 0);
  return k;
}

bool String::StripPrefix(std::string_view text) {
  // An empty prefix counts as "not there", so true means that the text became shorter and a loop
  // over this call comes to an end.
  if (text.empty() || !StartsWith(text)) return false;
  RemoveFirst(static_cast<int>(text.size()));
  return true;
}

bool String::StripPrefixCaseless(std::string_view text) {
  if (text.empty() || !StartsWithCaseless(text)) return false;
  RemoveFirst(static_cast<int>(text.size()));
  return true;
}

bool String::StripSuffix(std::string_view text) {
  if (text.empty() || !EndsWith(text)) return false;
  RemoveLast(static_cast<int>(text.size()));
  return true;
}

bool String::StripSuffixCaseless(std::string_view text) {
  // The size check comes first, because the tail pointer below would otherwise lie before the
  // text.
  if (text.empty() || text.size() > static_cast<size_t>(length_)) return false;
  if (!EqualFolded(c_str() + length_ - text.size(), text.data(), text.size())) return false;
  RemoveLast(static_cast<int>(text.size()));
  return true;
}

bool String::StripPrefixW(wstring16_view text, bool caseless) {
  if (text.empty() || !StartsWithW(text, caseless)) return false;
  RemoveFirstW(static_cast<int>(text.size()));
  return true;
}

bool String::StripSuffixW(wstring16_view text, bool caseless) {
  size_t n = text.size();
  if (n == 0 || n > static_cast<size_t>(wlength())) return false;
  wstring16_view tail = wview().substr(wlength() - n);
  if (caseless ? !EqualFolded(tail.data(), text.data(), n) : tail != text) return false;
  RemoveLastW(static_cast<int>(n));
  return true;
}

bool String::StripFirstChar(char c) {
  if (length_ < 1 || data_[0] != c) return false;
  RemoveFirst(1);
  return true;
}

bool String::StripLastChar(char c) {
  if (length_ < 1 || data_[length_ - 1] != c) return false;
  RemoveLast(1);
  return true;
}

bool String::StripFirstCharW(wchar16 c) {
  if (wlength() < 1 || AtW(0) != c) return false;
  RemoveFirstW(1);
  return true;
}

bool String::StripLastCharW(wchar16 c) {
  if (wlength() < 1 || AtW(wlength() - 1) != c) return false;
  RemoveLastW(1);
  return true;
}

bool String::StripQuotes(char q) {
  // At least two characters, so a lone quote is not taken for both the opening and the closing
  // one. One pair is removed per call.
  if (length_ < 2 || data_[0] != q || data_[length_ - 1] != q) return false;
  RemoveLast(1);
  RemoveFirst(1);
  return true;
}

bool String::StripQuotesW(wchar16 q) {
  int n = wlength();
  if (n < 2 || AtW(0) != q || AtW(n - 1) != q) return false;
  RemoveLastW(1);
  RemoveFirstW(1);
  return true;
}

// ---------------------------------------------------------------------------
// String: comparison.

bool String::Equals(std::string_view text) const {
  // Compares by length and bytes, so zeros inside the text count.
  return text.size() == static_cast<size_t>(length_) && std::memcmp(c_str(), text.data(), text.size()) == 0;
}

bool String::EqualsCaseless(std::string_view text) const {
  return text.size() == static_cast<size_t>(length_) && EqualFolded(c_str(), text.data(), text.size());
}

bool String::EqualsW(wstring16_view text, bool caseless) const {
  if (text.size() != static_cast<size_t>(wlength())) return false;
  return caseless ? EqualFolded(w_str(), text.data(), text.size()) : wview() == text;
}

int String::Compare(std::string_view text, bool ignore_case, int max_length) const {
  return CompareImpl(c_str(), length_, text.data(), static_cast<int>(text.size()), ignore_case, max_length);
}

int String::CompareW(wstring16_view text, bool ignore_case, int max_length) const {
  return CompareImpl(w_str(), wlength(), text.data(), static_cast<int>(text.size()), ignore_case, max_length);
}

bool String::StartsWith(std::string_view text) const {
  return text.size() <= static_cast<size_t>(length_) && std::memcmp(c_str(), text.data(), text.size()) == 0;
}

bool String::StartsWithCaseless(std::string_view text) const {
  return text.size() <= static_cast<size_t>(length_) && EqualFolded(c_str(), text.data(), text.size());
}

bool String::StartsWithW(wstring16_view text, bool caseless) const {
  if (text.size() > static_cast<size_t>(wlength())) return false;
  return caseless ? EqualFolded(w_str(), text.data(), text.size()) : wview().substr(0, text.size()) == text;
}

bool String::EndsWith(std::string_view text) const {
  return text.size() <= static_cast<size_t>(length_) &&
         std::memcmp(c_str() + length_ - text.size(), text.data(), text.size()) == 0;
}

// ---------------------------------------------------------------------------
// String: search and replace.

int String::Find(char c, uint32_t options, int start) const { return FindChar(c_str(), length_, c, options, start); }

int String::Find(std::string_view pattern, uint32_t options, int start) const {
  return FindText(c_str(), length_, pattern.data(), static_cast<int>(pattern.size()), options, start);
}

int String::FindW(wchar16 c, uint32_t options, int start) const {
  return FindChar(w_str(), wlength(), c, options, start);
}

int String::FindW(wstring16_view pattern, uint32_t options, int start) const {
  return FindText(w_str(), wlength(), pattern.data(), static_cast<int>(pattern.size()), options, start);
}

namespace {

// Builds the result in one pass instead of splicing each occurrence, so many
// replacements in a long text stay linear.
template <typename Ch>
int ReplaceImpl(String& self, const Ch* s, int n, const Ch* pat, int m, const Ch* rep, int rl, uint32_t options,
                int start, int skip, int maximum) {
  // Positions, skip and maximum are in units and matches. Pattern and replacement may point into
  // self, since self is not changed until the result is complete.
  if (m <= 0 || maximum <= 0 || start > n) return 0;
  if (start < 0) start = 0;
  // The result is put together from front to back, so a backwards search has no place here.
  Searcher<Ch> searcher(s, n, pat, m, options & ~(kFindBackwards | kFindAfterMatch));
  std::basic_string<Ch> out;
  int copied = 0, replaced = 0, seen = 0, from = start;
  while (replaced < maximum && from <= n) {
    int len = 0;
    int pos = searcher.Search(from, &len);
    if (pos < 0) break;
    // Continues behind the match in the old text, so replacements are not searched again. A
    // wildcard can match nothing; the step of 1 then guarantees progress.
    from = pos + (len > 0 ? len : 1);
    // Skipped matches stay in the text, because copied does not move. "a-b-c" with "-" to "+" and
    // skip 1 copies "a-b", adds "+" and closes with "c": "a-b+c".
    if (seen++ < skip) continue;
    // Reserved at the first replacement only, so a search without a hit allocates nothing here.
    if (replaced == 0) out.reserve(static_cast<size_t>(n) + static_cast<size_t>(rl));
    out.append(s + copied, s + pos);
    out.append(rep, rep + rl);
    copied = pos + len;
    ++replaced;
  }
  if (replaced == 0) return 0;
  out.append(s + copied, s + n);
  self = String::FromBytes(out.data(), out.size() * sizeof(Ch));
  return replaced;
}

}  // namespace

int String::Replace(std::string_view pattern, std::string_view replacement, uint32_t options, int start, int skip,
                    int maximum) {
  return ReplaceImpl<char>(*this, c_str(), length_, pattern.data(), static_cast<int>(pattern.size()),
                           replacement.data(), static_cast<int>(replacement.size()), options, start, skip, maximum);
}

int String::ReplaceW(wstring16_view pattern, wstring16_view replacement, uint32_t options, int start, int skip,
                     int maximum) {
  return ReplaceImpl<wchar16>(*this, w_str(), wlength(), pattern.data(), static_cast<int>(pattern.size()),
                              replacement.data(), static_cast<int>(replacement.size()), options, start, skip,
                              maximum);
}

// Replaces in place, so the length stays. The case rule covers ASCII letters only, and to is
// written as given, without adapting its case.
int String::ReplaceChar(char from, char to, bool case_sensitive) {
  int count = 0;
  char folded = AsciiLower(from);
  for (int i = 0; i < length_; ++i) {
    char c = data_[i];
    if (c == from || (!case_sensitive && AsciiLower(c) == folded)) {
      data_[i] = to;
      ++count;
    }
  }
  return count;
}

int String::ReplaceCharW(wchar16 from, wchar16 to, bool case_sensitive) {
  int count = 0;
  wchar16 folded = AsciiLowerW(from);
  for (int i = 0; i < wlength(); ++i) {
    wchar16 c;
    std::memcpy(&c, data_ + 2 * i, 2);
    if (c == from || (!case_sensitive && AsciiLowerW(c) == folded)) {
      std::memcpy(data_ + 2 * i, &to, 2);
      ++count;
    }
  }
  return count;
}

namespace {

// Reads from the opening quote at pos and answers the position behind the closing one. A doubled
// quote stands for one: for "a""b"c, quotes included, inner becomes a"b and the answer is 6.
template <typename Ch>
int QuotedSection(const Ch* s, int n, Ch q, int pos, std::basic_string<Ch>* inner) {
  int i = pos + 1;
  while (i < n) {
    if (s[i] == q) {
      if (i + 1 < n && s[i + 1] == q) {
        inner->push_back(q);
        i += 2;
        continue;
      }
      return i + 1;  // past the closing quote
    }
    inner->push_back(s[i]);
    ++i;
  }
  return n;  // no closing quote: the section runs to the end
}

}  // namespace

String String::TakeQuoted(char q, int pos) {
  // No quote at pos gives an empty string, as does an empty quoted section. The caller can tell
  // them apart, since only the second shortens the text.
  if (pos < 0 || pos >= length_ || data_[pos] != q) return String();
  std::string inner;
  int end = QuotedSection(data_, length_, q, pos, &inner);
  // The section goes with both of its quotes; inner is already a copy, so the move of the text
  // does not touch it.
  Splice(pos, end - pos, nullptr, 0);
  return String(inner);
}

String String::TakeQuotedW(wchar16 q, int pos) {
  if (pos < 0 || pos >= wlength() || AtW(pos) != q) return String();
  wstring16 inner;
  int end = QuotedSection(w_str(), wlength(), q, pos, &inner);
  SpliceW(pos, end - pos, nullptr, 0);
  return FromWide(inner);
}

int String::Split(StringArray& out, std::string_view separators, uint32_t options) const {
  return SplitImpl(c_str(), length_, separators.data(), static_cast<int>(separators.size()), options, out);
}

int String::SplitW(StringArray& out, wstring16_view separators, uint32_t options) const {
  return SplitImpl(w_str(), wlength(), separators.data(), static_cast<int>(separators.size()), options, out);
}

// ---------------------------------------------------------------------------
// String: bytes.

uint32_t String::Checksum(int start, int length) const {
  // A range partly outside the text is cut to it; one with nothing inside gives the seed, like
  // Checksum for no data.
  if (start < 0) start = 0;
  if (start >= length_) return kChecksumSeed;
  if (length > length_ - start) length = length_ - start;
  if (length <= 0) return kChecksumSeed;
  return orv::Checksum(data_ + start, static_cast<size_t>(length));
}

// Out of range answers all ones, which a stored value can also be; check the length where the
// difference matters. Read byte by byte, so neither alignment nor byte order matters.
uint32_t String::ReadU32(int offset) const {
  if (offset < 0 || offset > length_ - 4) return 0xFFFFFFFFu;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data_) + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t String::ReadU16(int offset) const {
  if (offset < 0 || offset > length_ - 2) return 0xFFFF;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data_) + offset;
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Overwrites existing bytes only and never extends the text. If length_ is below 4, the limit is
// negative and each offset is refused.
bool String::WriteU32(int offset, uint32_t value) {
  if (offset < 0 || offset > length_ - 4) return false;
  uint8_t* p = reinterpret_cast<uint8_t*>(data_) + offset;
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
  p[2] = uint8_t(value >> 16);
  p[3] = uint8_t(value >> 24);
  return true;
}

bool String::WriteU16(int offset, uint16_t value) {
  if (offset < 0 || offset > length_ - 2) return false;
  uint8_t* p = reinterpret_cast<uint8_t*>(data_) + offset;
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
  return true;
}

// ---------------------------------------------------------------------------
// Text rules and portable UTF-8.

bool IsAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

bool IsAsciiW(wstring16_view text) {
  for (wchar16 c : text)
    if (c >= 0x80) return false;
  return true;
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = 0;
    // min is the smallest value that needs this many bytes. It rejects overlong forms: C0 80
    // decodes to 0, below 0x80.
    uint32_t min = 0, value = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, value = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, value = c & 0x07;
    } else {
      return false;
    }
    // The sequence would run past the end of the text.
    if (i + extra >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      value = (value << 6) | (d & 0x3F);
    }
    // Surrogates and values above 0x10FFFF are no characters, even when the bits are well formed.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

bool MatchWildcard(std::string_view text, std::string_view pattern, bool caseless) {
  return MatchWildcardImpl(text.data(), static_cast<int>(text.size()), pattern.data(),
                           static_cast<int>(pattern.size()), caseless);
}

bool MatchWildcardW(wstring16_view text, wstring16_view pattern, bool caseless) {
  return MatchWildcardImpl(text.data(), static_cast<int>(text.size()), pattern.data(),
                           static_cast<int>(pattern.size()), caseless);
}

// Malformed input becomes U+FFFD, one per offending byte, as the system
// converter does.
wstring16 Utf8ToUtf16(std::string_view utf8) {
  wstring16 out;
  // Enough for any input: no sequence gives more units than it has bytes.
  out.reserve(utf8.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t n = utf8.size(), i = 0;
  while (i < n) {
    unsigned c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<wchar16>(c));
      ++i;
      continue;
    }
    int extra;
    unsigned cp, min;
    // C0, C1 and F5 upwards cannot begin a valid sequence, and neither can a stray continuation
    // byte; all of them take the last branch.
    if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; min = 0x10000; }
    else { out.push_back(0xFFFD); ++i; continue; }
    size_t k = 1;
    bool ok = true;
    for (; k <= static_cast<size_t>(extra); ++k) {
      if (i + k >= n || (p[i + k] & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      // Moves on by one byte only, so the bytes behind a bad lead are judged anew. A cut-off E2 82
      // therefore gives two U+FFFD.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give
      // D83D and whose lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<wchar16>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar16>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar16>(cp));
    }
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

std::string Utf16ToUtf8(wstring16_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      // The low surrogate has been used up together with the high one.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // lone surrogate
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// A narrow text is ANSI, unless it begins with "|": then the rest is UTF-8. The functions from
// here on keep to that convention.
String NarrowToWide(std::string_view narrow) {
  String out;
  if (!narrow.empty() && narrow[0] == '|')
    out.AssignNarrowToWide(narrow.substr(1), kCodePageUtf8);
  else
    out.AssignNarrowToWide(narrow, kCodePageAnsi);
  return out;
}

String WideToNarrow(wstring16_view wide) {
  String out;
  // ASCII is copied, except a text that itself begins with "|": copied, it
  // would read back as UTF-8 without its first character. Marked, it reads
  // back exactly.
  if (IsAsciiW(wide) && !(!wide.empty() && wide[0] == u'|')) {
    // Sets the length first so that data() has room for the copy; an empty text leaves no block
    // and the loop does not run.
    out.SetLength(static_cast<int>(wide.size()));
    for (size_t i = 0; i < wide.size(); ++i) out.data()[i] = static_cast<char>(wide[i]);
    return out;
  }
  // Everything else is marked: U+00E9 becomes 7C C3 A9, and "|x" becomes "||x", from which
  // NarrowToWide drops just the first bar.
  String utf8;
  utf8.AssignWideToNarrow(wide, kCodePageUtf8);
  out.AppendChar('|');
  out.Append(utf8);
  return out;
}

wstring16 ToWide(std::string_view narrow) { return NarrowToWide(narrow).wstr(); }

std::string ToNarrow(wstring16_view wide) { return WideToNarrow(wide).str(); }

std::string NarrowToUtf8(std::string_view narrow) {
  if (!narrow.empty() && narrow[0] == '|') return std::string(narrow.substr(1));
  // ASCII bytes mean the same in ANSI and UTF-8, so the way through wide text is saved.
  if (IsAscii(narrow)) return std::string(narrow);
  return Utf16ToUtf8(ToWide(narrow));
}

// Joins two narrow texts that may be encoded differently. The result has one marker at most, at
// the front; a "|" in the middle would be read as text.
void AppendNarrow(String& to, std::string_view text) {
  const bool to_marked = !to.empty() && to.At(0) == '|';
  const bool text_marked = !text.empty() && text[0] == '|';
  if (to_marked == text_marked) {
    to.Append(text_marked && !to.empty() ? text.substr(1) : text);
  } else if (to_marked) {
    to.Append(NarrowToUtf8(text));
  } else {
    // Plain target, marked addition: the target is converted to UTF-8 so that the whole can carry
    // the marker. An empty target comes this way too and simply becomes the marked text.
    String joined("|");
    joined.Append(NarrowToUtf8(to.view()));
    joined.Append(text.substr(1));
    to = std::move(joined);
  }
}

namespace {

// Text that is not a narrow text of its own (format literals, numbers):
// ANSI, whatever its first character.
std::string AnsiPieceToUtf8(std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  String wide;
  wide.AssignNarrowToWide(text, kCodePageAnsi);
  return Utf16ToUtf8(wide.wview());
}

}  // namespace

// Like String's formatter, but aware of marked arguments. Formatting "%s: %d" with a marked text
// and 5 gives one marker, the text in UTF-8 and ": 5". Both versions are needed because the last
// argument may be the first marked one.
String FormatNarrowV(const char* format, va_list args) {
  // Built twice side by side: as given (used when no argument is marked)
  // and as UTF-8 (used, marked, when one is).
  std::string plain, utf8;
  bool marked = false;
  auto text = [&](std::string_view as_given, std::string_view argument_utf8) {
    plain.append(as_given);
    utf8.append(argument_utf8);
  };
  va_list ap;
  // Works on a copy, so the caller's argument list is not advanced.
  va_copy(ap, args);
  const char* p = format ? format : "";
  while (*p) {
    if (*p != '%') {
      const char* q = p;
      while (*q && *q != '%') ++q;
      std::string_view literal(p, static_cast<size_t>(q - p));
      text(literal, AnsiPieceToUtf8(literal));
      p = q;
      continue;
    }
    FormatSpec spec;
    const size_t used = ReadFormatSpec(p, spec);
    if (!used) {  // outside the formatter's set: shown as it stands, as there
      text(p, AnsiPieceToUtf8(p));
      break;
    }
    p += used;
    // Takes the arguments for '*' width and precision. They precede the value in the list, so this
    // must happen before the value is read.
    ReadFormatStars(spec, ap);
    // Each conversion by the String formatter's rules and limit.
    String value;
    StringSink sink(value, 65535);
    if (spec.type == 's') {
      const char* argument = va_arg(ap, const char*);
      std::string_view given = argument ? std::string_view(argument) : std::string_view("(null)");
      // Once one argument is marked, the whole result is.
      marked = marked || (!given.empty() && given[0] == '|');
      // The marker is not text: width and precision count the rest.
      String value_utf8;
      StringSink sink_utf8(value_utf8, 65535);
      FormatTextArgument(sink, spec, given);
      FormatTextArgument(sink_utf8, spec, NarrowToUtf8(given));
      text(value.view(), value_utf8.view());
    } else {
      FormatArgument(sink, spec, ap);
      // Numbers and other conversions are formatted once; their text is then converted for the
      // UTF-8 version.
      text(value.view(), AnsiPieceToUtf8(value.view()));
    }
  }
  va_end(ap);
  constexpr size_t kLimit = 65535;  // the String formatter's limit
  if (!marked) {
    if (plain.size() > kLimit) plain.resize(kLimit);
    return String(std::string_view(plain));
  }
  // Cuts at the start of a character: while the first byte to be dropped is a continuation byte,
  // the cut moves back, so no half sequence remains. The marker is added afterwards and does not
  // count.
  if (utf8.size() > kLimit) {
    size_t cut = kLimit;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    utf8.resize(cut);
  }
  String out("|");
  out.Append(std::string_view(utf8));
  return out;
}

String FormatNarrow(const char* format, ...) {
  va_list args;
  va_start(args, format);
  String out = FormatNarrowV(format, args);
  va_end(args);
  return out;
}

// Switches the calling thread to std::bad_alloc and remembers the former setting, so scopes can be
// nested. The flag is per thread, so the object must be destroyed on the thread that made it.
ScopedOutOfMemoryRaises::ScopedOutOfMemoryRaises() : previous_(t_out_of_memory_raises) { t_out_of_memory_raises = true; }
ScopedOutOfMemoryRaises::~ScopedOutOfMemoryRaises() { t_out_of_memory_raises = previous_; }

// Clears the flag first; otherwise OutOfMemory would throw again instead of ending the process
// with the report.
[[noreturn]] void ReportOutOfMemory(size_t requested) {
  t_out_of_memory_raises = false;
  OutOfMemory(requested);
}

}  // namespace orv
