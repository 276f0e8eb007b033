// The binder of host libraries opened on first use, on the host's real zlib: a library
// that binds, one that cannot be found, one that lacks a function, and many threads
// asking at once.
#include <gtest/gtest.h>

#include <qz/hostlibrary.h>
#include <qz/platform.h>

#include <dlfcn.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A few of zlib's functions, declared here as a table of the platform declares them.
struct ZlibCalls {
  const char* (*zlibVersion)() = nullptr;
  unsigned long (*crc32)(unsigned long crc, const unsigned char* buf, unsigned int len) = nullptr;
  void* qz_no_such_function = nullptr;
};

size_t DebugLinesWith(const std::string& words) {
  size_t n = 0;
  for (const std::u16string& line : qz::DebugLines())
    if (qz::Narrow(line).find(words) != std::string::npos) ++n;
  return n;
}

TEST(HostLibrary, APresentLibraryBindsEveryFunctionOnce) {
  ZlibCalls calls;
  // The first name is not there: the next is tried.
  qz::HostLibrary zlib("zlib", {"libqz-absent-zlib.so.1", "libz.so.1"},
                       {QZ_HOST_FUNCTION(calls, zlibVersion) QZ_HOST_FUNCTION(calls, crc32)});
  EXPECT_FALSE(zlib.Bound());
  ASSERT_TRUE(zlib.Bind()) << zlib.Error();
  EXPECT_TRUE(zlib.Bound());
  EXPECT_TRUE(zlib.Error().empty());
  EXPECT_NE(zlib.File().find("libz.so"), std::string::npos) << zlib.File();
  ASSERT_NE(calls.crc32, nullptr);
  const unsigned char check[] = "123456789";
  EXPECT_EQ(calls.crc32(0, check, 9), 0xCBF43926ul);  // the CRC-32 check value
  EXPECT_EQ(std::string(calls.zlibVersion()).substr(0, 1), "1");
  // A second call binds nothing again.
  calls.crc32 = nullptr;
  EXPECT_TRUE(zlib.Bind());
  EXPECT_EQ(calls.crc32, nullptr);
}

// A library that cannot be had is an answer with the cause in words, for every call,
// never the end of the process; no slot is filled.
TEST(HostLibrary, AMissingLibraryOrFunctionIsAnErrorInWords) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<qz::HostLibrary>(ZlibCalls&)> make;
    DWORD error;
    std::vector<std::string> words;  // each in the error
  };
  const Case cases[] = {
      {"no such library",
       [](ZlibCalls& calls) {
         return std::make_unique<qz::HostLibrary>("libqzabsent", std::initializer_list<const char*>{"libqz-absent.so.7", "libqz-absent-too.so.7"},
                                                  std::initializer_list<qz::HostFunction>{QZ_HOST_FUNCTION(calls, zlibVersion)});
       },
       ERROR_MOD_NOT_FOUND,
       {"libqzabsent cannot be loaded", "libqz-absent.so.7", "libqz-absent-too.so.7"}},
      {"no such function",
       [](ZlibCalls& calls) {
         return std::make_unique<qz::HostLibrary>(
             "zlib", std::initializer_list<const char*>{"libz.so.1"},
             std::initializer_list<qz::HostFunction>{QZ_HOST_FUNCTION(calls, zlibVersion)
                                                         QZ_HOST_FUNCTION(calls, qz_no_such_function)});
       },
       ERROR_PROC_NOT_FOUND,
       {"zlib cannot be used", "libz.so", "has no qz_no_such_function"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZlibCalls calls;
    const std::unique_ptr<qz::HostLibrary> library = c.make(calls);
    qz::ClearDebugLines();
    for (int call = 0; call < 2; ++call) {
      SetLastError(ERROR_SUCCESS);
      EXPECT_FALSE(library->Bind());
      EXPECT_EQ(GetLastError(), c.error) << "call " << call;
    }
    EXPECT_FALSE(library->Bound());
    for (const std::string& w : c.words) EXPECT_NE(library->Error().find(w), std::string::npos) << library->Error();
    EXPECT_EQ(calls.zlibVersion, nullptr) << "a slot was filled";
    EXPECT_EQ(qz::HostLibraryFailure(), library->Error());
    EXPECT_EQ(DebugLinesWith(library->Error()), 1u) << "the cause goes to the debug output once";
  }
}

// Threads asking at the same time open the library once: one answer, one debug line.
TEST(HostLibrary, ThreadsAskingAtOnceBindOnce) {
  ZlibCalls good;
  qz::HostLibrary zlib("zlib", {"libz.so.1"}, {QZ_HOST_FUNCTION(good, crc32)});
  ZlibCalls bad;
  qz::HostLibrary absent("libqzabsent", {"libqz-absent.so.3"}, {QZ_HOST_FUNCTION(bad, crc32)});
  qz::ClearDebugLines();
  std::atomic<int> bound{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (zlib.Bind() && good.crc32 != nullptr) ++bound;
      if (!absent.Bind() && GetLastError() == ERROR_MOD_NOT_FOUND && !absent.Error().empty()) ++refused;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bound.load(), 8);
  EXPECT_EQ(refused.load(), 8);
  EXPECT_EQ(DebugLinesWith("libqzabsent cannot be loaded"), 1u);
}

}  // namespace
