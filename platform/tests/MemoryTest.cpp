// Reserved, committed and decommitted pages.
#include <qz/platform.h>

#include <gtest/gtest.h>

#include <cstring>

// Walks one 1 MiB reservation through commit, decommit, recommit and release. A page committed
// again must read as zero, while the committed pages beside it keep their bytes. The order
// matters: the fill at the start is what makes a later zero prove that the page was really
// dropped.
TEST(VirtualMemory, DecommittedPagesComeBackZeroAndLeaveTheirNeighbours) {
  constexpr SIZE_T kPage = 4096, kReserve = 1 << 20;
  auto* base = static_cast<BYTE*>(VirtualAlloc(nullptr, kReserve, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(VirtualAlloc(base, 3 * kPage, MEM_COMMIT, PAGE_READWRITE), base);
  std::memset(base, 0xA5, 3 * kPage);

  ASSERT_TRUE(VirtualFree(base + kPage, kPage, MEM_DECOMMIT));
  ASSERT_EQ(VirtualAlloc(base + kPage, kPage, MEM_COMMIT, PAGE_READWRITE), base + kPage);
  // Samples each page eight times; i / kPage is 1 for offsets 4096 to 8191, the recommitted page.
  for (SIZE_T i = 0; i < 3 * kPage; i += 512) EXPECT_EQ(base[i], i / kPage == 1 ? 0 : 0xA5) << i;

  // The whole committed range, then the reservation's last pages.
  ASSERT_TRUE(VirtualFree(base, 3 * kPage, MEM_DECOMMIT));
  ASSERT_EQ(VirtualAlloc(base, kPage, MEM_COMMIT, PAGE_READWRITE), base);
  EXPECT_EQ(base[0], 0);
  ASSERT_EQ(VirtualAlloc(base + kReserve - kPage, kPage, MEM_COMMIT, PAGE_READWRITE), base + kReserve - kPage);
  base[kReserve - 1] = 7;
  ASSERT_TRUE(VirtualFree(base + kReserve - kPage, kPage, MEM_DECOMMIT));
  ASSERT_EQ(VirtualAlloc(base + kReserve - kPage, kPage, MEM_COMMIT, PAGE_READWRITE), base + kReserve - kPage);
  EXPECT_EQ(base[kReserve - 1], 0);

  EXPECT_FALSE(VirtualFree(base + kPage, 0, MEM_RELEASE));  // only by its base
  EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
}
