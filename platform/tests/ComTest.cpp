// The automation stand-in: BSTR and VARIANT, class ids, creation and the running-object table.
#include <gtest/gtest.h>

#include <ole2.h>
#include <qz/com.h>

#include <cstring>

namespace {

// Checks the automation functions through what they return and through a reference count that can
// be read directly. Counted lives on the test's stack and starts with one reference; its Release
// just counts down and deletes nothing, so a test can compare `refs` after each step. The second
// test depends on its order: creation fails before CoInitialize, then for want of a factory, and
// works once one is registered.
struct Counted : IUnknown {
  int refs = 1;
  HRESULT WINAPI QueryInterface(REFIID iid, void** out) override {
    if (!IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }
  ULONG WINAPI AddRef() override { return ++refs; }
  ULONG WINAPI Release() override { return --refs; }
};

const CLSID kClass = {0x5C021472, 0x5FB1, 0x4273, {0x83, 0x21, 0xFF, 0xEB, 0x8C, 0xE2, 0x62, 0xB4}};

TEST(ComTest, TextsAndVariants) {
  BSTR s = SysAllocString(u"abc");
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[3], 0);
  // The length is given, so the NUL in the middle is part of the text and SysStringLen must still
  // answer 3.
  BSTR withNul = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(withNul), 3u);
  SysFreeString(withNul);
  SysFreeString(nullptr);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  // The VARIANT now owns the string, so it must not be freed separately.
  v.bstrVal = s;
  EXPECT_EQ(VariantClear(&v), S_OK);  // frees the text (the leak checker would see it otherwise)
  EXPECT_EQ(v.vt, VT_EMPTY);

  CLSID id;
  ASSERT_EQ(CLSIDFromString(u"{5C021472-5FB1-4273-8321-FFEB8CE262B4}", &id), S_OK);
  EXPECT_TRUE(IsEqualCLSID(id, kClass));
  ASSERT_EQ(CLSIDFromString(u"{5c021472-5fb1-4273-8321-ffeb8ce262b4}", &id), S_OK);
  EXPECT_TRUE(IsEqualCLSID(id, kClass));
  // In turn: empty text, missing braces, "G" where a hex digit belongs, and "+" in place of a
  // dash.
  for (const char16_t* bad : {u"", u"5C021472-5FB1-4273-8321-FFEB8CE262B4", u"{5C021472-5FB1-4273-8321-FFEB8CE262BG}",
                              u"{5C021472+5FB1-4273-8321-FFEB8CE262B4}"})
    EXPECT_EQ(CLSIDFromString(bad, &id), CO_E_CLASSSTRING);

  UUID u;
  unsigned char* text = nullptr;
  ASSERT_EQ(UuidCreate(&u), RPC_S_OK);
  ASSERT_EQ(UuidToStringA(&u, &text), RPC_S_OK);
  EXPECT_EQ(strlen(reinterpret_cast<char*>(text)), 36u);
  // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), where a UUID carries its
  // version.
  EXPECT_EQ(text[14], '4');  // a random UUID
  RpcStringFreeA(&text);
  EXPECT_EQ(text, nullptr);
}

TEST(ComTest, CreationAndRunningObjects) {
  // Starts as a non-null value so that the check below shows the failing call cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_ALL, IID_IUnknown, &out), CO_E_NOTINITIALIZED);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_ALL, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  Counted object;
  // The factory holds the local object by reference, so it must be revoked before the test ends.
  // QueryInterface adds the reference that the creator receives.
  qz::RegisterClassFactory(kClass, [&](REFIID iid, void** o) { return object.QueryInterface(iid, o); });
  ASSERT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_ALL, IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<IUnknown*>(&object));
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_ALL, IID_IDispatch, &out), E_NOINTERFACE);
  // Gives back the reference from the one successful creation; the refused IID_IDispatch request
  // added none.
  object.Release();
  qz::RevokeClassFactory(kClass);

  IUnknown* found = nullptr;
  EXPECT_EQ(GetActiveObject(kClass, nullptr, &found), MK_E_UNAVAILABLE);
  DWORD token = 0;
  ASSERT_EQ(RegisterActiveObject(&object, kClass, ACTIVEOBJECT_STRONG, &token), S_OK);
  // One reference is the object's own and one is held by the strong registration. GetActiveObject
  // adds a third, which the Release below returns.
  EXPECT_EQ(object.refs, 2);
  ASSERT_EQ(GetActiveObject(kClass, nullptr, &found), S_OK);
  EXPECT_EQ(found, &object);
  found->Release();
  EXPECT_EQ(RevokeActiveObject(token, nullptr), S_OK);
  EXPECT_EQ(RevokeActiveObject(token, nullptr), E_INVALIDARG);
  EXPECT_EQ(object.refs, 1);
  CoUninitialize();
}

}  // namespace
