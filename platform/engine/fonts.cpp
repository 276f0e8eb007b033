// Fonts (FONTOBJ) and strings of positioned glyphs (STROBJ).
#include "Objects.h"

#include <algorithm>

namespace qz::engine::detail {

// The public FONTOBJ is the base class, so Font::get hands out a plain FONTOBJ pointer and the
// FONTOBJ_ functions recover this struct from it through As with Kind::Font. The buffers here back
// the pointers those functions return, so replacing one invalidates what was handed out from it.
struct FontImpl : FONTOBJ {
  std::vector<BYTE> metrics;  // IFIMETRICS and its strings
  XformImpl xform;
  std::vector<BYTE> trueTypeFile;
  std::shared_ptr<const void> sharedFileKeep;  // a file shared with other fonts
  const BYTE* sharedFile = nullptr;
  size_t sharedFileSize = 0;
  std::shared_ptr<TrueTypeRealization> realization;  // fonts read from a file
  std::vector<HGLYPH> handles;
  GlyphSource source;
  FONTINFO info{sizeof(FONTINFO), 0, 0, 0, 0, 0, 0};
  // The last glyph handed out; valid until the next FONTOBJ_cGetGlyphs.
  GLYPHDATA glyph{};
  // Storage behind glyph.gdf.pgb for bitmap glyphs; glyphOutline plays the same part for gdf.ppo.
  std::vector<BYTE> glyphBits;
  std::optional<Path> glyphOutline;

  // Registration is tied to this address and undone in the destructor, which is why copying is
  // deleted.
  FontImpl() : FONTOBJ{} { Register(this, Kind::Font); }
  ~FontImpl() { Unregister(this); }
  FontImpl(const FontImpl&) = delete;
  FontImpl& operator=(const FontImpl&) = delete;
};

struct StringImpl : STROBJ {
  std::vector<GLYPHPOS> glyphs;
  std::u16string text;
  // Zero means no limit: the whole string goes out in one batch.
  ULONG batchLimit = 0;
  // Index of the first glyph that STROBJ_bEnum has not yet delivered.
  size_t next = 0;

  StringImpl() : STROBJ{} { Register(this, Kind::String); }
  ~StringImpl() { Unregister(this); }
  StringImpl(const StringImpl&) = delete;
  StringImpl& operator=(const StringImpl&) = delete;
};

}  // namespace qz::engine::detail

namespace qz::engine {

using detail::FontImpl;
using detail::StringImpl;

struct Font::Impl {
  FontImpl font;
};

// The Impl lives on the heap, so moving a Font keeps the FONTOBJ address, and pointers from get()
// stay good. A moved-from Font holds no Impl, and its setters must not be called.
Font::Font() : impl_(std::make_unique<Impl>()) {}
Font::~Font() = default;
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;

// Accepts the block only if its own cjThis covers at least an IFIMETRICS and does not run past the
// bytes supplied. On false the earlier metrics stay in place.
bool Font::SetMetrics(std::vector<BYTE> ifimetrics) {
  if (ifimetrics.size() < sizeof(IFIMETRICS)) return false;
  ULONG cjThis;
  std::memcpy(&cjThis, ifimetrics.data(), sizeof cjThis);
  if (cjThis < sizeof(IFIMETRICS) || cjThis > ifimetrics.size()) return false;
  impl_->font.metrics = std::move(ifimetrics);
  return true;
}
Font& Font::SetTransform(const XFORML& m) {
  impl_->font.xform.m = m;
  return *this;
}
Font& Font::SetTrueTypeFile(std::vector<BYTE> file) {
  impl_->font.trueTypeFile = std::move(file);
  // FONTOBJ_pvTrueTypeFontFile prefers the shared file, so it has to be dropped for the owned copy
  // to be seen.
  impl_->font.sharedFileKeep.reset();
  impl_->font.sharedFile = nullptr;
  impl_->font.sharedFileSize = 0;
  return *this;
}
Font& Font::SetTrueTypeFile(std::shared_ptr<const void> keep, const BYTE* data, size_t size) {
  impl_->font.trueTypeFile.clear();
  impl_->font.sharedFileKeep = std::move(keep);
  impl_->font.sharedFile = data;
  // Null data leaves the font with no file at all, so the size is forced to zero to match.
  impl_->font.sharedFileSize = data ? size : 0;
  return *this;
}
void Font::SetRealization(std::shared_ptr<detail::TrueTypeRealization> realization) {
  impl_->font.realization = std::move(realization);
}
const detail::TrueTypeRealization* Font::realization() const { return impl_->font.realization.get(); }
Font& Font::SetGlyphHandles(std::vector<HGLYPH> handles) {
  impl_->font.handles = std::move(handles);
  return *this;
}
Font& Font::SetGlyphSource(GlyphSource source) {
  impl_->font.source = std::move(source);
  return *this;
}
Font& Font::SetInfo(const FONTINFO& info) {
  impl_->font.info = info;
  // The caller's cjThis is ignored; the stored structure always states its full size.
  impl_->font.info.cjThis = sizeof(FONTINFO);
  return *this;
}
FONTOBJ* Font::get() const { return &impl_->font; }

struct String::Impl {
  StringImpl string;
  // Refreshes the public STROBJ fields from the private vectors and must run after glyphs, text or
  // batchLimit change. With a batch limit set, pgp is null even though glyphs exist, so a reader
  // has to go through STROBJ_bEnum.
  void Publish() {
    string.cGlyphs = ULONG(string.glyphs.size());
    string.pgp = string.batchLimit || string.glyphs.empty() ? nullptr : string.glyphs.data();
    string.pwszOrg = string.text.empty() ? nullptr : string.text.data();
    string.next = 0;
  }
};

String::String(std::vector<GLYPHPOS> glyphs, std::u16string text) : impl_(std::make_unique<Impl>()) {
  impl_->string.glyphs = std::move(glyphs);
  impl_->string.text = std::move(text);
  impl_->Publish();
}
String::~String() = default;
String::String(String&&) noexcept = default;
String& String::operator=(String&&) noexcept = default;
String& String::SetAccel(FLONG flAccel) {
  impl_->string.flAccel = flAccel;
  return *this;
}
String& String::SetCharInc(ULONG ulCharInc) {
  impl_->string.ulCharInc = ulCharInc;
  return *this;
}
String& String::SetBackground(const RECTL& rclBkGround) {
  impl_->string.rclBkGround = rclBkGround;
  return *this;
}
String& String::SetBatchLimit(ULONG glyphs) {
  impl_->string.batchLimit = glyphs;
  // The limit decides whether pgp is exposed, so the fields are published again; this also
  // restarts any enumeration in progress.
  impl_->Publish();
  return *this;
}
STROBJ* String::get() const { return &impl_->string; }

}  // namespace qz::engine

using qz::engine::detail::As;
using qz::engine::detail::FontImpl;
using qz::engine::detail::Kind;
using qz::engine::detail::StringImpl;

// Asks the font's GlyphSource for the glyph, then moves the result into the font so the returned
// GLYPHDATA outlives the local image. The result is 1 or 0, and once the arguments pass, *ppvGlyph
// is null on every failure.
QZAPI ULONG FONTOBJ_cGetGlyphs(FONTOBJ* pfo, ULONG iMode, ULONG cGlyph, HGLYPH* phg, PVOID* ppvGlyph) {
  FontImpl* f = As<FontImpl>(pfo, Kind::Font);
  // One glyph a call, as a bitmap or as an outline.
  if (!f || cGlyph != 1 || !phg || !ppvGlyph || (iMode != FO_GLYPHBITS && iMode != FO_PATHOBJ)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *ppvGlyph = nullptr;
  if (!f->source) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  qz::engine::GlyphImage image;
  // A failing source leaves the previously returned glyph untouched; failures further down have
  // already discarded its bits and outline.
  if (!f->source(*phg, iMode, image)) return 0;
  f->glyph = image.metrics;
  f->glyph.hg = *phg;
  f->glyphBits.clear();
  f->glyphOutline.reset();
  if (iMode == FO_GLYPHBITS) {
    if (image.size.cx < 0 || image.size.cy < 0) return 0;
    // Rows are one bit per pixel padded to whole bytes: a 10 by 3 glyph takes (10 + 7) / 8 = 2
    // bytes a row, 6 in all.
    size_t bytes = size_t((image.size.cx + 7) / 8) * size_t(image.size.cy);
    if (image.bits.size() < bytes) return 0;
    // The header is counted up to aj, then the bits. An empty glyph still gets one zero byte, so
    // aj has storage behind it.
    f->glyphBits.assign(offsetof(GLYPHBITS, aj) + std::max<size_t>(bytes, 1), 0);
    auto* gb = reinterpret_cast<GLYPHBITS*>(f->glyphBits.data());
    gb->ptlOrigin = image.origin;
    gb->sizlBitmap = image.size;
    if (bytes) std::memcpy(gb->aj, image.bits.data(), bytes);
    f->glyph.gdf.pgb = gb;
  } else {
    if (!image.outline) return 0;
    f->glyphOutline = std::move(image.outline);
    // Taken after the move, so that it refers to the outline the font now owns.
    f->glyph.gdf.ppo = f->glyphOutline->get();
  }
  *ppvGlyph = &f->glyph;
  return 1;
}

QZAPI IFIMETRICS* FONTOBJ_pifi(FONTOBJ* pfo) {
  FontImpl* f = As<FontImpl>(pfo, Kind::Font);
  if (!f || f->metrics.empty()) return nullptr;
  return reinterpret_cast<IFIMETRICS*>(f->metrics.data());
}

QZAPI PVOID FONTOBJ_pvTrueTypeFontFile(FONTOBJ* pfo, ULONG* pcjFile) {
  FontImpl* f = As<FontImpl>(pfo, Kind::Font);
  if (pcjFile) *pcjFile = 0;
  if (f && f->sharedFile) {
    // The length is reported in a ULONG, so a larger file is refused with a null result and a
    // length of zero.
    if (f->sharedFileSize > 0xFFFFFFFFu) return nullptr;
    if (pcjFile) *pcjFile = ULONG(f->sharedFileSize);
    return const_cast<BYTE*>(f->sharedFile);
  }
  if (!f || f->trueTypeFile.empty()) return nullptr;
  if (pcjFile) *pcjFile = ULONG(f->trueTypeFile.size());
  return f->trueTypeFile.data();
}

QZAPI ULONG FONTOBJ_cGetAllGlyphHandles(FONTOBJ* pfo, HGLYPH* phg) {
  FontImpl* f = As<FontImpl>(pfo, Kind::Font);
  if (!f) return 0;
  // A null phg just asks for the count; otherwise the buffer must have room for every handle, as
  // no capacity is passed.
  if (phg) std::copy(f->handles.begin(), f->handles.end(), phg);
  return ULONG(f->handles.size());
}

QZAPI XFORMOBJ* FONTOBJ_pxoGetXform(FONTOBJ* pfo) {
  FontImpl* f = As<FontImpl>(pfo, Kind::Font);
  return f ? &f->xform : nullptr;
}

QZAPI VOID FONTOBJ_vGetInfo(FONTOBJ* pfo, ULONG cjSize, FONTINFO* pfi) {
  FontImpl* f = As<FontImpl>(pfo, Kind::Font);
  if (!pfi || cjSize == 0) return;
  FONTINFO info = f ? f->info : FONTINFO{sizeof(FONTINFO), 0, 0, 0, 0, 0, 0};
  // Copies no more than the caller's size, so a short buffer receives a truncated FONTINFO. An
  // unrecognised font yields zeros apart from cjThis.
  std::memcpy(pfi, &info, std::min<size_t>(cjSize, sizeof info));
}

QZAPI VOID STROBJ_vEnumStart(STROBJ* pstro) {
  if (StringImpl* s = As<StringImpl>(pstro, Kind::String)) s->next = 0;
}

// Delivers the next batch and returns TRUE while more remain. Five glyphs with a limit of 2 come
// as 2, 2 and 1, with TRUE, TRUE, FALSE, so the last batch arrives with FALSE and the caller must
// use *pc before stopping. Further calls give zero glyphs until STROBJ_vEnumStart rewinds.
QZAPI BOOL STROBJ_bEnum(STROBJ* pstro, ULONG* pc, PGLYPHPOS* ppgpos) {
  if (!pc || !ppgpos) return FALSE;
  *pc = 0;
  *ppgpos = nullptr;
  StringImpl* s = As<StringImpl>(pstro, Kind::String);
  if (!s) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Clamping next keeps the unsigned subtraction from wrapping.
  size_t left = s->glyphs.size() - std::min(s->next, s->glyphs.size());
  size_t n = s->batchLimit ? std::min<size_t>(s->batchLimit, left) : left;
  if (n) *ppgpos = s->glyphs.data() + s->next;
  *pc = ULONG(n);
  s->next += n;
  return s->next < s->glyphs.size();
}
