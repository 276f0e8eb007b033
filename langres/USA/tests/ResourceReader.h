// Test helpers: the language module's resources as byte spans, a bounds-checked
// reader, and a walker for dialog templates (DLGTEMPLATE and DLGTEMPLATEEX).
#pragma once

#include <qz/platform.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace langres {

// Hands the tests a module's resources as byte spans and decodes them front to back. Resource
// finds the bytes, Reader moves over them and throws Truncated before a read would pass the end,
// and ParseDialog uses a Reader to turn a dialog template into plain structures. A missing
// resource gives an empty span, not an error, so callers test for that first. The spans point into
// the module and end with it, while a parsed DialogTemplate owns copies.
inline std::span<const BYTE> Resource(HMODULE module, LPCWSTR type, LPCWSTR name) {
  HRSRC r = FindResourceW(module, name, type);
  if (!r) return {};
  auto* p = static_cast<const BYTE*>(LockResource(LoadResource(module, r)));
  return p ? std::span<const BYTE>(p, SizeofResource(module, r)) : std::span<const BYTE>();
}

// One type for every kind of short data, so a damaged resource ends a test with a clear message.
struct Truncated : std::runtime_error {
  Truncated() : std::runtime_error("resource data ends early") {}
};

class Reader {
 public:
  explicit Reader(std::span<const BYTE> data, size_t pos = 0) : data_(data), pos_(pos) {}
  template <typename T>
  T Get() {
    if (pos_ + sizeof(T) > data_.size()) throw Truncated();
    T v;
    // Copying byte by byte lets a value start at an odd or unaligned offset, as packed resource
    // fields do.
    std::memcpy(&v, data_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  // Consumes the terminator but leaves it out of the result. Without a terminator Get throws at
  // the end of the data.
  std::u16string WideZ() {
    std::u16string s;
    for (WCHAR c; (c = Get<WCHAR>()) != 0;) s += c;
    return s;
  }
  // Rounds up from the start of the data: 5 becomes 8, and 8 stays 8. This may step past the end;
  // the next Get then throws.
  void Align4() { pos_ = (pos_ + 3) & ~size_t(3); }
  void Skip(size_t n) {
    if (pos_ + n > data_.size()) throw Truncated();
    pos_ += n;
  }
  size_t pos() const { return pos_; }
  size_t size() const { return data_.size(); }

 private:
  std::span<const BYTE> data_;
  size_t pos_;
};

// A name field of a template: 0xFFFF and an ordinal, or a string.
struct NameOrOrdinal {
  // An unset ordinal with an empty text means the field was absent, which is what empty reports.
  std::optional<WORD> ordinal;
  std::u16string text;
  bool empty() const { return !ordinal && text.empty(); }
};

inline NameOrOrdinal ReadNameOrOrdinal(Reader& r) {
  NameOrOrdinal n;
  // The first word decides: 0 is no name, 0xFFFF announces an ordinal, and any other value is
  // already the first character, so it must be kept.
  WORD first = r.Get<WORD>();
  if (first == 0xFFFF) {
    n.ordinal = r.Get<WORD>();
  } else if (first != 0) {
    n.text += char16_t(first);
    for (WCHAR c; (c = r.Get<WCHAR>()) != 0;) n.text += c;
  }
  return n;
}

struct DialogItem {
  DWORD style = 0, exStyle = 0, helpId = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  NameOrOrdinal cls, text;
  std::vector<BYTE> creationData;
};

struct DialogTemplate {
  bool extended = false;
  WORD version = 0;
  DWORD style = 0, exStyle = 0, helpId = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  NameOrOrdinal menu, cls;
  std::u16string caption;
  WORD pointSize = 0, weight = 0;
  BYTE italic = 0, charset = 0;
  std::u16string face;
  std::vector<DialogItem> items;
  size_t end = 0;  // where the last item ends
};

// Walks a template as the dialog manager does; throws Truncated when it runs out.
inline DialogTemplate ParseDialog(std::span<const BYTE> data) {
  Reader r(data);
  DialogTemplate d;
  WORD count;
  // The extended form starts with a version word and then 0xFFFF. In the plain form these bytes
  // are the upper half of the style.
  if (data.size() >= 4 && data[2] == 0xFF && data[3] == 0xFF) {
    d.extended = true;
    d.version = r.Get<WORD>();
    r.Get<WORD>();
    d.helpId = r.Get<DWORD>();
    d.exStyle = r.Get<DWORD>();
    d.style = r.Get<DWORD>();
  } else {
    d.style = r.Get<DWORD>();
    d.exStyle = r.Get<DWORD>();
  }
  count = r.Get<WORD>();
  d.x = r.Get<short>();
  d.y = r.Get<short>();
  d.cx = r.Get<short>();
  d.cy = r.Get<short>();
  d.menu = ReadNameOrOrdinal(r);
  d.cls = ReadNameOrOrdinal(r);
  d.caption = r.WideZ();
  if (d.style & 0x40) {  // DS_SETFONT
    d.pointSize = r.Get<WORD>();
    // The plain form has just a size and a face name, so reading the extra fields there would
    // shift everything after them.
    if (d.extended) {
      d.weight = r.Get<WORD>();
      d.italic = r.Get<BYTE>();
      d.charset = r.Get<BYTE>();
    }
    d.face = r.WideZ();
  }
  for (WORD n = 0; n < count; ++n) {
    // Items start on a DWORD boundary, the first one included, whatever length the texts before
    // them have.
    r.Align4();
    DialogItem it;
    if (d.extended) {
      it.helpId = r.Get<DWORD>();
      it.exStyle = r.Get<DWORD>();
      it.style = r.Get<DWORD>();
    } else {
      it.style = r.Get<DWORD>();
      it.exStyle = r.Get<DWORD>();
    }
    it.x = r.Get<short>();
    it.y = r.Get<short>();
    it.cx = r.Get<short>();
    it.cy = r.Get<short>();
    // The extended form widened the id to a DWORD; the plain form keeps a WORD.
    it.id = d.extended ? r.Get<DWORD>() : r.Get<WORD>();
    it.cls = ReadNameOrOrdinal(r);
    it.text = ReadNameOrOrdinal(r);
    WORD extra = r.Get<WORD>();
    for (WORD b = 0; b < extra; ++b) it.creationData.push_back(r.Get<BYTE>());
    d.items.push_back(std::move(it));
  }
  d.end = r.pos();
  return d;
}

}  // namespace langres
