// Fonts: font records made into LOGFONTs, embedded TrueType files installed under a
// private name, fonts selected at the page's angle and checked against the face asked for.
#include <qz/platform.h>
#include <qz/userfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "PlayerInternal.h"

#ifndef CLIP_EMBEDDED
#define CLIP_EMBEDDED 0x80
#endif

namespace player {

using namespace journal;

namespace {

// Gives the direction of a vector in tenths of a degree, counterclockwise, with y growing
// downwards; the factor is 1800 / pi. (1, -1) points up and right and gives 450. A zero vector
// takes the first branch and gives 2700, so callers test for it where that matters.
int VectorAngle(double x, double y) {
  if (x == 0) return y < 0 ? 900 : 2700;
  if (y == 0) return x > 0 ? 0 : 1800;
  int a = int(std::atan2(-y, x) * 572.9577951 + 0.5);
  if (a < 0) a += 3600;
  return a;
}

// The character sets a TrueType font is tried in, in order, when the face it is asked
// for does not come in the recorded one.
constexpr BYTE kFontCharsetRetries[] = {238, 161, 186, 204, 162, 177, 178, 222, 136, 128, 129,
                                        130, 134, 0,   1,   2,   129, 255, 163, 77,  1};

}  // namespace

// ---------------------------------------------------------------- fonts
bool Player::PlayFontRecord(ByteReader& in, DWORD at) {
  const DWORD recordedId = in.U32(), fileId = in.U32();
  const LONG em = in.I32(), width = in.I32();
  const LONG ex = in.I32(), ey = in.I32(), ox = in.I32(), oy = in.I32();
  const WORD weight = in.U16(), style = in.U16();
  const BYTE charset = in.U8(), outPrecision = in.U8(), clipPrecision = in.U8(), quality = in.U8(),
             pitch = in.U8(), faceLength = in.U8();
  const BYTE deviceFont = in.U8();
  const BYTE matrix = in.U8(), substitutions = in.U8(), fullLength = in.U8();
  if (!in.ok()) return Fail("a font record runs past its end");
  // A record without an id of its own is known by its position. An id already defined is left as
  // it is, so playing a definition twice does no harm.
  const DWORD id = recordedId ? recordedId : at;
  if (fonts_.count(id)) return true;
  auto e = std::make_unique<FontEntry>();
  e->id = id;
  const std::u16string face = in.Utf16(2 * size_t(faceLength));
  std::vector<WORD> list(substitutions);
  // The list is read even when it is not kept, because the matrix and the full name follow it in
  // the record.
  for (WORD& c : list) c = in.U16();
  if (deviceFont) {
    // Only a device font keeps its substitutions, in ascending order.
    std::sort(list.begin(), list.end());
    e->substitutions = std::move(list);
  }
  if (matrix == 1) {
    e->hasTransform = true;
    e->transform.eM11 = in.F32();
    e->transform.eM12 = in.F32();
    e->transform.eM21 = in.F32();
    e->transform.eM22 = in.F32();
  }
  e->fullName = in.Utf16(2 * size_t(fullLength));
  if (!in.ok()) return Fail("a font record runs past its end");
  LOGFONTW& lf = e->lf;
  // The face: at most 31 characters and its NUL.
  const size_t n = std::min<size_t>(face.size(), 31);
  std::copy_n(face.begin(), n, lf.lfFaceName);
  lf.lfFaceName[n] = 0;
  // A negative height asks GDI for the em height; a positive one would mean the cell height.
  lf.lfHeight = -em;
  lf.lfWidth = width;
  const int orientation = VectorAngle(ox, oy);
  // With no escapement vector the text line runs the way the characters stand.
  if (ex == 0 && ey == 0) {
    lf.lfEscapement = orientation;
  } else if (e->hasTransform) {
    // The escapement vector is taken back through the inverse of the matrix, since the transform
    // will be applied to the text again. With eM11 2, eM22 1 and the rest 0, (10, -5) becomes (5,
    // -5), which is 450. A matrix without an inverse leaves the vector as recorded.
    const double m11 = e->transform.eM11, m12 = e->transform.eM12, m21 = e->transform.eM21,
                 m22 = e->transform.eM22, det = m11 * m22 - m12 * m21;
    lf.lfEscapement = det != 0 ? VectorAngle((ex * m22 - ey * m21) / det, (-ex * m12 + ey * m11) / det)
                               : VectorAngle(ex, ey);
  } else {
    lf.lfEscapement = VectorAngle(ex, ey);
  }
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = (style & kFontStyleItalic) ? 1 : 0;
  lf.lfUnderline = (style & kFontStyleUnderline) ? 1 : 0;
  lf.lfStrikeOut = (style & kFontStyleStrikeOut) ? 1 : 0;
  lf.lfCharSet = charset;
  lf.lfOutPrecision = outPrecision;
  lf.lfClipPrecision = clipPrecision;
  lf.lfQuality = quality;
  lf.lfPitchAndFamily = pitch;
  e->escapement = POINT{ex, ey};
  // A font with an embedded file must ask for the face that file was installed under. The first
  // font to name the file installs it; later ones take the face from fontFiles_.
  if (fileId) {
    auto f = fontFiles_.find(fileId);
    if (f != fontFiles_.end()) {
      std::copy_n(f->second->face.c_str(), std::min<size_t>(f->second->face.size() + 1, 32), lf.lfFaceName);
      lf.lfFaceName[31] = 0;
    } else if (!InstallEmbeddedFont(fileId, lf)) {
      return false;
    }
    lf.lfClipPrecision |= CLIP_EMBEDDED;
  }
  // The entry is stored last, so a record that fails leaves no half-made font behind.
  fonts_[id] = std::move(e);
  return true;
}

// Copies the font data out of the journal, gives it an unused name, writes it to a file and
// registers it with GDI. The new face is written into lf and kept in the FontFile, which
// fontFiles_ owns. A font GDI refuses is not a failure; a damaged record or an unwritable file is.
bool Player::InstallEmbeddedFont(DWORD fileId, LOGFONTW& lf) {
  auto it = records_.find(fileId);
  if (it == records_.end() || it->second.type != JREC_TRUETYPE_FILE) return Fail("a font names no TrueType file");
  ByteReader in(j_ + fileId + 1, it->second.payload);
  in.U32();
  const DWORD length = in.U32();
  const BYTE flag = in.U8();
  // The length counts the flag byte too, so 101 means 100 bytes of font. Zero is refused before
  // the subtraction, which would wrap round.
  if (!in.ok() || length == 0 || length - 1 > in.remaining()) return Fail("a TrueType file runs past its record");
  auto entry = std::make_unique<FontFile>();
  entry->face = lf.lfFaceName;
  // With no data in the record there is nothing to install; the entry just keeps the recorded face
  // for later fonts.
  if (!(flag & kFontFileHasData)) {
    fontFiles_[fileId] = std::move(entry);
    return true;
  }
  const BYTE* p = in.Take(length - 1);
  std::vector<BYTE> data(p, p + length - 1);
  // A name no font the player installed has: "~AAA…" stepping its last letters.
  size_t n = ShortestFontName(data);
  const bool vertical = lf.lfFaceName[0] == u'@';
  if (n > 0) {
    if (vertical) ++n;
    // The name is as long as the shortest one in the file, since names are overwritten in place
    // and cannot grow. A shortest name of 5 characters gives "~AAAA", or "@~AAAA" for a vertical
    // font, whose @ belongs to the request and is not written into the file.
    n = std::min<size_t>(std::max<size_t>(n, vertical ? 3 : 2), 31);
    std::u16string candidate = vertical ? u"@~" : u"~";
    candidate.append(n - candidate.size(), u'A');
    const size_t firstFree = vertical ? 2 : 1;
    auto taken = [&](const std::u16string& name) {
      for (const auto& [id, f] : fontFiles_)
        if (f->face == name) return true;
      // A font of the machine under that name would be mapped instead of the file.
      bool installed = false;
      if (dc_)
        gdi_.EnumFontsW(dc_, reinterpret_cast<LPCWSTR>(name.c_str()),
                        [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) -> int {
                          *reinterpret_cast<bool*>(found) = true;
                          // One hit is enough, so the enumeration stops here.
                          return 0;
                        },
                        reinterpret_cast<LPARAM>(&installed));
      return installed;
    };
    bool found = !taken(candidate);
    while (!found) {
      // Steps the last character through A to Z and then 1 to 9, then moves one place left and
      // leaves the 9 standing: "~AA" goes to "~AZ", "~A1", "~A9" and then "~B9". This tries far
      // fewer names than full counting would, but it always comes to an end.
      size_t pos = candidate.size() - 1;
      for (;;) {
        char16_t& c = candidate[pos];
        if (c >= u'A' && c < u'Z') { ++c; break; }
        if (c == u'Z') { c = u'1'; break; }
        if (c >= u'1' && c < u'9') { ++c; break; }
        if (pos == firstFree) break;  // exhausted
        --pos;
      }
      // A 9 in the first free place means the last name has been reached. If that is taken too,
      // the font keeps its recorded names and face.
      if (candidate[firstFree] == u'9' && taken(candidate)) break;
      found = !taken(candidate);
    }
    if (found) {
      RenameFontNames(data, vertical ? candidate.substr(1) : candidate);
      std::copy_n(candidate.c_str(), candidate.size() + 1, lf.lfFaceName);
      entry->face = candidate;
    }
  }
  // The font files live in a private folder of their own in the machine's temporary
  // folder (one a killed player left is removed by a later one).
  if (fontFolder_.empty()) {
    // A folder given in the options is used as it is, and only one made here is marked for
    // removal. Either way the choice is made once and serves later fonts.
    if (!options_.fontFolder.empty()) {
      fontFolder_ = options_.fontFolder;
    } else {
      std::string why;
      fontFolder_ = qz::MakeTempFolder("qzplayer-fonts", &why);
      if (fontFolder_.empty()) return Fail("no private folder for embedded fonts: " + why);
      madeFontFolder_ = true;
    }
  }
  const std::string stem = fontFolder_ + "/" + std::to_string(fileId);
  entry->ttrHost = stem + ".ttr";
  entry->forHost = stem + ".for";
  if (const qz::FileOutcome written =
          qz::WriteUserFile(entry->ttrHost, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
      !written.ok())
    return Fail("an embedded font cannot be written: " + written.words);
  const std::string ttr = qz::Narrow(qz::WindowsPath(entry->ttrHost)), fr = qz::Narrow(qz::WindowsPath(entry->forHost));
  // The font file must already be on disk, because the resource file made here only points to it.
  // The 1 asks for a hidden font.
  if (CreateScalableFontResourceA(1, fr.c_str(), ttr.c_str(), nullptr) && AddFontResourceA(fr.c_str())) {
    entry->installed = true;
  } else {
    // Not usable: the text falls back to whatever face GDI maps.
    ::unlink(entry->forHost.c_str());
    ::unlink(entry->ttrHost.c_str());
    // Empty paths tell RemoveEmbeddedFonts that nothing is left to delete. The entry is still
    // stored below, so the install is not tried again for the next font.
    entry->forHost.clear();
    entry->ttrHost.clear();
  }
  fontFiles_[fileId] = std::move(entry);
  return true;
}

// Each font is unregistered before its files are deleted, since GDI may hold them open. Files that
// will not go are tried again, up to five rounds in all; a cleared path or installed flag marks
// what is already done, and a file that is already missing counts as deleted.
void Player::RemoveEmbeddedFonts() {
  for (int round = 0; round < 5; ++round) {
    bool failed = false;
    for (auto& [id, f] : fontFiles_) {
      if (f->installed) {
        RemoveFontResourceA(qz::Narrow(qz::WindowsPath(f->forHost)).c_str());
        f->installed = false;
      }
      for (std::string* path : {&f->forHost, &f->ttrHost}) {
        if (path->empty()) continue;
        if (::unlink(path->c_str()) == 0 || errno == ENOENT) path->clear();
        else failed = true;
      }
    }
    if (!failed) break;
  }
  fontFiles_.clear();
  if (madeFontFolder_) {
    qz::RemoveTempFolder(fontFolder_);
    madeFontFolder_ = false;
  }
  fontFolder_.clear();
}

// Selects a font into the DC, playing its definition first if it is not known yet. The GDI font is
// made on first use and made again only when the page's angle has changed. entry may be null.
bool Player::SelectReplayFont(DWORD id, FontEntry** entry) {
  auto it = fonts_.find(id);
  if (it == fonts_.end()) {
    if (!PlayDefinition(id, JREC_FONT)) return false;
    it = fonts_.find(id);
    if (it == fonts_.end()) return Fail("a font that is not defined");
  }
  FontEntry& f = *it->second;
  int angle = ((playFlags_ & kPlayTurn180) && !f.hasTransform) ? 1800 : 0;
  if (PageTurned()) angle += (playFlags_ & kPlayTurnDirection) ? 900 : 2700;
  if ((playFlags_ & kPlayTurn180) && f.hasTransform) angle += 1800;
  // The turns add up and wrap: 1800 for a page turned over plus 2700 for a turned page is 4500,
  // which becomes 900.
  angle %= 3600;
  if (!f.font || f.angle != angle) {
    const bool remade = f.font != nullptr;
    // The old font may still be selected in the DC, so its deletion is put off.
    if (f.font) pendingDelete_.push_back(f.font);
    // The angle is added to a copy. Adding it to f.lf would pile up one turn on another each time
    // the font is remade.
    LOGFONTW lf = f.lf;
    lf.lfEscapement = (lf.lfEscapement + angle) % 3600;
    lf.lfOrientation = (lf.lfOrientation + angle) % 3600;
    f.font = CreateCheckedFont(lf, f.fullName);
    if (!f.font) return Fail("a font cannot be made");
    // The character set that passed is the one the font is made with from now on.
    f.lf.lfCharSet = lf.lfCharSet;
    f.angle = angle;
    if (remade) MruTouch(kFonts, id);
    else MruPush(kFonts, id);
  } else {
    MruTouch(kFonts, id);
  }
  HGDIOBJ previous = gdi_.SelectObject(dc_, f.font);
  // Only the first font replaced is remembered; later ones are the player's own.
  if (!prevFont_) prevFont_ = previous;
  if (entry) *entry = &f;
  return true;
}

// Compares the font now selected in the DC with the one asked for: 1 means it fits, 0 means it
// does not, and -1 means GDI gave no usable metrics. Without whole, being a TrueType font is
// enough; with it, face, weight, styles, family, pitch and any full name must match as well.
int Player::CheckSelectedFont(const LOGFONTW& lf, const std::u16string& fullName, bool whole) {
  const UINT need = gdi_.GetOutlineTextMetricsW(dc_, 0, nullptr);
  if (need < sizeof(OUTLINETEXTMETRICW) || need > 0x10000) return -1;
  std::vector<BYTE> buffer(need, 0);
  auto* otm = reinterpret_cast<OUTLINETEXTMETRICW*>(buffer.data());
  if (gdi_.GetOutlineTextMetricsW(dc_, need, otm) == 0) return -1;
  const TEXTMETRICW& tm = otm->otmTextMetrics;
  if (!(tm.tmPitchAndFamily & TMPF_TRUETYPE)) return 0;
  if (!whole) return 1;
  WCHAR face[LF_FACESIZE] = {};
  gdi_.GetTextFaceW(dc_, LF_FACESIZE, face);
  face[LF_FACESIZE - 1] = 0;
  if (std::u16string(face) != std::u16string(lf.lfFaceName, std::find(lf.lfFaceName, lf.lfFaceName + LF_FACESIZE, 0)))
    return 0;
  if (tm.tmWeight != lf.lfWeight || bool(tm.tmItalic) != bool(lf.lfItalic) ||
      bool(tm.tmUnderlined) != bool(lf.lfUnderline) || bool(tm.tmStruckOut) != bool(lf.lfStrikeOut))
    return 0;
  if ((tm.tmPitchAndFamily & 0xF0) != (lf.lfPitchAndFamily & 0xF0)) return 0;
  // TMPF_FIXED_PITCH set means a variable pitch.
  const bool variable = tm.tmPitchAndFamily & TMPF_FIXED_PITCH;
  if ((lf.lfPitchAndFamily & 3) == FIXED_PITCH && variable) return 0;
  if ((lf.lfPitchAndFamily & 3) == VARIABLE_PITCH && !variable) return 0;
  if (!fullName.empty()) {
    // The full name lies inside the answer, NUL-terminated.
    const size_t at = reinterpret_cast<uintptr_t>(otm->otmpFullName);
    // GDI stores a byte offset from the start of the structure in this pointer field. One that
    // falls inside the fixed part or past the buffer counts as a mismatch.
    if (at < sizeof(OUTLINETEXTMETRICW) || at >= need) return 0;
    std::u16string name;
    for (size_t i = at; i + 1 < need; i += 2) {
      char16_t c;
      // The offset need not be even, so the character is copied out rather than read through a
      // pointer.
      std::memcpy(&c, buffer.data() + i, 2);
      if (c == 0) break;
      name += c;
    }
    if (name != fullName) return 0;
  }
  return 1;
}

// Makes a font and, where TrueType output is demanded and there is a DC, checks what GDI mapped.
// The recorded character set only has to give a TrueType font; each retry must pass the whole
// comparison. lf comes back with the character set used, and the caller owns the font.
HFONT Player::CreateCheckedFont(LOGFONTW& lf, const std::u16string& fullName) {
  HFONT font = CreateFontIndirectW(&lf);
  if (!font || lf.lfOutPrecision != OUT_TT_PRECIS || !dc_) return font;
  const BYTE recorded = lf.lfCharSet;
  for (size_t attempt = 0;; ++attempt) {
    const HGDIOBJ previous = gdi_.SelectObject(dc_, font);
    const int verdict = CheckSelectedFont(lf, fullName, attempt > 0);
    // The previous font goes back in before the verdict is acted on, so a rejected font is free to
    // be deleted.
    gdi_.SelectObject(dc_, previous);
    // A verdict of -1 is accepted as well: a font that cannot be measured gives no reason to try
    // another.
    if (verdict != 0) return font;
    DeleteObject(font);
    font = nullptr;
    // Attempt 0 tests the recorded set and attempt n tests entry n - 1, so the list is used up
    // when attempt equals its size.
    if (attempt == std::size(kFontCharsetRetries)) break;
    lf.lfCharSet = kFontCharsetRetries[attempt];
    font = CreateFontIndirectW(&lf);
    if (!font) break;
  }
  // No character set gives the face asked for: the recorded one, unchecked.
  lf.lfCharSet = recorded;
  return CreateFontIndirectW(&lf);
}
}  // namespace player
