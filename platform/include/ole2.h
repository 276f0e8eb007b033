// Automation: IUnknown and IDispatch, BSTR and VARIANT, class creation and the
// running-object table, and the UUID service. The automation servers this system
// talks to lie outside it; a server (or a test's stand-in) makes its classes known
// with qz::RegisterClassFactory (qz/com.h) and its running objects with
// RegisterActiveObject. Objects live in the calling process.
#pragma once

#include <windows.h>

// Lets a caller create or find an automation object and call its members by name at run time. The
// usual path is CoInitialize, then CoCreateInstance or GetActiveObject for an interface pointer,
// GetIDsOfNames to turn a member name into a DISPID, and Invoke with the arguments packed as
// VARIANTs in a DISPPARAMS. Interface references are given up with Release, before the matching
// CoUninitialize; strings and variants go back through SysFreeString and VariantClear.
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
// The same C++ type as LPOLESTR, so the compiler accepts a plain text here; SysStringLen and
// SysFreeString rely on the length prefix that such a text lacks.
typedef OLECHAR* BSTR;
typedef unsigned short VARTYPE;
typedef LONG DISPID;
typedef LONG SCODE;
typedef short VARIANT_BOOL;
typedef const GUID& REFGUID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;
typedef GUID UUID;

// Minus one, with all bits set, so comparing it with TRUE (1) fails; test a VARIANT_BOOL against
// VARIANT_FALSE instead.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

enum VARENUM {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  // A flag added to a base type: VT_BYREF | VT_I4 is 0x4003 and selects plVal, a pointer to a LONG
  // held elsewhere, instead of lVal.
  VT_BYREF = 0x4000,
};

#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_ALL 0x17
#define ACTIVEOBJECT_STRONG 0x0
#define ACTIVEOBJECT_WEAK 0x1

#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003L)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005L)
#define DISP_E_EXCEPTION ((HRESULT)0x80020009L)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000EL)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define MK_E_UNAVAILABLE ((HRESULT)0x800401E3L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3L)
#define RPC_S_OK 0L
#define RPC_S_UUID_LOCAL_ONLY 1824L
#define RPC_S_OUT_OF_MEMORY 14L
typedef LONG RPC_STATUS;

struct IUnknown {
  virtual HRESULT WINAPI QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG WINAPI AddRef() = 0;
  virtual ULONG WINAPI Release() = 0;

 protected:
  // Protected, so deleting through an interface pointer does not compile and Release stays the way
  // to end a reference; not virtual, so no extra slot enters the virtual table that callers and
  // servers share.
  ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

struct ITypeInfo;

typedef struct tagVARIANT VARIANT;
struct IDispatch;
struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    SHORT iVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    double dblVal;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    LONG* plVal;
    SHORT* piVal;
    BSTR* pbstrVal;
    VARIANT* pvarVal;
  };
};
typedef VARIANT VARIANTARG;

typedef struct tagDISPPARAMS {
  VARIANTARG* rgvarg;  // the arguments, last one first
  // Ids of the named arguments, which take the first cNamedArgs entries of rgvarg; a property put
  // passes its new value this way.
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;

// Filled when Invoke returns DISP_E_EXCEPTION; the caller then frees the three strings.
typedef struct tagEXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  PVOID pfnDeferredFillIn;
  SCODE scode;
} EXCEPINFO;

struct IDispatch : IUnknown {
  virtual HRESULT WINAPI GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT WINAPI GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT WINAPI GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                       DISPID* rgDispId) = 0;
  virtual HRESULT WINAPI Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                                VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};

QZAPI const IID IID_IUnknown;
QZAPI const IID IID_IDispatch;
QZAPI const IID IID_NULL;
QZAPI BOOL IsEqualGUID(REFGUID a, REFGUID b);
#define IsEqualIID IsEqualGUID
#define IsEqualCLSID IsEqualGUID

// The apartment of the calling thread: each CoInitialize needs a CoUninitialize.
QZAPI HRESULT CoInitialize(LPVOID pvReserved);
QZAPI HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
QZAPI void CoUninitialize(void);
QZAPI HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
QZAPI HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);

// The running-object table.
QZAPI HRESULT RegisterActiveObject(IUnknown* punk, REFCLSID rclsid, DWORD dwFlags, DWORD* pdwRegister);
QZAPI HRESULT RevokeActiveObject(DWORD dwRegister, void* pvReserved);
QZAPI HRESULT GetActiveObject(REFCLSID rclsid, void* pvReserved, IUnknown** ppunk);

// BSTR: a length-prefixed, NUL-terminated UTF-16 text.
QZAPI BSTR SysAllocString(const OLECHAR* psz);
QZAPI BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
QZAPI void SysFreeString(BSTR bstrString);
QZAPI UINT SysStringLen(BSTR pbstr);

// Sets vt to VT_EMPTY without looking at the old contents. A fresh variant needs this before
// VariantClear, which acts on vt and could otherwise free or release a garbage pointer.
QZAPI void VariantInit(VARIANTARG* pvarg);
QZAPI HRESULT VariantClear(VARIANTARG* pvarg);

// UUIDs: random (version 4) UUIDs; text in lower case, 8-4-4-4-12.
QZAPI RPC_STATUS UuidCreate(UUID* Uuid);
// The text is allocated for the caller, who gives it back with RpcStringFreeA, not SysFreeString.
QZAPI RPC_STATUS UuidToStringA(const UUID* Uuid, unsigned char** StringUuid);
QZAPI RPC_STATUS RpcStringFreeA(unsigned char** String);
