// RunLength, ASCII85, ASCIIHex, TBCP and PostScript-string encoders.
#include "TextEncoders.h"

#include <algorithm>
#include <cstring>

#include "FilterState.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// ---- RunLength -------------------------------------------------------------------

class RunLengthBlock {
 public:
  // Collects the records of one block in the state's abOut and sends them when the next record
  // would not fit. The fill count lives here and not in the state, so whatever is still collected
  // goes out only through Finish.
  RunLengthBlock(RunLengthState* pState, const FilterSink* pSink) : m_pState(pState), m_pSink(pSink) {}

  // Literal records of 1 to 128 bytes: length byte count-1, then the bytes.
  BOOL Literal(const BYTE* pb, DWORD cb) {
    while (cb > 0) {
      // 300 literal bytes become records of 128, 128 and 44 bytes with length bytes 127, 127 and
      // 43.
      DWORD k = std::min<DWORD>(cb, 128);
      if (!Room(k + 1)) return FALSE;
      m_pState->abOut[m_cOut++] = static_cast<BYTE>(k - 1);
      std::memcpy(m_pState->abOut + m_cOut, pb, k);
      m_cOut += k;
      pb += k;
      cb -= k;
    }
    return TRUE;
  }

  // One repeat record of 3 to 128 copies: length byte 257-count, then the byte.
  BOOL Repeat(DWORD count, BYTE c) {
    if (!Room(2)) return FALSE;
    // Counts 3 to 128 give length bytes 254 down to 129. Literals use 0 to 127, so 128 never
    // appears as the length of a record.
    m_pState->abOut[m_cOut++] = static_cast<BYTE>(257 - count);
    m_pState->abOut[m_cOut++] = c;
    return TRUE;
  }

  BOOL Finish() {
    if (m_cOut == 0) return TRUE;
    DWORD cb = m_cOut;
    m_cOut = 0;
    return SinkWrite(m_pSink, m_pState->abOut, cb);
  }

 private:
  // Writes the output buffer out before a record of cb bytes that would not fit.
  BOOL Room(DWORD cb) {
    if (m_cOut + cb <= kRunLengthBlock) return TRUE;
    DWORD cOut = m_cOut;
    // Reset before the write, so a failed write drops these bytes instead of sending them again.
    m_cOut = 0;
    return SinkWrite(m_pSink, m_pState->abOut, cOut);
  }

  RunLengthState* m_pState;
  const FilterSink* m_pSink;
  DWORD m_cOut = 0;
};

// Encodes one block; runs never reach past its end.
BOOL RunLengthEncodeBlock(RunLengthState* pState, const FilterSink* pSink, const BYTE* pb, DWORD cb) {
  RunLengthBlock out(pState, pSink);
  DWORD iLiteral = 0;  // start of the pending literal
  DWORD p = 0;
  while (p < cb) {
    const BYTE c = pb[p];
    DWORD run = 1;
    while (p + run < cb && pb[p + run] == c) ++run;
    // A run of 1 or 2 gains nothing from a two-byte repeat record, so it joins the literal around
    // it.
    if (run < 3) {
      p += run;
      // At the end of the block no later run will send the pending literal, so it goes out here,
      // and moving iLiteral to the end keeps the check after the loop from sending it twice.
      if (p < cb) continue;  // stays in the pending literal
      if (!out.Literal(pb + iLiteral, p - iLiteral)) return FALSE;
      iLiteral = p;
      continue;
    }
    // The literal in front of the run must go out first to keep the byte order. It may be empty,
    // and then nothing is written.
    if (!out.Literal(pb + iLiteral, p - iLiteral)) return FALSE;
    DWORD left = run;
    // A run of 300 gives repeats of 128, 128 and 44. A run of 130 gives one repeat of 128 and
    // leaves 2 bytes, too few for another.
    while (left >= 3) {
      DWORD k = std::min<DWORD>(left, 128);
      if (!out.Repeat(k, c)) return FALSE;
      left -= k;
    }
    p += run;
    iLiteral = p - left;  // 1 or 2 bytes of a long run open the next literal
  }
  // This is reached with bytes left only when a long run ended the block with 1 or 2 over, as a
  // run of 130 does.
  if (iLiteral < cb && !out.Literal(pb + iLiteral, cb - iLiteral)) return FALSE;
  return out.Finish();
}

BOOL RunLengthEncodeStage(RunLengthState* pState, const FilterSink* pSink) {
  DWORD cStaged = pState->cStaged;
  // The stage counts as empty before it is encoded, so after a sink failure its bytes are dropped
  // and not encoded again.
  pState->cStaged = 0;
  if (cStaged == 0) return TRUE;
  return RunLengthEncodeBlock(pState, pSink, pState->abStage, cStaged);
}

// ---- ASCII85 ---------------------------------------------------------------------

// Appends one encoded group to the line and ends the line once it is long enough.
BOOL Ascii85PutGroup(Ascii85State* pState, const FilterSink* pSink, const BYTE* pbGroup) {
  // The line holds fewer than kAscii85LineBreak characters on entry. A group adds at most 5 and
  // the newline one more, so achLine needs room for kAscii85LineBreak + 5.
  pState->cchLine += Ascii85EncodeGroup(pbGroup, FALSE, pState->achLine + pState->cchLine);
  // A line of data that began with "%" would read as a comment to a document
  // manager (a "%%Page:" would split the job there): a blank goes first, which the
  // decoder skips.
  if (pState->cchLine <= 5 && pState->achLine[0] == '%') {
    // The old length is moved and then raised by one for the blank, from 5 to 6. That takes the
    // line past the test above, so it gets one blank only.
    std::memmove(pState->achLine + 1, pState->achLine, pState->cchLine++);
    pState->achLine[0] = ' ';
  }
  if (pState->cchLine < kAscii85LineBreak) return TRUE;
  pState->achLine[pState->cchLine++] = '\n';
  DWORD cch = pState->cchLine;
  pState->cchLine = 0;
  return SinkWrite(pSink, pState->achLine, cch);
}

// ---- TBCP ------------------------------------------------------------------------

bool TbcpQuoted(BYTE b) {
  // These bytes are sent as 0x01 and the byte XOR 0x40. The prefix 0x01 is in the list itself, so
  // a plain 0x01 in the data cannot be taken for a quote.
  switch (b) {
    case 0x01: case 0x03: case 0x04: case 0x05: case 0x11: case 0x13: case 0x14: case 0x1B: case 0x1C:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- RunLength -------------------------------------------------------------------

BOOL InitRunLengthFilter(RunLengthState** ppState, const FilterAllocator* pAlloc) {
  *ppState = NewFilterState<RunLengthState>(pAlloc);
  return *ppState != nullptr;
}

BOOL RunLengthWrite(RunLengthState* pState, const FilterSink* pSink, const BYTE* pb, DWORD cb) {
  if (!pb || cb == 0) return TRUE;
  // Staged bytes are older than this call's data, so they are encoded first, both when the new
  // data bypasses the stage and when it would not fit behind them.
  if (cb >= kRunLengthDirect || cb > kRunLengthBlock - pState->cStaged) {
    if (!RunLengthEncodeStage(pState, pSink)) return FALSE;
  }
  // Large input is encoded straight from the caller's buffer without a copy. Smaller pieces are
  // gathered in the stage, so runs can span several small writes.
  if (cb >= kRunLengthDirect) return RunLengthEncodeBlock(pState, pSink, pb, cb);
  std::memcpy(pState->abStage + pState->cStaged, pb, cb);
  pState->cStaged += cb;
  return TRUE;
}

BOOL RunLengthFlush(RunLengthState* pState, const FilterSink* pSink) {
  if (!RunLengthEncodeStage(pState, pSink)) return FALSE;
  return SinkFlush(pSink);
}

BOOL RunLengthClose(RunLengthState* pState, const FilterSink* pSink) {
  BOOL ok = RunLengthEncodeStage(pState, pSink);
  // The end marker is written only after the staged data went out, but the state is freed in
  // either case.
  if (ok) {
    const BYTE eod = kRunLengthEod;
    ok = SinkWrite(pSink, &eod, 1);
  }
  DeleteFilterState(pState);
  return ok;
}

// ---- ASCII85 ---------------------------------------------------------------------

DWORD Ascii85EncodeGroup(const BYTE abGroup[4], BOOL fNoZ, BYTE* pchOut) {
  DWORD v = (DWORD(abGroup[0]) << 24) | (DWORD(abGroup[1]) << 16) | (DWORD(abGroup[2]) << 8) | abGroup[3];
  // Four zero bytes shorten to "z". The caller forbids this for a partial last group, which is cut
  // to fewer characters, something a single "z" does not allow.
  if (v == 0 && !fNoZ) {
    pchOut[0] = 'z';
    return 1;
  }
  // Base-85 digits come out lowest first, so the group is filled from the back. The bytes "Man "
  // are 1298230816, with digits 24, 73, 80, 78 and 61, which gives "9jqo^".
  for (int i = 4; i >= 0; --i) {
    pchOut[i] = static_cast<BYTE>('!' + v % 85);
    v /= 85;
  }
  return 5;
}

BOOL InitAscii85Filter(Ascii85State** ppState, const FilterAllocator* pAlloc) {
  *ppState = NewFilterState<Ascii85State>(pAlloc);
  return *ppState != nullptr;
}

BOOL Ascii85Write(Ascii85State* pState, const FilterSink* pSink, const BYTE* pb, DWORD cb) {
  if (!pb || cb == 0) return TRUE;
  // Between calls 0 to 3 bytes are pending. Input that still does not complete a group is only
  // added to them.
  if (pState->cPending + cb < 4) {
    std::memcpy(pState->abGroup + pState->cPending, pb, cb);
    pState->cPending = static_cast<WORD>(pState->cPending + cb);
    return TRUE;
  }
  DWORD i = 0;
  BOOL ok = TRUE;
  if (pState->cPending > 0) {
    // With 3 bytes pending and 6 new ones, 1 byte completes the old group, the loop encodes 4
    // more, and the last byte becomes the new pending group.
    i = 4u - pState->cPending;
    std::memcpy(pState->abGroup + pState->cPending, pb, i);
    pState->cPending = 0;
    ok = Ascii85PutGroup(pState, pSink, pState->abGroup);
  }
  for (; ok && cb - i >= 4; i += 4) ok = Ascii85PutGroup(pState, pSink, pb + i);
  if (!ok) {
    // The rest of this call's input is dropped; the node stays usable.
    pState->cchLine = 0;
    pState->cPending = 0;
    return FALSE;
  }
  pState->cPending = static_cast<WORD>(cb - i);
  std::memcpy(pState->abGroup, pb + i, pState->cPending);
  return TRUE;
}

// Sends the unfinished line without a newline, and the next group starts a new line count. The 1
// to 3 pending bytes stay, because encoding them now would end the data.
BOOL Ascii85Flush(Ascii85State* pState, const FilterSink* pSink) {
  if (pState->cchLine > 0) {
    DWORD cch = pState->cchLine;
    pState->cchLine = 0;
    if (!SinkWrite(pSink, pState->achLine, cch)) return FALSE;
  }
  return SinkFlush(pSink);
}

BOOL Ascii85Close(Ascii85State* pState, const FilterSink* pSink) {
  BOOL ok = TRUE;
  // cchLine keeps its value here on purpose: the test for a leading "%" below uses it to tell
  // whether the tail follows other text on its line.
  if (pState->cchLine > 0) ok = SinkWrite(pSink, pState->achLine, pState->cchLine);
  if (ok) {
    BYTE achTail[7];
    DWORD cch = 0;
    if (pState->cPending > 0) {
      BYTE abLast[4] = {0, 0, 0, 0};
      std::memcpy(abLast, pState->abGroup, pState->cPending);
      // The group is padded with zeros, and n pending bytes keep n + 1 characters. One pending
      // zero byte gives "!!", and with the end marker "!!~>".
      Ascii85EncodeGroup(abLast, TRUE, achTail);
      cch = pState->cPending + 1u;
    }
    achTail[cch++] = '~';
    achTail[cch++] = '>';
    if (pState->cchLine == 0 && achTail[0] == '%') ok = SinkWrite(pSink, reinterpret_cast<const BYTE*>(" "), 1);
    if (ok) ok = SinkWrite(pSink, achTail, cch);
  }
  DeleteFilterState(pState);
  return ok;
}

// ---- ASCIIHex --------------------------------------------------------------------

BOOL InitAsciiHexFilter(AsciiHexState** ppState, const FilterAllocator* pAlloc) {
  *ppState = NewFilterState<AsciiHexState>(pAlloc);
  if (*ppState) (*ppState)->cbCapacity = kAsciiHexBuffer;
  return *ppState != nullptr;
}

BOOL AsciiHexWrite(AsciiHexState* pState, const FilterSink* pSink, const BYTE* pb, DWORD cb) {
  if (!pb || cb == 0) return TRUE;
  DWORD n = 0;
  for (DWORD i = 0; i < cb; ++i) {
    pState->ab[n++] = kHexDigits[pb[i] >> 4];
    pState->ab[n++] = kHexDigits[pb[i] & 0x0F];
    pState->iColumn = static_cast<WORD>(pState->iColumn + 2);
    // Digits go out when the buffer may lack room for another pair, at the end of the input, or
    // when the line is full. The column is kept in the state, so line lengths carry on across
    // calls.
    if (n >= pState->cbCapacity - 2 || i + 1 == cb || pState->iColumn >= kAsciiHexLineDigits) {
      if (!SinkWrite(pSink, pState->ab, n)) return FALSE;
      n = 0;
      if (pState->iColumn >= kAsciiHexLineDigits) {
        pState->iColumn = 0;
        const BYTE nl = '\n';
        if (!SinkWrite(pSink, &nl, 1)) return FALSE;
      }
    }
  }
  return TRUE;
}

// AsciiHexWrite sends its buffer with the last byte of each call, so there is nothing of its own
// to push out.
BOOL AsciiHexFlush(AsciiHexState*, const FilterSink* pSink) { return SinkFlush(pSink); }

BOOL AsciiHexClose(AsciiHexState* pState, const FilterSink* pSink) {
  const BYTE gt = '>';
  BOOL ok = SinkWrite(pSink, &gt, 1);
  DeleteFilterState(pState);
  return ok;
}

// ---- TBCP ------------------------------------------------------------------------

BOOL InitTbcpFilter(TbcpState** ppState, const FilterAllocator* pAlloc) {
  *ppState = NewFilterState<TbcpState>(pAlloc);
  if (*ppState) (*ppState)->cbCapacity = kTbcpBuffer;
  return *ppState != nullptr;
}

BOOL TbcpWrite(TbcpState* pState, const FilterSink* pSink, const BYTE* pb, DWORD cb) {
  if (!pb || cb == 0) return TRUE;
  DWORD n = 0;
  for (DWORD i = 0; i < cb; ++i) {
    const BYTE b = pb[i];
    if (TbcpQuoted(b)) {
      pState->ab[n++] = 0x01;
      pState->ab[n++] = static_cast<BYTE>(b ^ 0x40);
    } else {
      pState->ab[n++] = b;
    }
    // Below this limit at least 2 bytes are free, which is the most one input byte can need.
    // Sending at the last byte leaves nothing held between calls.
    if (n >= pState->cbCapacity - 1 || i + 1 == cb) {
      if (!SinkWrite(pSink, pState->ab, n)) return FALSE;
      n = 0;
    }
  }
  return TRUE;
}

BOOL TbcpFlush(TbcpState*, const FilterSink* pSink) { return SinkFlush(pSink); }

// Nothing is buffered and no end marker is written, so closing only frees the state and cannot
// fail.
BOOL TbcpClose(TbcpState* pState, const FilterSink*) {
  DeleteFilterState(pState);
  return TRUE;
}

// ---- PostScript string -----------------------------------------------------------

BOOL InitPsStringFilter(PsStringState** ppState, const FilterAllocator* pAlloc) {
  *ppState = NewFilterState<PsStringState>(pAlloc);
  if (*ppState) (*ppState)->cbCapacity = kPsStringBuffer;
  return *ppState != nullptr;
}

BOOL PsStringWrite(PsStringState* pState, const FilterSink* pSink, const BYTE* pb, DWORD cb) {
  if (!pb || cb == 0) return TRUE;
  DWORD n = 0;
  BYTE* out = pState->ab;
  for (DWORD i = 0; i < cb; ++i) {
    const BYTE b = pb[i];
    switch (b) {
      case 0x08: out[n++] = '\\'; out[n++] = 'b'; break;
      case 0x09: out[n++] = '\\'; out[n++] = 't'; break;
      case 0x0A: out[n++] = '\\'; out[n++] = 'n'; break;
      case 0x0C: out[n++] = '\\'; out[n++] = 'f'; break;
      case 0x0D: out[n++] = '\\'; out[n++] = 'r'; break;
      // An unescaped parenthesis could end or nest the string, and a backslash would start an
      // escape.
      case '(': case ')': case '\\':
        out[n++] = '\\';
        out[n++] = b;
        break;
      default:
        // Other bytes outside printable ASCII become three octal digits: 0xE9 is written as \351.
        // The fixed three digits keep a digit that follows in the data from being read as part of
        // the escape.
        if (b < 0x20 || b > 0x7E) {
          out[n++] = '\\';
          out[n++] = static_cast<BYTE>('0' + (b >> 6));
          out[n++] = static_cast<BYTE>('0' + ((b >> 3) & 7));
          out[n++] = static_cast<BYTE>('0' + (b & 7));
        } else {
          out[n++] = b;
        }
    }
    // The longest escape takes 4 bytes, so the buffer goes out before fewer than that could be
    // free.
    if (n >= pState->cbCapacity - 4 || i + 1 == cb) {
      if (!SinkWrite(pSink, out, n)) return FALSE;
      n = 0;
    }
  }
  return TRUE;
}

BOOL PsStringFlush(PsStringState*, const FilterSink* pSink) { return SinkFlush(pSink); }

// The enclosing parentheses are not written by this encoder, neither here nor in the write, so
// closing has no output.
BOOL PsStringClose(PsStringState* pState, const FilterSink*) {
  DeleteFilterState(pState);
  return TRUE;
}
