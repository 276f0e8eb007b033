// An encoder that cannot be set up says so, leaves nothing allocated and writes
// nothing; the chain then pushes no node.
#include <DctFilter.h>
#include <FlateFilter.h>

#include "EncoderTestSupport.h"

using namespace filters_test;

namespace {

// Three components per pixel, so a whole image is 32 * 16 * 3 = 1536 bytes; the close test below
// writes exactly that much.
const DctParams kDct{32, 16, 1, 75, 0, 0};

// The DCT encoder alone gets parameters here, so every other kind, Flate included, has to
// initialise from a null argument.
const void* ArgFor(WORD kind) { return kind == FILTER_DCT ? static_cast<const void*>(&kDct) : nullptr; }

}  // namespace

// Each round uses a fresh heap that refuses one allocation, numbered from 0. An init needing 3
// allocations must fail for failAt 0, 1 and 2; at 3 the count stays at 3, which is not above
// failAt, and the round is the successful one that ends the loop.
TEST(EncoderInit, EveryFailedAllocationFailsTheInitAndFreesWhatWasTaken) {
  for (WORD kind : {FILTER_RUNLENGTH, FILTER_ASCII85, FILTER_ASCIIHEX, FILTER_TBCP, FILTER_PSSTRING, FILTER_LZW,
                    FILTER_FLATE, FILTER_DCT}) {
    SCOPED_TRACE(kind);
    const EncoderOps* ops = FindEncoderOps(kind);
    ASSERT_NE(ops, nullptr);
    // Fail the first allocation, then the second, ... until the init needs no more.
    for (long failAt = 0;; ++failAt) {
      CountingAllocator heap;
      heap.failAt = failAt;
      FilterAllocator alloc = heap.allocator();
      RecordingSink out;
      FilterSink sink = out.sink();
      // A non-null start value, so that finding null after a failure proves the init cleared it.
      void* state = reinterpret_cast<void*>(1);
      BOOL ok = ops->pfnInit(&state, &alloc, &sink, ArgFor(kind));
      if (heap.allocations <= failAt) {
        // Every allocation succeeded: the init must have too.
        ASSERT_TRUE(ok);
        EXPECT_GE(failAt, 1);
        // A DCT encoder closed before its rows reports the stream unfinished.
        EXPECT_EQ(ops->pfnClose(state, &sink), kind != FILTER_DCT);
        // Holds for DCT as well: a close that returns FALSE must still free the state.
        EXPECT_TRUE(heap.live.empty());
        break;
      }
      EXPECT_FALSE(ok) << "allocation " << failAt;
      EXPECT_EQ(state, nullptr);
      EXPECT_TRUE(heap.live.empty()) << "allocation " << failAt;
      EXPECT_TRUE(out.writes.empty());
      // Ends the test if an init goes on failing however many allocations it is granted.
      ASSERT_LT(failAt, 100);
    }
  }
}

TEST(EncoderInit, AnAllocatorWithoutFunctionsIsRefused) {
  FilterAllocator broken{nullptr, nullptr, nullptr};
  for (WORD kind : {FILTER_RUNLENGTH, FILTER_LZW, FILTER_FLATE, FILTER_DCT}) {
    void* state = nullptr;
    RecordingSink out;
    FilterSink sink = out.sink();
    EXPECT_FALSE(FindEncoderOps(kind)->pfnInit(&state, &broken, &sink, ArgFor(kind))) << kind;
    EXPECT_EQ(state, nullptr);
  }
}

TEST(EncoderInit, TheJpegLibraryRefusingItsParametersFailsTheInit) {
  struct Case {
    const char* name;
    const DctParams* params;
  };
  const DctParams zeroWidth{0, 10, 1, 75, 0, 0};
  const DctParams zeroHeight{10, 0, 0, 75, 0, 0};
  const DctParams tooWide{70000, 10, 0, 75, 0, 0};
  // Times 3 components this overflows 32 bits: a row size computed there would wrap to 0xFFFFFFFD.
  const DctParams hugeWidth{0xFFFFFFFFu, 10, 1, 75, 0, 0};
  for (const Case& c : {Case{"no_params", nullptr}, Case{"zero_width", &zeroWidth}, Case{"zero_height", &zeroHeight},
                        Case{"too_wide", &tooWide}, Case{"huge_width", &hugeWidth}}) {
    SCOPED_TRACE(c.name);
    CountingAllocator heap;
    FilterAllocator alloc = heap.allocator();
    RecordingSink out;
    FilterSink sink = out.sink();
    void* state = nullptr;
    EXPECT_FALSE(FindEncoderOps(FILTER_DCT)->pfnInit(&state, &alloc, &sink, c.params));
    EXPECT_EQ(state, nullptr);
    EXPECT_TRUE(heap.live.empty());
    EXPECT_TRUE(out.writes.empty());  // no partial JPEG header reaches the sink
  }
}

TEST(EncoderInit, EncodersFreeEverythingAtClose) {
  for (WORD kind : {FILTER_RUNLENGTH, FILTER_ASCII85, FILTER_ASCIIHEX, FILTER_TBCP, FILTER_PSSTRING, FILTER_LZW,
                    FILTER_FLATE, FILTER_DCT}) {
    CountingAllocator heap;
    FilterAllocator alloc = heap.allocator();
    {
      Encoder e(kind, ArgFor(kind), &alloc);
      ASSERT_TRUE(e.initialised());
      // Shows that the init really drew on this heap; without it the empty check after the scope
      // would prove nothing.
      EXPECT_FALSE(heap.live.empty());
      e.Write(TestImage(32, 16, 3));
      e.Close();
    }
    EXPECT_TRUE(heap.live.empty()) << kind;
  }
}
