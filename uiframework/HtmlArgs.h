// The argument list the core hands the HTML host with each of its messages, and the
// reference-counted wide string its values hold.
//
// The host lives in a module of its own and calls the list through its operation
// table, so the table is a fixed record of functions in a fixed order, each taking the
// object as its first argument; the C++ members below only call through it. Values and
// string blocks come from the core's private heap.
#pragma once

#include <windows.h>

namespace uicore {

// ---------------------------------------------------------------- shared string
// The characters of a string, preceded by this header in the same block.
struct SharedStringHeader {
  LONG nRefs;      // negative: the block is not shared; copies copy it
  LONG nLength;    // characters, without the NUL
  LONG nCapacity;  // characters the block holds, without the NUL
};
static_assert(sizeof(SharedStringHeader) == 12);

class SharedString {
 public:
  SharedString();
  SharedString(LPCWSTR text);  // NULL counts as empty
  SharedString(const SharedString& other);
  SharedString& operator=(const SharedString& other);
  SharedString& operator=(LPCWSTR text);
  ~SharedString() { Release(); }

  // false when the pool had no block; the string is then empty (assign) or unchanged
  // (append).
  bool Assign(LPCWSTR text);
  bool Append(LPCWSTR text);
  bool Append(const SharedString& other);

  LPCWSTR c_str() const { return chars_; }
  int Length() const { return Header()->nLength; }
  // Drops this string's hold on its block; the string is then empty.
  void Release();

  // For checks: the block's header, and whether this is the one shared empty string.
  const SharedStringHeader* Header() const { return reinterpret_cast<const SharedStringHeader*>(chars_) - 1; }
  bool IsSharedEmpty() const;

 private:
  SharedStringHeader* MutableHeader() { return reinterpret_cast<SharedStringHeader*>(chars_) - 1; }
  bool AppendChars(LPCWSTR text, int count);

  WCHAR* chars_;
};

// ---------------------------------------------------------------- argument list
enum : LONG { kHtmlArgInt = 1, kHtmlArgString = 2 };
inline constexpr LONG kHtmlArgMaxValues = 3;

struct HtmlArgValue;
struct HtmlArgValueOps {
  void* (*Destroy)(HtmlArgValue* self, UINT flags);  // flags bit 0: free the object
};

// One value: an integer or a string.
struct HtmlArgValue {
  const HtmlArgValueOps* ops;
  LONG kind;
  LONG value;  // an integer value's integer; a string value keeps the one it had
  SharedString text;  // empty for an integer value

  // A new integer value 0 with an empty text from the core's pool; NULL without memory.
  static HtmlArgValue* New();
  HtmlArgValue();
  ~HtmlArgValue() = default;
  HtmlArgValue(const HtmlArgValue&) = delete;
  HtmlArgValue& operator=(const HtmlArgValue&) = delete;
};

struct HtmlArgList;
// The operations of a list, in their slot order.
struct HtmlArgListOps {
  void* (*Destroy)(HtmlArgList* self, UINT flags);  // flags bit 0: free the object
  int (*AddString)(HtmlArgList* self, LPCWSTR text);
  int (*AddInt)(HtmlArgList* self, LONG value);
  int (*SetString)(HtmlArgList* self, int index, LPCWSTR text);
  int (*SetInt)(HtmlArgList* self, int index, LONG value);
  int (*SetNameString)(HtmlArgList* self, LPCWSTR text);
  int (*SetNameInt)(HtmlArgList* self, LONG value);
  LPCWSTR (*GetString)(HtmlArgList* self, int index);
  LONG (*GetInt)(HtmlArgList* self, int index);
  LPCWSTR (*GetNameString)(HtmlArgList* self);
  LONG (*GetNameInt)(HtmlArgList* self);
};
static_assert(sizeof(HtmlArgListOps) == 11 * sizeof(void*));

// The table of the list's base: slots 1 to 10 are pure and only complain. A list
// carries it again once it has been destroyed.
extern const HtmlArgListOps g_HtmlArgListBaseOps;
extern const HtmlArgListOps g_HtmlArgListOps;

// A name and up to three values; built on the sender's stack, sent as a message's
// lParam and destroyed after the message returns.
struct HtmlArgList {
  const HtmlArgListOps* ops;
  LONG count;
  HtmlArgValue* values[kHtmlArgMaxValues];
  HtmlArgValue name;

  HtmlArgList();
  ~HtmlArgList() { ops->Destroy(this, 0); }
  HtmlArgList(const HtmlArgList&) = delete;
  HtmlArgList& operator=(const HtmlArgList&) = delete;

  // A list from the core's pool, for a receiver that frees it with Destroy(1).
  static HtmlArgList* New();

  int AddString(LPCWSTR text) { return ops->AddString(this, text); }
  int AddInt(LONG value) { return ops->AddInt(this, value); }
  int SetString(int index, LPCWSTR text) { return ops->SetString(this, index, text); }
  int SetInt(int index, LONG value) { return ops->SetInt(this, index, value); }
  int SetNameString(LPCWSTR text) { return ops->SetNameString(this, text); }
  int SetNameInt(LONG value) { return ops->SetNameInt(this, value); }
  LPCWSTR GetString(int index) { return ops->GetString(this, index); }
  LONG GetInt(int index) { return ops->GetInt(this, index); }
  LPCWSTR GetNameString() { return ops->GetNameString(this); }
  LONG GetNameInt() { return ops->GetNameInt(this); }
};

}  // namespace uicore
