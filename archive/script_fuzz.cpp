// libFuzzer target for the setup script reader and the file-record reader.
//
// The first input byte picks what the rest is:
//   even  a decoded setup script, read by ReadScript with its own checksum
//         as the script word (so the fuzzer gets past the checksum check
//         and into the rows); a script that loads then has every message
//         fetched and filled as the engine fills its formats
//   odd   a file record: a 32-bit size for the header's size table, then the
//         record's bytes
// Every path must end in an answer, never a crash, a hang, a read outside
// the input, or a leak.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archive/install_state.h"
#include "archive/items.h"
#include "archive/messages.h"
#include "archive/settings.h"
#include "archive/stream.h"

namespace {

using namespace orv;

// The observer must see fields inside the script, in order.
struct FieldCheck {
  int length = 0;
  int last_end = 0;
};

void CheckField(ScriptFieldKind, const char*, int offset, int length, void* context) {
  auto& check = *static_cast<FieldCheck*>(context);
  if (offset < check.last_end || length < 0 || offset + length > check.length) __builtin_trap();
  check.last_end = offset + length;
}

void ReadScriptInput(const uint8_t* data, size_t size) {
  ResetStateForTesting();
  ScriptReader reader(String::FromBytes(data, size));
  FieldCheck check;
  check.length = static_cast<int>(size);
  ScriptFieldObserver observer{CheckField, &check};
  ScriptContext context;
  context.script_word = Checksum(data, size);
  context.observer = &observer;
  if (ReadScript(reader, context, State(), ScriptLoadHooks()) != 0) return;
  // A loaded table: every message through the engine's fetch and formats.
  MessageTable& table = State().messages;
  for (int language = 0; language < table.language_count(); ++language) {
    table.current_language = language;
    for (int n = 0; n < table.message_count && n < 128; ++n) {
      String text = GetMessage(n);
      FormatMessageText(text.wview(), {n, u"C:\\Program Files\\Fuzz", u'D', "narrow"});
      GetMessageNarrow(n);
    }
  }
}

void ReadRecordInput(const uint8_t* data, size_t size) {
  if (size < 4) return;
  int32_t file_size;
  std::memcpy(&file_size, data, 4);
  String record = String::FromBytes(data + 4, size - 4);
  const int32_t sizes[1] = {file_size};
  FileRecord out;
  if (ReadFileRecord(record, 0, sizes, out) == 0) {
    // The contents view lies inside the record.
    if (!out.contents.empty() &&
        (out.contents.data() < record.bytes() || out.contents.data() + out.contents.size() > record.bytes() + record.length()))
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) ReadRecordInput(data + 1, size - 1);
  else ReadScriptInput(data + 1, size - 1);
  return 0;
}
