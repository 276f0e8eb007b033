// The HTML host's argument list and the shared string of its values.
#include "HtmlArgs.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "PrivateHeap.h"

namespace uicore {

namespace {

// The one empty string: its count says "not shared" so that copies of it copy, which
// gives the empty string again; nothing ever writes to it or frees it.
struct EmptyBlock {
  SharedStringHeader header;
  WCHAR nul;
};
constinit EmptyBlock g_empty{{-1, 0, 0}, 0};

WCHAR* EmptyChars() { return &g_empty.nul; }

SharedStringHeader* HeaderOf(WCHAR* chars) { return reinterpret_cast<SharedStringHeader*>(chars) - 1; }

int TextLength(LPCWSTR text) { return text ? lstrlenW(text) : 0; }

// A block for n characters, count 1, length and capacity n, NUL-terminated; NULL when
// the pool has none.
WCHAR* NewBlock(int n) {
  if (n <= 0 || n > 0x3FFFFFF0) return nullptr;
  auto* header = static_cast<SharedStringHeader*>(
      PrivateAlloc(sizeof(SharedStringHeader) + sizeof(WCHAR) * (SIZE_T(n) + 1)));
  if (header == nullptr) return nullptr;
  header->nRefs = 1;
  header->nLength = n;
  header->nCapacity = n;
  auto* chars = reinterpret_cast<WCHAR*>(header + 1);
  chars[n] = 0;
  return chars;
}

}  // namespace

// ---------------------------------------------------------------- shared string

SharedString::SharedString() : chars_(EmptyChars()) {}

SharedString::SharedString(LPCWSTR text) : chars_(EmptyChars()) { Assign(text); }

SharedString::SharedString(const SharedString& other) : chars_(EmptyChars()) {
  if (other.Header()->nRefs >= 0) {
    chars_ = other.chars_;
    InterlockedIncrement(&MutableHeader()->nRefs);
  } else {
    Assign(other.chars_);
  }
}

SharedString& SharedString::operator=(const SharedString& other) {
  if (other.chars_ == chars_) return *this;
  if (other.Header()->nRefs >= 0) {
    WCHAR* shared = other.chars_;
    InterlockedIncrement(&HeaderOf(shared)->nRefs);
    Release();
    chars_ = shared;
  } else {
    Assign(other.chars_);
  }
  return *this;
}

SharedString& SharedString::operator=(LPCWSTR text) {
  Assign(text);
  return *this;
}

bool SharedString::IsSharedEmpty() const { return chars_ == EmptyChars(); }

void SharedString::Release() {
  if (IsSharedEmpty()) return;
  SharedStringHeader* header = MutableHeader();
  if (InterlockedDecrement(&header->nRefs) <= 0) PrivateFree(header);
  chars_ = EmptyChars();
}

bool SharedString::Assign(LPCWSTR text) {
  const int n = TextLength(text);
  if (n == 0) {
    Release();
    return true;
  }
  SharedStringHeader* header = MutableHeader();
  if (!IsSharedEmpty() && header->nRefs <= 1 && header->nCapacity >= n) {
    // The text may lie in this very block.
    std::memmove(chars_, text, sizeof(WCHAR) * SIZE_T(n));
    chars_[n] = 0;
    header->nLength = n;
    return true;
  }
  // The new block is filled before the old one goes, which may hold the text.
  WCHAR* block = NewBlock(n);
  if (block != nullptr) std::memcpy(block, text, sizeof(WCHAR) * SIZE_T(n));
  Release();
  if (block == nullptr) return false;
  chars_ = block;
  return true;
}

bool SharedString::Append(LPCWSTR text) { return AppendChars(text, TextLength(text)); }

bool SharedString::Append(const SharedString& other) {
  // A copy keeps the other block alive should it be this one.
  const SharedString hold(other);
  return AppendChars(hold.c_str(), hold.Length());
}

bool SharedString::AppendChars(LPCWSTR text, int count) {
  if (count <= 0) return true;
  const int length = Length();
  if (count > 0x3FFFFFF0 - length) return false;
  SharedStringHeader* header = MutableHeader();
  if (!IsSharedEmpty() && header->nRefs <= 1 && header->nCapacity - length >= count) {
    std::memmove(chars_ + length, text, sizeof(WCHAR) * SIZE_T(count));
    header->nLength = length + count;
    chars_[length + count] = 0;
    return true;
  }
  WCHAR* block = NewBlock(length + count);
  if (block == nullptr) return false;
  std::memcpy(block, chars_, sizeof(WCHAR) * SIZE_T(length));
  std::memcpy(block + length, text, sizeof(WCHAR) * SIZE_T(count));
  Release();
  chars_ = block;
  return true;
}

// ---------------------------------------------------------------- values

namespace {

void* DestroyValue(HtmlArgValue* self, UINT flags) {
  self->text.Release();
  if (flags & 1) {
    self->~HtmlArgValue();
    PrivateFree(self);
  }
  return self;
}

constexpr HtmlArgValueOps kValueOps{DestroyValue};

}  // namespace

HtmlArgValue::HtmlArgValue() : ops(&kValueOps), kind(kHtmlArgInt), value(0) {}

HtmlArgValue* HtmlArgValue::New() {
  void* block = PrivateAlloc(sizeof(HtmlArgValue));
  return block ? new (block) HtmlArgValue() : nullptr;
}

// ---------------------------------------------------------------- the list

namespace {

void DeleteValue(HtmlArgValue* value) {
  if (value != nullptr) value->ops->Destroy(value, 1);
}

// The value at index, or NULL when there is none (a negative index has none either).
HtmlArgValue* ValueAt(HtmlArgList* self, int index) {
  if (index < 0 || index >= self->count || index >= kHtmlArgMaxValues) return nullptr;
  return self->values[index];
}

void* DestroyList(HtmlArgList* self, UINT flags) {
  for (HtmlArgValue*& value : self->values) {
    DeleteValue(value);
    value = nullptr;
  }
  self->count = 0;
  self->name.text.Release();
  // What is left is the base, as while a derived object is torn down.
  self->ops = &g_HtmlArgListBaseOps;
  if (flags & 1) PrivateFree(self);
  return self;
}

int AddValue(HtmlArgList* self, LONG kind, LONG integer, LPCWSTR text) {
  if (self->count < 0 || self->count >= kHtmlArgMaxValues) return -1;
  HtmlArgValue* value = HtmlArgValue::New();
  if (value == nullptr) return -1;
  value->kind = kind;
  value->value = integer;
  if (kind == kHtmlArgString && !value->text.Assign(text)) {
    DeleteValue(value);
    return -1;
  }
  self->values[self->count] = value;
  return self->count++;
}

int AddString(HtmlArgList* self, LPCWSTR text) { return AddValue(self, kHtmlArgString, 0, text); }
int AddInt(HtmlArgList* self, LONG value) { return AddValue(self, kHtmlArgInt, value, nullptr); }

int SetString(HtmlArgList* self, int index, LPCWSTR text) {
  HtmlArgValue* value = ValueAt(self, index);
  if (value == nullptr) return 0;
  value->kind = kHtmlArgString;
  value->text.Assign(text);
  return 1;
}

int SetInt(HtmlArgList* self, int index, LONG integer) {
  HtmlArgValue* value = ValueAt(self, index);
  if (value == nullptr) return 0;
  value->kind = kHtmlArgInt;
  value->value = integer;
  value->text.Release();
  return 1;
}

int SetNameString(HtmlArgList* self, LPCWSTR text) {
  self->name.kind = kHtmlArgString;
  self->name.text.Assign(text);
  return 1;
}

int SetNameInt(HtmlArgList* self, LONG integer) {
  self->name.kind = kHtmlArgInt;
  self->name.value = integer;
  self->name.text.Release();
  return 1;
}

LPCWSTR GetString(HtmlArgList* self, int index) {
  HtmlArgValue* value = ValueAt(self, index);
  return value ? value->text.c_str() : nullptr;
}

LONG GetInt(HtmlArgList* self, int index) {
  HtmlArgValue* value = ValueAt(self, index);
  return value ? value->value : 0;
}

LPCWSTR GetNameString(HtmlArgList* self) { return self->name.text.c_str(); }
LONG GetNameInt(HtmlArgList* self) { return self->name.value; }

// ---------------------------------------------------------------- the base

void PureCalled() { OutputDebugStringW(u"QZ2PS3C: Pure virtual function called.\r\n"); }

void* DestroyBase(HtmlArgList* self, UINT flags) {
  if (flags & 1) PrivateFree(self);
  return self;
}
int PureAddString(HtmlArgList*, LPCWSTR) { return PureCalled(), 0; }
int PureAddInt(HtmlArgList*, LONG) { return PureCalled(), 0; }
int PureSetString(HtmlArgList*, int, LPCWSTR) { return PureCalled(), 0; }
int PureSetInt(HtmlArgList*, int, LONG) { return PureCalled(), 0; }
int PureSetNameString(HtmlArgList*, LPCWSTR) { return PureCalled(), 0; }
int PureSetNameInt(HtmlArgList*, LONG) { return PureCalled(), 0; }
LPCWSTR PureGetString(HtmlArgList*, int) { return PureCalled(), nullptr; }
LONG PureGetInt(HtmlArgList*, int) { return PureCalled(), 0; }
LPCWSTR PureGetNameString(HtmlArgList*) { return PureCalled(), nullptr; }
LONG PureGetNameInt(HtmlArgList*) { return PureCalled(), 0; }

}  // namespace

const HtmlArgListOps g_HtmlArgListBaseOps{DestroyBase,   PureAddString,     PureAddInt,      PureSetString,
                                          PureSetInt,    PureSetNameString, PureSetNameInt,  PureGetString,
                                          PureGetInt,    PureGetNameString, PureGetNameInt};
const HtmlArgListOps g_HtmlArgListOps{DestroyList, AddString,  AddInt,      SetString,     SetInt,    SetNameString,
                                      SetNameInt,  GetString,  GetInt,      GetNameString, GetNameInt};

HtmlArgList::HtmlArgList() : ops(&g_HtmlArgListOps), count(0), values{} {}

HtmlArgList* HtmlArgList::New() {
  void* block = PrivateAlloc(sizeof(HtmlArgList));
  return block ? new (block) HtmlArgList() : nullptr;
}

}  // namespace uicore
