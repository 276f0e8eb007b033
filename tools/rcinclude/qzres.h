/* Names a resource script may use: window, dialog and control styles, version
 * flags and languages. Resource scripts pass through the C preprocessor before the
 * resource compiler reads them, so a script that needs these names includes this
 * file. */
#ifndef QZRES_H
#define QZRES_H

/* Languages */
#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
/* Has the same value as SUBLANG_DEFAULT. A language id puts the sublanguage above the ten bits of
   the language, so with LANG_ENGLISH it is 1 * 0x400 + 0x09 = 0x409. */
#define SUBLANG_ENGLISH_US 0x01

/* Window styles */
#define WS_OVERLAPPED 0x0
/* The WS_ window styles sit in the upper sixteen bits and the control styles below in the lower
   sixteen, so a script can OR both into one style value. */
#define WS_POPUP 0x80000000
#define WS_CHILD 0x40000000
#define WS_MINIMIZE 0x20000000
#define WS_VISIBLE 0x10000000
#define WS_DISABLED 0x8000000
#define WS_CLIPSIBLINGS 0x4000000
#define WS_CLIPCHILDREN 0x2000000
#define WS_MAXIMIZE 0x1000000
/* WS_BORDER and WS_DLGFRAME together: 0x800000 + 0x400000. A test for a caption has to compare
   both bits, since either one alone is just a frame. */
#define WS_CAPTION 0xC00000
#define WS_BORDER 0x800000
#define WS_DLGFRAME 0x400000
#define WS_VSCROLL 0x200000
#define WS_HSCROLL 0x100000
#define WS_SYSMENU 0x80000
#define WS_THICKFRAME 0x40000
#define WS_GROUP 0x20000
#define WS_TABSTOP 0x10000
/* Shares its bit with WS_GROUP, as WS_MAXIMIZEBOX does with WS_TABSTOP. The bit means a box on a
   window with a caption and grouping or tab order on a control in a dialog. */
#define WS_MINIMIZEBOX 0x20000
#define WS_MAXIMIZEBOX 0x10000
/* Written out as one number: WS_POPUP 0x80000000 + WS_BORDER 0x800000 + WS_SYSMENU 0x80000. */
#define WS_POPUPWINDOW 0x80880000
/* Extended styles are a separate value with their own bits, which overlap the ordinary ones. They
   belong in an EXSTYLE statement, not in STYLE. */
#define WS_EX_DLGMODALFRAME 0x1
#define WS_EX_NOPARENTNOTIFY 0x4
#define WS_EX_TOPMOST 0x8
#define WS_EX_ACCEPTFILES 0x10
#define WS_EX_TRANSPARENT 0x20
#define WS_EX_MDICHILD 0x40
#define WS_EX_TOOLWINDOW 0x80
#define WS_EX_WINDOWEDGE 0x100
#define WS_EX_CLIENTEDGE 0x200
#define WS_EX_CONTEXTHELP 0x400
#define WS_EX_RIGHT 0x1000
#define WS_EX_RTLREADING 0x2000
#define WS_EX_LEFTSCROLLBAR 0x4000
#define WS_EX_CONTROLPARENT 0x10000
#define WS_EX_STATICEDGE 0x20000
#define WS_EX_APPWINDOW 0x40000

/* Dialog styles */
#define DS_ABSALIGN 0x1
#define DS_SYSMODAL 0x2
#define DS_3DLOOK 0x4
#define DS_FIXEDSYS 0x8
#define DS_NOFAILCREATE 0x10
#define DS_LOCALEDIT 0x20
#define DS_SETFONT 0x40
#define DS_MODALFRAME 0x80
#define DS_NOIDLEMSG 0x100
#define DS_SETFOREGROUND 0x200
#define DS_CONTROL 0x400
#define DS_CENTER 0x800
#define DS_CENTERMOUSE 0x1000
#define DS_CONTEXTHELP 0x2000
/* DS_SETFONT 0x40 + DS_FIXEDSYS 0x8, so it also asks for a FONT statement in the template. */
#define DS_SHELLFONT 0x48

/* Buttons */
#define BS_PUSHBUTTON 0x0
/* The button kinds up to BS_OWNERDRAW are numbers in the low four bits, not flags. ORing two gives
   a third kind: 0x1 | 0x2 is BS_AUTOCHECKBOX. */
#define BS_DEFPUSHBUTTON 0x1
#define BS_CHECKBOX 0x2
#define BS_AUTOCHECKBOX 0x3
#define BS_RADIOBUTTON 0x4
#define BS_3STATE 0x5
#define BS_AUTO3STATE 0x6
#define BS_GROUPBOX 0x7
#define BS_USERBUTTON 0x8
#define BS_AUTORADIOBUTTON 0x9
#define BS_OWNERDRAW 0xB
#define BS_LEFTTEXT 0x20
#define BS_TEXT 0x0
#define BS_ICON 0x40
#define BS_BITMAP 0x80
#define BS_LEFT 0x100
#define BS_RIGHT 0x200
/* Both side bits at once, 0x100 + 0x200; BS_VCENTER likewise joins BS_TOP and BS_BOTTOM. */
#define BS_CENTER 0x300
#define BS_TOP 0x400
#define BS_BOTTOM 0x800
#define BS_VCENTER 0xC00
#define BS_PUSHLIKE 0x1000
#define BS_MULTILINE 0x2000
#define BS_NOTIFY 0x4000
#define BS_FLAT 0x8000

/* Edit controls */
#define ES_LEFT 0x0
#define ES_CENTER 0x1
#define ES_RIGHT 0x2
#define ES_MULTILINE 0x4
#define ES_UPPERCASE 0x8
#define ES_LOWERCASE 0x10
#define ES_PASSWORD 0x20
#define ES_AUTOVSCROLL 0x40
#define ES_AUTOHSCROLL 0x80
#define ES_NOHIDESEL 0x100
#define ES_OEMCONVERT 0x400
#define ES_READONLY 0x800
#define ES_WANTRETURN 0x1000
#define ES_NUMBER 0x2000

/* Static controls */
#define SS_LEFT 0x0
/* The static kinds through SS_ETCHEDFRAME are numbers in the low five bits, so a control takes one
   of them. The values from SS_NOPREFIX on are flags that may be added. */
#define SS_CENTER 0x1
#define SS_RIGHT 0x2
#define SS_ICON 0x3
#define SS_BLACKRECT 0x4
#define SS_GRAYRECT 0x5
#define SS_WHITERECT 0x6
#define SS_BLACKFRAME 0x7
#define SS_GRAYFRAME 0x8
#define SS_WHITEFRAME 0x9
#define SS_USERITEM 0xA
#define SS_SIMPLE 0xB
#define SS_LEFTNOWORDWRAP 0xC
#define SS_OWNERDRAW 0xD
#define SS_BITMAP 0xE
#define SS_ENHMETAFILE 0xF
#define SS_ETCHEDHORZ 0x10
#define SS_ETCHEDVERT 0x11
#define SS_ETCHEDFRAME 0x12
#define SS_NOPREFIX 0x80
#define SS_NOTIFY 0x100
#define SS_CENTERIMAGE 0x200
#define SS_RIGHTJUST 0x400
#define SS_REALSIZEIMAGE 0x800
#define SS_SUNKEN 0x1000

/* Combo boxes */
#define CBS_SIMPLE 0x1
#define CBS_DROPDOWN 0x2
/* The combo box kind is a number in the low two bits; 0x3 is a kind of its own. */
#define CBS_DROPDOWNLIST 0x3
#define CBS_OWNERDRAWFIXED 0x10
#define CBS_OWNERDRAWVARIABLE 0x20
#define CBS_AUTOHSCROLL 0x40
#define CBS_OEMCONVERT 0x80
#define CBS_SORT 0x100
#define CBS_HASSTRINGS 0x200
#define CBS_NOINTEGRALHEIGHT 0x400
#define CBS_DISABLENOSCROLL 0x800

/* List boxes */
#define LBS_NOTIFY 0x1
#define LBS_SORT 0x2
#define LBS_NOREDRAW 0x4
#define LBS_MULTIPLESEL 0x8
#define LBS_OWNERDRAWFIXED 0x10
#define LBS_OWNERDRAWVARIABLE 0x20
#define LBS_HASSTRINGS 0x40
#define LBS_USETABSTOPS 0x80
#define LBS_NOINTEGRALHEIGHT 0x100
#define LBS_MULTICOLUMN 0x200
#define LBS_WANTKEYBOARDINPUT 0x400
#define LBS_EXTENDEDSEL 0x800
#define LBS_DISABLENOSCROLL 0x1000
#define LBS_NODATA 0x2000
/* LBS_NOTIFY 0x1 + LBS_SORT 0x2 + WS_VSCROLL 0x200000 + WS_BORDER 0x800000, which is why it
   reaches into the window style bits. */
#define LBS_STANDARD 0xA00003

/* Scroll bars */
#define SBS_HORZ 0x0
#define SBS_VERT 0x1

/* Common controls: list views and date and time pickers */
#define LVS_ICON 0x0
#define LVS_REPORT 0x1
#define LVS_SMALLICON 0x2
/* The view is a number from 0 to 3 in the low two bits, so LVS_REPORT and LVS_SMALLICON cannot be
   combined. */
#define LVS_LIST 0x3
#define LVS_SINGLESEL 0x4
#define LVS_SHOWSELALWAYS 0x8
#define LVS_ALIGNTOP 0x0
#define LVS_ALIGNLEFT 0x800
#define LVS_AUTOARRANGE 0x100
#define DTS_UPDOWN 0x1
#define DTS_SHOWNONE 0x2
#define DTS_SHORTDATEFORMAT 0x0
#define DTS_LONGDATEFORMAT 0x4
/* Contains the DTS_UPDOWN bit, 0x8 + 0x1, so a time picker has the up-down control without naming
   it. */
#define DTS_TIMEFORMAT 0x9

/* Dialog results */
#define IDOK 1
/* The dialog manager also sends this id when Esc is pressed, even if the dialog has no such
   button. */
#define IDCANCEL 2

/* Version information */
#define VS_FF_DEBUG 0x1
#define VS_FF_PRERELEASE 0x2
#define VS_FF_PATCHED 0x4
#define VS_FF_PRIVATEBUILD 0x8
#define VS_FF_INFOINFERRED 0x10
#define VS_FF_SPECIALBUILD 0x20
/* The six VS_FF_ flags above ORed together: 0x1 + 0x2 + 0x4 + 0x8 + 0x10 + 0x20 = 0x3F. A new flag
   has to be added here too. */
#define VS_FFI_FILEFLAGSMASK 0x3F
/* VOS_NT 0x40000 + VOS__WINDOWS32 0x4. */
#define VOS_NT_WINDOWS32 0x40004
#define VOS__WINDOWS32 0x4
#define VOS_NT 0x40000
#define VOS_UNKNOWN 0x0
#define VFT_UNKNOWN 0x0
#define VFT_APP 0x1
#define VFT_DLL 0x2
#define VFT_DRV 0x3
#define VFT_FONT 0x4
#define VFT2_UNKNOWN 0x0
/* A subtype is read together with the file type; this one goes with VFT_DRV. */
#define VFT2_DRV_PRINTER 0x1

#endif
