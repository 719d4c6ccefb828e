#include "kit/term/line_editor.h"

#include "kit/session/key_input.h"
#include "kit/session/session_info.h"
#include "kit/term/output_channel.h"

namespace kit {
namespace {

struct LineEditorState {
  bool editAborted = false;
};

LineEditorState& Editor() {
  static LineEditorState state;
  return state;
}

// The one cursor move the editor sends: one column left. Moving right is
// writing the character that is already there again.
const ShortString kCursorLeft = "\x1b[1D";

bool IsTextKey(uint8_t key) {
  if (key < 32) return false;
  switch (key) {
    case key::kHome:
    case key::kUp:
    case key::kLeft:
    case key::kRight:
    case key::kEnd:
    case key::kDown:
    case key::kDelete:
      return false;
    case key::kInsert:
      // The caller's Insert key (ESC [ 2 ~): the editor has no insert mode,
      // and the key is no character. From the local keyboard the code stays
      // the character it has always typed.
      return !Session().LastKeyRemote;
    default:
      return true;
  }
}

uint8_t UpperKey(uint8_t key) { return key >= 'a' && key <= 'z' ? uint8_t(key - 'a' + 'A') : key; }

[[gnu::hot]] void WriteChar(uint8_t ch) { DoorWrite(ShortString(1, char(ch))); }

void WriteCharTimes(uint8_t ch, int count) {
  for (int i = 0; i < count; ++i) WriteChar(ch);
}

void CursorLeftTimes(int count) {
  for (int i = 0; i < count; ++i) DoorWrite(kCursorLeft);
}

// Characters first..last (1-based) of text, one DoorWrite each.
void WriteCharsOneByOne(const ShortString& text, std::size_t first, std::size_t last) {
  for (std::size_t i = first; i <= last && i <= text.size(); ++i) WriteChar(text.At1(i));
}

}  // namespace

bool& EditAborted() { return Editor().editAborted; }

[[gnu::hot]] void DoorReadField(ShortString& answer, uint8_t width, bool clear, bool upper, uint8_t fill) {
  ShortString buffer;
  EditAborted() = false;
  std::size_t pos = 0;  // characters left of the cursor
  if (clear) answer.clear();
  answer.Truncate(width);
  if (answer.empty()) {
    WriteCharTimes(fill, width);
    CursorLeftTimes(width);
  } else {
    buffer = answer;
    DoorWrite(answer);  // as one text, so codes inside it are translated
    WriteCharTimes(fill, int(width - answer.size()));
    CursorLeftTimes(int(width - answer.size()));
    pos = answer.size();
  }

  for (;;) {
    uint8_t key = DoorReadKey();
    if (key == key::kEnter) {
      answer = buffer;
      WriteCharsOneByOne(buffer, pos + 1, buffer.size());
      WriteCharTimes(' ', int(width - buffer.size()));
      DoorNewLine();
      return;
    }
    if (key == key::kEsc) {
      EditAborted() = true;
      CursorLeftTimes(int(pos));
      DoorWrite(answer);
      WriteCharTimes(' ', int(width - answer.size()));
      DoorNewLine();
      return;
    }
    if (IsTextKey(key)) {
      if (width == 0) continue;  // no column to put it in, not even a last one to replace
      uint8_t ch = upper ? UpperKey(key) : key;
      if (buffer.size() < width) {
        if (pos == buffer.size()) {
          buffer += char(ch);
          ++pos;
        } else {
          ++pos;
          buffer[pos - 1] = char(ch);  // overwrite: there is no insert mode
        }
        WriteChar(ch);
      } else if (pos < width) {
        ++pos;
        buffer[pos - 1] = char(ch);
        WriteChar(ch);
      } else {
        // After the last column of a full field: keep replacing the last character.
        DoorWrite(kCursorLeft);
        buffer[width - 1] = char(ch);
        WriteChar(ch);
      }
      continue;
    }
    switch (key) {
      case key::kBackspace:
        if (pos == 0) break;
        if (pos == buffer.size()) {
          buffer.pop_back();
          DoorWrite(kCursorLeft + char(fill) + kCursorLeft);
          --pos;
        } else {
          buffer.erase(pos - 1);
          --pos;
          CursorLeftTimes(int(pos + 1));
          DoorWrite(buffer);
          WriteCharTimes(fill, int(width - buffer.size()));
          CursorLeftTimes(int(width - pos));
        }
        break;
      case key::kLeft:
        if (pos == 0) break;
        --pos;
        DoorWrite(kCursorLeft);
        break;
      case key::kRight:
        if (pos >= buffer.size()) break;
        ++pos;
        WriteChar(buffer.At1(pos));
        break;
      case key::kDelete:
        if (buffer.empty()) break;
        if (pos == 0) {
          buffer.erase(0);
          WriteCharsOneByOne(buffer, 1, buffer.size());
          WriteChar(fill);
          CursorLeftTimes(int(buffer.size() + 1));
        } else if (pos < buffer.size()) {
          // With the cursor after the last character there is nothing to
          // delete, and redrawing would put a fill character past a full field.
          buffer.erase(pos);
          DoorWrite(kCursorLeft);
          WriteCharsOneByOne(buffer, pos, buffer.size());
          WriteChar(fill);
          CursorLeftTimes(int(buffer.size() - pos + 1));
        }
        break;
      case key::kHome:
        // One character in, Home stays put.
        if (pos < 2) break;
        CursorLeftTimes(int(pos));
        pos = 0;
        break;
      case key::kEnd:
        if (pos >= buffer.size()) break;
        WriteCharsOneByOne(buffer, pos + 1, buffer.size());
        pos = buffer.size();
        break;
      default:
        break;  // Up, Down, Tab and the other control keys do nothing here
    }
  }
}

}  // namespace kit
