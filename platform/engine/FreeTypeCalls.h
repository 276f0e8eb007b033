// FreeType, bound when the first face is opened.
//
// A process that draws no text never reads a font file: the job monitor, a process
// that only reads the registry. So the platform layer does not link FreeType (nor the
// libraries FreeType needs); it opens the library on first use and calls it through
// this table. Sources that read faces include this header instead of FreeType's and
// call its functions by their usual names.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_FONT_FORMATS_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <string>

namespace qz::freetype {

// Every FreeType function the platform layer calls. A call to one missing here fails
// to link (the platform library leaves no FreeType symbol to the loader).
#define QZ_FREETYPE_FUNCTIONS(X) \
  X(FT_Done_Face)              \
  X(FT_Get_Advance)            \
  X(FT_Get_Char_Index)         \
  X(FT_Get_First_Char)         \
  X(FT_Get_Next_Char)          \
  X(FT_Get_Font_Format)        \
  X(FT_Get_Glyph_Name)         \
  X(FT_Get_Sfnt_Name)          \
  X(FT_Get_Sfnt_Name_Count)    \
  X(FT_Get_Sfnt_Table)         \
  X(FT_Init_FreeType)          \
  X(FT_Load_Glyph)             \
  X(FT_Load_Sfnt_Table)        \
  X(FT_New_Face)               \
  X(FT_New_Memory_Face)        \
  X(FT_Outline_Decompose)      \
  X(FT_Outline_EmboldenXY)     \
  X(FT_Outline_Get_CBox)       \
  X(FT_Render_Glyph)           \
  X(FT_Select_Charmap)         \
  X(FT_Set_Char_Size)          \
  X(FT_Set_Transform)          \

struct Functions {
#define QZ_FREETYPE_MEMBER(name) decltype(&::name) name = nullptr;
  QZ_FREETYPE_FUNCTIONS(QZ_FREETYPE_MEMBER)
#undef QZ_FREETYPE_MEMBER
};

// The table. It is filled when the process first calls FT_Init_FreeType (Init below):
// every other function of the table takes a face or an outline made through the
// library that call makes, so none is called before it, and the calls pay for no
// check of their own.
extern Functions g_functions;
inline const Functions& Calls() { return g_functions; }

// FT_Init_FreeType, opening FreeType first. When FreeType cannot be loaded it answers
// FT_Err_Cannot_Open_Resource with no library made, the last error set, and the cause
// in words in Error() (and qz::HostLibraryFailure()): a process without FreeType
// cannot read a face, and says why, as it would for a face file it cannot read.
FT_Error Init(FT_Library* library);

// Opens FreeType without making a library, false with the cause in Error() when it
// cannot be loaded. fontconfig is built on FreeType: it is opened only after this, so
// a machine without FreeType is told so by name.
bool Bind();

// Why FreeType could not be loaded; empty while it has not failed.
const std::string& Error();

// Whether this process has loaded FreeType yet (for tests and diagnostics).
bool Loaded();

}  // namespace qz::freetype

// The loader itself sees the table's names as they are.
#ifndef QZ_FREETYPE_TABLE_ONLY
#define FT_Done_Face (::qz::freetype::Calls().FT_Done_Face)
#define FT_Get_Advance (::qz::freetype::Calls().FT_Get_Advance)
#define FT_Get_Char_Index (::qz::freetype::Calls().FT_Get_Char_Index)
#define FT_Get_First_Char (::qz::freetype::Calls().FT_Get_First_Char)
#define FT_Get_Next_Char (::qz::freetype::Calls().FT_Get_Next_Char)
#define FT_Get_Font_Format (::qz::freetype::Calls().FT_Get_Font_Format)
#define FT_Get_Glyph_Name (::qz::freetype::Calls().FT_Get_Glyph_Name)
#define FT_Get_Sfnt_Name (::qz::freetype::Calls().FT_Get_Sfnt_Name)
#define FT_Get_Sfnt_Name_Count (::qz::freetype::Calls().FT_Get_Sfnt_Name_Count)
#define FT_Get_Sfnt_Table (::qz::freetype::Calls().FT_Get_Sfnt_Table)
#define FT_Init_FreeType (::qz::freetype::Init)
#define FT_Load_Glyph (::qz::freetype::Calls().FT_Load_Glyph)
#define FT_Load_Sfnt_Table (::qz::freetype::Calls().FT_Load_Sfnt_Table)
#define FT_New_Face (::qz::freetype::Calls().FT_New_Face)
#define FT_New_Memory_Face (::qz::freetype::Calls().FT_New_Memory_Face)
#define FT_Outline_Decompose (::qz::freetype::Calls().FT_Outline_Decompose)
#define FT_Outline_EmboldenXY (::qz::freetype::Calls().FT_Outline_EmboldenXY)
#define FT_Outline_Get_CBox (::qz::freetype::Calls().FT_Outline_Get_CBox)
#define FT_Render_Glyph (::qz::freetype::Calls().FT_Render_Glyph)
#define FT_Select_Charmap (::qz::freetype::Calls().FT_Select_Charmap)
#define FT_Set_Char_Size (::qz::freetype::Calls().FT_Set_Char_Size)
#define FT_Set_Transform (::qz::freetype::Calls().FT_Set_Transform)
#endif
