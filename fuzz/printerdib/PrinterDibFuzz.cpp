// Fuzz target: an application's DIBs on a printer DC of the installed driver:
// StretchDIBits, SetDIBitsToDevice and a DIB pattern brush, under a mapping the
// input chooses, in one document of one page that the driver writes to the port, on
// a DC the process keeps.
//
// An input is a flags byte, 16 coordinates (32-bit; flags & 1: 16-bit values
// instead), a BITMAPINFOHEADER, a colour table of up to 256 entries, and the bits
// (the rest). As an application does, the harness hands in as many bits as the header
// says (bytes past the input are zeros); a DIB larger than 4 MB is not drawn.
#include <qz/platform.h>
#include <wingdi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzPrinter.h"

namespace {

struct Input {
  const uint8_t* p;
  size_t left;
  void Take(void* out, size_t n) {
    std::memset(out, 0, n);
    const size_t k = std::min(n, left);
    if (k) std::memcpy(out, p, k);
    p += k;
    left -= k;
  }
};

constexpr size_t kMaxBits = 4u << 20;

// The bytes of `scans` rows of the DIB the header describes; 0 when too many.
size_t BitsBytes(const BITMAPINFOHEADER& h, long long scans) {
  const long long stride = ((long long)std::max<LONG>(h.biWidth, 0) * h.biBitCount + 31) / 32 * 4;
  if (stride <= 0 || scans <= 0 || stride > (long long)kMaxBits || scans > (long long)kMaxBits) return 0;
  const long long bytes = stride * scans;
  return size_t(bytes) <= kMaxBits ? size_t(bytes) : 0;
}

std::vector<BYTE> Bits(size_t bytes, const Input& in) {
  std::vector<BYTE> bits(bytes);
  if (const size_t k = std::min(bytes, in.left)) std::memcpy(bits.data(), in.p, k);
  return bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qz::fuzz::Input input;
  static qz::fuzz::InstalledPrinter printer("printer_dib_fuzz");
  if (!printer.ready) std::abort();
  Input in{data, size};
  uint8_t flags = 0;
  in.Take(&flags, 1);
  int32_t c[16];
  if (flags & 1) {
    int16_t s[16];
    in.Take(s, sizeof s);
    for (int i = 0; i < 16; ++i) c[i] = s[i];
  } else {
    in.Take(c, sizeof c);
  }
  // The header and its colour table in one block as large as any header may claim.
  std::vector<BYTE> info(4096 + 12 + 256 * 4);
  in.Take(info.data(), sizeof(BITMAPINFOHEADER));
  in.Take(info.data() + sizeof(BITMAPINFOHEADER), 256 * 4);
  const auto* bmi = reinterpret_cast<const BITMAPINFO*>(info.data());
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  const long long height = h.biHeight < 0 ? -(long long)h.biHeight : h.biHeight;
  const UINT usage = flags & 2 ? DIB_PAL_COLORS : DIB_RGB_COLORS;
  static const DWORD kRops[] = {SRCCOPY, SRCAND, SRCPAINT, SRCINVERT, MERGECOPY, PATCOPY, NOTSRCCOPY, 0x00B8074A};

  // One DC for the process, as an application keeps one for its jobs: enabling the
  // driver's device for each input would cost more than its page. What an input
  // changes of the DC (its mapping) is put back after it.
  static const qz::fuzz::KeptDc kept;
  const HDC dc = kept.dc;
  if (dc == nullptr) std::abort();
  const int saved = SaveDC(dc);
  DOCINFOW di{sizeof(DOCINFOW), u"DIB page", nullptr, nullptr, 0};
  if (StartDocW(dc, &di) > 0) {
    StartPage(dc);
    if (flags & 4) {
      SetMapMode(dc, MM_ANISOTROPIC);
      SetWindowExtEx(dc, c[12] ? c[12] : 1, c[13] ? c[13] : 1, nullptr);
      SetViewportExtEx(dc, c[14] ? c[14] : 1, c[15] ? c[15] : 1, nullptr);
      SetViewportOrgEx(dc, c[14] / 2, c[15] / 2, nullptr);
    }
    if (const size_t bytes = BitsBytes(h, height)) {
      const std::vector<BYTE> bits = Bits(bytes, in);
      StretchDIBits(dc, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], bits.data(), bmi, usage,
                    kRops[(flags >> 3) & 7]);
      // A packed DIB for a pattern brush: the header, its table, then the bits (the
      // platform finds the bits after the table the header claims, within the block).
      std::vector<BYTE> packed(info.size() + bytes);
      std::memcpy(packed.data(), info.data(), info.size());
      std::memcpy(packed.data() + info.size(), bits.data(), bytes);
      if (HBRUSH brush = CreateDIBPatternBrushPt(packed.data(), usage)) {
        HGDIOBJ old = SelectObject(dc, brush);
        SetBrushOrgEx(dc, c[8], c[9], nullptr);
        PatBlt(dc, c[0], c[1], c[2], c[3], PATCOPY);
        Rectangle(dc, c[4], c[5], c[6], c[7]);
        SelectObject(dc, old);
        DeleteObject(brush);
      }
    }
    const UINT scans = UINT(c[10]) % 70000, start = UINT(c[11]);
    if (const size_t bytes = BitsBytes(h, scans)) {
      const std::vector<BYTE> bits = Bits(bytes, in);
      SetDIBitsToDevice(dc, c[0], c[1], DWORD(c[2]), DWORD(c[3]), c[4], c[5], start, scans, bits.data(), bmi, usage);
    }
    EndPage(dc);
    EndDoc(dc);
  }
  RestoreDC(dc, saved);
  return 0;
}
