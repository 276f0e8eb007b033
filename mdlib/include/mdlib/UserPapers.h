// User-defined papers: named sizes kept per printer, in the printer data value
// "UserDefinedPaperMetrics" or in a ".upm" file in the system directory, offered
// after the model's papers under ids from the model's first user paper id on.
#pragma once

#include <windows.h>

#include <cstddef>

#include "mdlib/DriverInstance.h"

// One stored record: 188 bytes, little-endian, no header, no padding between records.
#pragma pack(push, 1)
struct UserPaperRecord {
  WCHAR szPaperName[64];   // not always terminated in storage
  INT32 iWidth;            // MI_Resolution units
  INT32 iHeight;
  DWORD dwReserved[10];    // the writer's; kept as stored
  INT32 iPaperId;          // not read from storage: handed out as first id + number
  INT32 iBasePaperIndex;   // the model paper this paper is based on
  DWORD dwReserved2;
};
#pragma pack(pop)
static_assert(sizeof(UserPaperRecord) == 188);
static_assert(offsetof(UserPaperRecord, iWidth) == 128);
static_assert(offsetof(UserPaperRecord, iHeight) == 132);
static_assert(offsetof(UserPaperRecord, dwReserved) == 136);
static_assert(offsetof(UserPaperRecord, iPaperId) == 176);
static_assert(offsetof(UserPaperRecord, iBasePaperIndex) == 180);
static_assert(offsetof(UserPaperRecord, dwReserved2) == 184);

inline constexpr WCHAR kUserPaperValueName[] = u"UserDefinedPaperMetrics";
inline constexpr WCHAR kDefaultUpmBaseName[] = u"PAPERDEF";
inline constexpr DWORD kDefaultUserPaperCapacity = 16;
inline constexpr DWORD kMaxUserPaperCapacity = 1000;  // a capacity taken from a setting is clamped to 1..1000
// Ids of the user-paper page's items.
inline constexpr DWORD kItemUserPaperCapacity = 7099;
inline constexpr DWORD kItemUserPaperSource = 7098;
inline constexpr DWORD kItemUpmBaseName = 7096;

BOOL LoadUserPapers(DriverInstance* instance, BYTE* settings);
INT32 GetUserPaperCount(DriverInstance* instance, BYTE* settings);
BOOL GetUserPaperName(DriverInstance* instance, BYTE* settings, INT32 n, WCHAR* out, INT32 cch);
BOOL GetUserPaper(DriverInstance* instance, BYTE* settings, INT32 n, UserPaperRecord* out);
INT32 ResolveUserPaperId(DriverInstance* instance, BYTE* settings, INT32 paperId);
// The first user paper id of the instance's store, 0 while no user papers are read.
INT32 GetFirstUserPaperId(DriverInstance* instance, BYTE* settings);
void FreeUserPapers();

// The address of a setting in the settings buffer; NULL for location 0.
BYTE* GetSettingPointerCached(const DriverInstance* instance, BYTE* settings, DWORD location);

// Builds "<system directory>\<name with '/' and '\' as '_'>.upm"; FALSE when it
// would not fit in cch (at most 260) characters.
BOOL BuildUpmFilePath(WCHAR* out, size_t cch, const WCHAR* name);

// Holds the user-paper lock for a scope: a paper translation keeps the papers it
// reads from being freed or rebuilt by another thread meanwhile.
class UserPaperLock {
 public:
  UserPaperLock();
  ~UserPaperLock();
  UserPaperLock(const UserPaperLock&) = delete;
  UserPaperLock& operator=(const UserPaperLock&) = delete;
};
