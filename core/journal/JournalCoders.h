// The encodings inside journal records: the byte-run and nibble row coders, bitmaps
// as tile streams, and the compact point stream of paths. Each coder has its decoder
// beside it; decoders read only the bytes they are given and report malformed input.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "JournalFormat.h"

namespace journal {

// ---------------------------------------------------------------- row coders
// Byte-run code of one row: repeat runs of 3 to 129 equal bytes, literal runs of up
// to 128 bytes.
void EncodeByteRun(const BYTE* row, size_t n, ByteSink& out);
// The row XORed with `previous` (NULL for a tile's first row) is byte-run coded.
void EncodeXorPackBits(const BYTE* row, const BYTE* previous, size_t n, ByteSink& out);
// Decodes one XOR-run coded row into `rowBuffer` (n bytes, holding the previous row
// of the tile, zeros for its first): every decoded byte is XORed into it. Returns the
// bytes consumed, 0 when the data ends early or a run overshoots the row.
size_t DecodeXorRun(BYTE* rowBuffer, size_t n, const BYTE* data, size_t available);

// Nibble code of one row of deltas (zero runs, runs of small values as 4-bit nibbles,
// literals).
void EncodeNibbles(const BYTE* values, size_t n, ByteSink& out);
// 24 bits per pixel: the row split into three planes (order 2, 1, 0 when
// `reversePlanes`, else 0, 1, 2), differenced against `previous` (NULL for a tile's
// first row) and against the preceding value, then nibble coded.
void EncodePlaneDeltaNibble(const BYTE* row, const BYTE* previous, size_t pixels, bool reversePlanes, ByteSink& out);
// Decodes one plane-delta row into `planes` (3 x pixels bytes, plane after plane,
// holding the tile's previous row in the same form). Returns the bytes consumed, 0 on
// malformed data.
size_t DecodePlaneDelta(BYTE* planes, size_t n, const BYTE* data, size_t available);

// ---------------------------------------------------------------- bitmaps
struct JournalBitmapHead {
  DWORD dwSizeIndex;   // index into the bitmap-size table
  DWORD dwColorTable;  // colour-table record id, 0 = none
  INT32 iWidth;
  INT32 iHeight;       // > 0 bottom row first, < 0 top row first
  WORD wBitsPerPixel;  // 1, 4, 8, 16, 24, 32
  WORD wCompression;   // 0 tiles, 1 RLE8, 2 RLE4
};
void WriteBitmapHead(ByteSink& out, const JournalBitmapHead& h);
JournalBitmapHead ReadBitmapHead(ByteReader& in);
// The rows of a bitmap, whichever row comes first.
inline LONGLONG BitmapRows(const JournalBitmapHead& h) { return h.iHeight < 0 ? -LONGLONG(h.iHeight) : LONGLONG(h.iHeight); }

inline DWORD TileSizeFor(WORD bitsPerPixel) { return bitsPerPixel == 1 ? 512 : 256; }
// Bytes of a row of `pixels` pixels, packed.
inline size_t PackedRowBytes(size_t pixels, WORD bitsPerPixel) { return (pixels * bitsPerPixel + 7) / 8; }
bool ValidBitmapDepth(WORD bitsPerPixel);

// Codes `rows` stored rows (each `stride` bytes apart, the first row first in storage
// order) as a tile stream.
void EncodeBitmapTiles(const BYTE* bits, size_t stride, DWORD width, DWORD rows, WORD bitsPerPixel,
                       bool reversePlanes, ByteSink& out);
// Decodes a tile stream into rows of `stride` bytes (stride at least the packed row);
// false when the stream is malformed, shorter than the tiles need or the sizes do not
// fit. Unused stream bytes at the end are allowed.
bool DecodeBitmapTiles(const BYTE* stream, size_t size, DWORD width, DWORD rows, WORD bitsPerPixel, BYTE* out,
                       size_t stride);

// ---------------------------------------------------------------- paths
// One enumerated block of a path: its flags (PD_*) and points in 28.4.
struct PathChunk {
  DWORD flags;
  std::vector<POINTFIX> points;
};
// Appends a chunk's head and point runs. `previous` carries the last point between
// chunks; a chunk that begins a sub-path starts from (0, 0). False when the chunk
// cannot be coded (no points, or a point count that does not match its segments).
bool EncodePathChunk(const PathChunk& chunk, POINTFIX& previous, ByteSink& out);
// Decodes path data of `size` bytes into chunks with points in 28.4 (whole units x 16).
// False on malformed data or more than `maxPoints` points in all.
bool DecodePathData(const BYTE* data, size_t size, std::vector<PathChunk>& chunks, size_t maxPoints = 1u << 24);

}  // namespace journal
