// The common controls: trackbar, up-down, progress bar, tab control, list view,
// tree view, tooltips and image lists.
#pragma once

#include <prsht.h>
#include <windows.h>

// The caller fills dwSize with sizeof the structure before passing it to InitCommonControlsEx, and
// dwICC is an OR of the ICC_ bits that name the window classes to register.
typedef struct tagINITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;
#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_TREEVIEW_CLASSES 0x00000002
#define ICC_BAR_CLASSES 0x00000004
#define ICC_TAB_CLASSES 0x00000008
#define ICC_UPDOWN_CLASS 0x00000010
#define ICC_PROGRESS_CLASS 0x00000020
// Covers bits 0x01 to 0x80, so it takes in the class bits listed above. ICC_DATE_CLASSES, defined
// with the date picker further down, is 0x100 and lies outside it; a program wanting both passes
// 0xFF | 0x100 = 0x1FF.
#define ICC_WIN95_CLASSES 0x000000FF
QZAPI VOID InitCommonControls(void);
QZAPI BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);

// Notification codes count down from zero in unsigned arithmetic, so NM_CLICK is 0U - 2 =
// 0xFFFFFFFE. They are compared with the UINT code in NMHDR. The control-specific blocks below
// start lower, for example list view at -100 and tree view at -400, which keeps them apart from
// these shared codes.
#define NM_FIRST (0U - 0U)
#define NM_OUTOFMEMORY (NM_FIRST - 1)
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)
#define NM_RETURN (NM_FIRST - 4)
#define NM_RCLICK (NM_FIRST - 5)
#define NM_RDBLCLK (NM_FIRST - 6)
#define NM_SETFOCUS (NM_FIRST - 7)
#define NM_KILLFOCUS (NM_FIRST - 8)
#define NM_CUSTOMDRAW (NM_FIRST - 12)

#ifndef CLR_NONE
// A COLORREF made from red, green and blue has a zero top byte, so these two values, with 0xFF
// there, cannot be mistaken for a real colour.
#define CLR_NONE 0xFFFFFFFFL
#define CLR_DEFAULT 0xFF000000L
#endif

#define CCM_FIRST 0x2000
#define CCM_SETUNICODEFORMAT (CCM_FIRST + 5)
#define CCM_GETUNICODEFORMAT (CCM_FIRST + 6)

// ------------------------------------------------------------ image lists
struct _IMAGELIST;
// Points to an incomplete type: callers can store and pass the handle but not look inside, and the
// compiler rejects mixing it with other handle types.
typedef struct _IMAGELIST* HIMAGELIST;
#define ILC_MASK 0x00000001
#define ILC_COLOR 0x00000000
#define ILC_COLORDDB 0x000000FE
// The depth values equal the bits per pixel (0x18 is 24, 0x20 is 32) and are alternatives, not
// flags. OR-ing ILC_COLOR8 with ILC_COLOR16 gives 0x18, which reads as ILC_COLOR24. Pick one and
// add ILC_MASK if needed.
#define ILC_COLOR4 0x00000004
#define ILC_COLOR8 0x00000008
#define ILC_COLOR16 0x00000010
#define ILC_COLOR24 0x00000018
#define ILC_COLOR32 0x00000020
#define ILD_NORMAL 0x00000000
#define ILD_TRANSPARENT 0x00000001
#define ILD_MASK 0x00000010
#define ILD_SELECTED 0x00000004
// The creator owns the returned list and releases it with ImageList_Destroy. cx and cy fix the
// size of every image in it.
QZAPI HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int cInitial, int cGrow);
QZAPI BOOL ImageList_Destroy(HIMAGELIST himl);
QZAPI int ImageList_GetImageCount(HIMAGELIST himl);
// Returns the index of the first new image, or -1 on failure. One bitmap can hold several images
// side by side: with cx at 16, a bitmap 64 pixels wide adds four.
QZAPI int ImageList_Add(HIMAGELIST himl, HBITMAP hbmImage, HBITMAP hbmMask);
// Pixels equal to crMask become the transparent area, so no separate mask bitmap is needed.
QZAPI int ImageList_AddMasked(HIMAGELIST himl, HBITMAP hbmImage, COLORREF crMask);
QZAPI int ImageList_ReplaceIcon(HIMAGELIST himl, int i, HICON hicon);
// Index -1 asks ImageList_ReplaceIcon to append the icon instead of overwriting an entry; the
// result is the new image's index.
#define ImageList_AddIcon(h, i) ImageList_ReplaceIcon(h, -1, i)
// Later images move down by one, so indices held elsewhere must be adjusted. Index -1 removes all
// images.
QZAPI BOOL ImageList_Remove(HIMAGELIST himl, int i);
QZAPI BOOL ImageList_Draw(HIMAGELIST himl, int i, HDC hdcDst, int x, int y, UINT fStyle);
QZAPI BOOL ImageList_GetIconSize(HIMAGELIST himl, int* cx, int* cy);
QZAPI COLORREF ImageList_SetBkColor(HIMAGELIST himl, COLORREF clrBk);

// ------------------------------------------------------------ trackbar
#define TRACKBAR_CLASSW u"msctls_trackbar32"
#define TBS_AUTOTICKS 0x0001
#define TBS_VERT 0x0002
// TBS_HORZ, TBS_BOTTOM and TBS_RIGHT are zero, so an AND with them is never true; test for the
// absence of the opposite bit. TBS_TOP and TBS_LEFT share 0x0004, and TBS_VERT decides which
// meaning applies.
#define TBS_HORZ 0x0000
#define TBS_TOP 0x0004
#define TBS_BOTTOM 0x0000
#define TBS_LEFT 0x0004
#define TBS_RIGHT 0x0000
#define TBS_BOTH 0x0008
#define TBS_NOTICKS 0x0010
#define TBS_ENABLESELRANGE 0x0020
#define TBS_FIXEDLENGTH 0x0040
#define TBS_NOTHUMB 0x0080
// Messages based on WM_USER have meaning only within one window class. WM_USER + 1 is
// TBM_GETRANGEMIN here, PBM_SETRANGE for a progress bar and TTM_ACTIVATE for a tooltip, so the
// target window must be of the matching class.
#define TBM_GETPOS (WM_USER)
#define TBM_GETRANGEMIN (WM_USER + 1)
#define TBM_GETRANGEMAX (WM_USER + 2)
#define TBM_GETTIC (WM_USER + 3)
#define TBM_SETTIC (WM_USER + 4)
#define TBM_SETPOS (WM_USER + 5)
// lParam packs the minimum in the low word and the maximum in the high word, so 0 to 100 is
// 0x00640000. Limits beyond 16 bits need TBM_SETRANGEMIN and TBM_SETRANGEMAX.
#define TBM_SETRANGE (WM_USER + 6)
#define TBM_SETRANGEMIN (WM_USER + 7)
#define TBM_SETRANGEMAX (WM_USER + 8)
#define TBM_CLEARTICS (WM_USER + 9)
#define TBM_GETNUMTICS (WM_USER + 16)
#define TBM_SETTICFREQ (WM_USER + 20)
#define TBM_SETPAGESIZE (WM_USER + 21)
#define TBM_GETPAGESIZE (WM_USER + 22)
#define TBM_SETLINESIZE (WM_USER + 23)
#define TBM_GETLINESIZE (WM_USER + 24)
#define TBM_GETTHUMBRECT (WM_USER + 25)
#define TBM_GETCHANNELRECT (WM_USER + 26)
#define TBM_SETBUDDY (WM_USER + 32)
#define TBM_GETBUDDY (WM_USER + 33)
// These codes arrive in the low word of wParam with WM_HSCROLL or WM_VSCROLL, not through
// WM_NOTIFY. The high word carries the position only for TB_THUMBPOSITION and TB_THUMBTRACK; for
// the others, ask with TBM_GETPOS.
#define TB_LINEUP 0
#define TB_LINEDOWN 1
#define TB_PAGEUP 2
#define TB_PAGEDOWN 3
#define TB_THUMBPOSITION 4
#define TB_THUMBTRACK 5
#define TB_TOP 6
#define TB_BOTTOM 7
#define TB_ENDTRACK 8

// ------------------------------------------------------------ up-down
#define UPDOWN_CLASSW u"msctls_updown32"
#define UDS_WRAP 0x0001
#define UDS_SETBUDDYINT 0x0002
#define UDS_ALIGNRIGHT 0x0004
#define UDS_ALIGNLEFT 0x0008
// The buddy becomes the previous window in z-order, so the edit box has to be created just before
// the up-down control.
#define UDS_AUTOBUDDY 0x0010
#define UDS_ARROWKEYS 0x0020
#define UDS_HORZ 0x0040
#define UDS_NOTHOUSANDS 0x0080
#define UDS_HOTTRACK 0x0100
#define UD_MAXVAL 0x7fff
// The lower limit is -32767, not -32768, which keeps the range symmetric.
#define UD_MINVAL (-UD_MAXVAL)
// One acceleration step: after the arrow has been held for nSec seconds, the position moves by
// nInc. UDM_SETACCEL takes an array of these, sorted by rising nSec.
typedef struct _UDACCEL {
  UINT nSec;
  UINT nInc;
} UDACCEL, *LPUDACCEL;
// The maximum goes in the low word and the minimum in the high word, the reverse of TBM_SETRANGE.
// UDM_SETRANGE32 instead takes the minimum in wParam and the maximum in lParam.
#define UDM_SETRANGE (WM_USER + 101)
#define UDM_GETRANGE (WM_USER + 102)
#define UDM_SETPOS (WM_USER + 103)
#define UDM_GETPOS (WM_USER + 104)
#define UDM_SETBUDDY (WM_USER + 105)
#define UDM_GETBUDDY (WM_USER + 106)
#define UDM_SETACCEL (WM_USER + 107)
#define UDM_GETACCEL (WM_USER + 108)
#define UDM_SETBASE (WM_USER + 109)
#define UDM_GETBASE (WM_USER + 110)
#define UDM_SETRANGE32 (WM_USER + 111)
#define UDM_GETRANGE32 (WM_USER + 112)
#define UDM_SETPOS32 (WM_USER + 113)
#define UDM_GETPOS32 (WM_USER + 114)
#define UDN_FIRST (0U - 721U)
#define UDN_DELTAPOS (UDN_FIRST - 1)
// Comes with UDN_DELTAPOS before the position changes. With iPos 5 and iDelta 1 the control is
// about to move to 6; a nonzero return from the handler stops it.
typedef struct _NM_UPDOWN {
  NMHDR hdr;
  int iPos;
  int iDelta;
} NMUPDOWN, *LPNMUPDOWN;

// ------------------------------------------------------------ progress bar
#define PROGRESS_CLASSW u"msctls_progress32"
#define PBS_SMOOTH 0x01
#define PBS_VERTICAL 0x04
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
// Advances by the PBM_SETSTEP amount and starts again from the minimum once the maximum is passed,
// unlike PBM_DELTAPOS, which stops at the limit.
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)
#define PBM_SETBARCOLOR (WM_USER + 9)
// PBM_GETRANGE fills this through lParam, giving both limits at full int width.
typedef struct {
  int iLow;
  int iHigh;
} PBRANGE, *PPBRANGE;

// ------------------------------------------------------------ tab control
#define WC_TABCONTROLW u"SysTabControl32"
#define TCS_BUTTONS 0x0100
#define TCS_MULTILINE 0x0200
#define TCS_FIXEDWIDTH 0x0400
#define TCS_FOCUSNEVER 0x8000
#define TCIF_TEXT 0x0001
#define TCIF_IMAGE 0x0002
#define TCIF_RTLREADING 0x0004
#define TCIF_PARAM 0x0008
#define TCIF_STATE 0x0010
// mask says which members count; the rest are ignored on set and not filled on get. When reading
// text, the caller supplies the pszText buffer and its size in cchTextMax.
typedef struct tagTCITEMW {
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
} TCITEMW, *LPTCITEMW;
typedef TCITEMW TC_ITEMW;
#define TCM_FIRST 0x1300
#define TCM_GETIMAGELIST (TCM_FIRST + 2)
#define TCM_SETIMAGELIST (TCM_FIRST + 3)
#define TCM_GETITEMCOUNT (TCM_FIRST + 4)
#define TCM_DELETEITEM (TCM_FIRST + 8)
#define TCM_DELETEALLITEMS (TCM_FIRST + 9)
#define TCM_GETITEMRECT (TCM_FIRST + 10)
#define TCM_GETCURSEL (TCM_FIRST + 11)
#define TCM_SETCURSEL (TCM_FIRST + 12)
#define TCM_HITTEST (TCM_FIRST + 13)
// wParam picks the direction: TRUE turns a display area into the window rectangle that surrounds
// it, FALSE turns a window rectangle into its display area.
#define TCM_ADJUSTRECT (TCM_FIRST + 40)
#define TCM_GETCURFOCUS (TCM_FIRST + 47)
#define TCM_SETCURFOCUS (TCM_FIRST + 48)
#define TCM_GETITEMW (TCM_FIRST + 60)
#define TCM_SETITEMW (TCM_FIRST + 61)
#define TCM_INSERTITEMW (TCM_FIRST + 62)
#define TCN_FIRST (0U - 550U)
#define TCN_KEYDOWN (TCN_FIRST - 0)
#define TCN_SELCHANGE (TCN_FIRST - 1)
// Returning TRUE from this notification keeps the current tab; TCN_SELCHANGE follows only when the
// change goes ahead.
#define TCN_SELCHANGING (TCN_FIRST - 2)
#define TabCtrl_GetCurSel(h) (int)SendMessageW(h, TCM_GETCURSEL, 0, 0)
// Returns the previously selected index, or -1. Selecting this way sends no TCN_SELCHANGE, so the
// caller must switch the page itself.
#define TabCtrl_SetCurSel(h, i) (int)SendMessageW(h, TCM_SETCURSEL, (WPARAM)(i), 0)
#define TabCtrl_GetItemCount(h) (int)SendMessageW(h, TCM_GETITEMCOUNT, 0, 0)

// ------------------------------------------------------------ list view
#define WC_LISTVIEWW u"SysListView32"
#define LVS_ICON 0x0000
#define LVS_REPORT 0x0001
#define LVS_SMALLICON 0x0002
#define LVS_LIST 0x0003
// The four views are values 0 to 3 in two bits, not flags: LVS_LIST (3) contains the LVS_REPORT
// bit. Compare (style & LVS_TYPEMASK) with the wanted view.
#define LVS_TYPEMASK 0x0003
#define LVS_SINGLESEL 0x0004
#define LVS_SHOWSELALWAYS 0x0008
#define LVS_SORTASCENDING 0x0010
#define LVS_SORTDESCENDING 0x0020
// Without this style the control destroys its assigned image lists when it is destroyed; with it,
// the program keeps ownership and must free them.
#define LVS_SHAREIMAGELISTS 0x0040
#define LVS_NOLABELWRAP 0x0080
#define LVS_EDITLABELS 0x0200
#define LVS_NOSCROLL 0x2000
#define LVS_NOCOLUMNHEADER 0x4000
#define LVS_NOSORTHEADER 0x8000
// Extended list view styles are set with LVM_SETEXTENDEDLISTVIEWSTYLE, not through the extended
// style argument of window creation.
#define LVS_EX_GRIDLINES 0x00000001
#define LVS_EX_CHECKBOXES 0x00000004
#define LVS_EX_FULLROWSELECT 0x00000020
#define LVSIL_NORMAL 0
#define LVSIL_SMALL 1
#define LVSIL_STATE 2
#define LVIF_TEXT 0x0001
#define LVIF_IMAGE 0x0002
#define LVIF_PARAM 0x0004
#define LVIF_STATE 0x0008
#define LVIF_INDENT 0x0010
#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002
#define LVIS_CUT 0x0004
#define LVIS_DROPHILITED 0x0008
#define LVIS_STATEIMAGEMASK 0xF000
// Moves a one-based state image index into bits 12 to 15: index 2 becomes 0x2000.
// LVIS_STATEIMAGEMASK leaves room for 1 to 15, and zero means no state image.
#define INDEXTOSTATEIMAGEMASK(i) ((i) << 12)
#define LVNI_ALL 0x0000
#define LVNI_FOCUSED 0x0001
#define LVNI_SELECTED 0x0002
#define LVCF_FMT 0x0001
#define LVCF_WIDTH 0x0002
#define LVCF_TEXT 0x0004
#define LVCF_SUBITEM 0x0008
#define LVCFMT_LEFT 0x0000
#define LVCFMT_RIGHT 0x0001
#define LVCFMT_CENTER 0x0002
#define LVSCW_AUTOSIZE (-1)
#define LVSCW_AUTOSIZE_USEHEADER (-2)
#define LVIR_BOUNDS 0
#define LVIR_ICON 1
#define LVIR_LABEL 2
#define LVHT_NOWHERE 0x0001
#define LVHT_ONITEMICON 0x0002
#define LVHT_ONITEMLABEL 0x0004
#define LVHT_ONITEMSTATEICON 0x0008
#define LVHT_ONITEM (LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON)
// mask selects the valid members, and stateMask selects which bits of state are read or changed.
// iSubItem is 0 for the item itself and counts from 1 for the further columns.
typedef struct tagLVITEMW {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
  int iIndent;
} LVITEMW, *LPLVITEMW;
typedef LVITEMW LV_ITEMW;
typedef struct tagLVCOLUMNW {
  UINT mask;
  int fmt;
  int cx;
  LPWSTR pszText;
  int cchTextMax;
  int iSubItem;
  int iImage;
  int iOrder;
} LVCOLUMNW, *LPLVCOLUMNW;
typedef LVCOLUMNW LV_COLUMNW;
// The caller sets pt in client coordinates; LVM_HITTEST fills in the rest, with iItem at -1 when
// no item is hit.
typedef struct tagLVHITTESTINFO {
  POINT pt;
  UINT flags;
  int iItem;
  int iSubItem;
} LVHITTESTINFO, *LPLVHITTESTINFO;
// hdr comes first so that the NMHDR pointer from WM_NOTIFY can be cast to this type. To spot a new
// selection, compare both states: uOldState 0 and uNewState 0x0003 mean the item has just gained
// focus and selection.
typedef struct tagNMLISTVIEW {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
} NMLISTVIEW, *LPNMLISTVIEW;
// Repeats the members of NMLISTVIEW in the same order and adds uKeyFlags at the end, so code that
// reads the shared part works with both.
typedef struct tagNMITEMACTIVATE {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
  UINT uKeyFlags;
} NMITEMACTIVATE, *LPNMITEMACTIVATE;
#define LVM_FIRST 0x1000
#define LVM_GETBKCOLOR (LVM_FIRST + 0)
#define LVM_SETBKCOLOR (LVM_FIRST + 1)
#define LVM_GETIMAGELIST (LVM_FIRST + 2)
#define LVM_SETIMAGELIST (LVM_FIRST + 3)
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
// The search begins after the index in wParam, so -1 starts at the first item. Feeding each result
// back with LVNI_SELECTED walks the selection until -1 is returned.
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_GETITEMRECT (LVM_FIRST + 14)
#define LVM_HITTEST (LVM_FIRST + 18)
#define LVM_ENSUREVISIBLE (LVM_FIRST + 19)
#define LVM_DELETECOLUMN (LVM_FIRST + 28)
#define LVM_GETCOLUMNWIDTH (LVM_FIRST + 29)
#define LVM_SETCOLUMNWIDTH (LVM_FIRST + 30)
// An index of -1 in wParam applies the state to every item, for example to clear the whole
// selection.
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_SETITEMCOUNT (LVM_FIRST + 47)
#define LVM_GETSELECTEDCOUNT (LVM_FIRST + 50)
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)
#define LVM_GETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 55)
#define LVM_GETITEMW (LVM_FIRST + 75)
#define LVM_SETITEMW (LVM_FIRST + 76)
#define LVM_INSERTITEMW (LVM_FIRST + 77)
#define LVM_FINDITEMW (LVM_FIRST + 83)
#define LVM_GETCOLUMNW (LVM_FIRST + 95)
#define LVM_SETCOLUMNW (LVM_FIRST + 96)
#define LVM_INSERTCOLUMNW (LVM_FIRST + 97)
#define LVM_GETITEMTEXTW (LVM_FIRST + 115)
#define LVM_SETITEMTEXTW (LVM_FIRST + 116)
#define LVN_FIRST (0U - 100U)
#define LVN_ITEMCHANGING (LVN_FIRST - 0)
#define LVN_ITEMCHANGED (LVN_FIRST - 1)
#define LVN_INSERTITEM (LVN_FIRST - 2)
#define LVN_DELETEITEM (LVN_FIRST - 3)
#define LVN_DELETEALLITEMS (LVN_FIRST - 4)
#define LVN_COLUMNCLICK (LVN_FIRST - 8)
#define LVN_KEYDOWN (LVN_FIRST - 55)

// ------------------------------------------------------------ tree view
#define WC_TREEVIEWW u"SysTreeView32"
struct _TREEITEM;
typedef struct _TREEITEM* HTREEITEM;
#define TVS_HASBUTTONS 0x0001
#define TVS_HASLINES 0x0002
#define TVS_LINESATROOT 0x0004
#define TVS_EDITLABELS 0x0008
#define TVS_DISABLEDRAGDROP 0x0010
#define TVS_SHOWSELALWAYS 0x0020
#define TVS_CHECKBOXES 0x0100
#define TVS_FULLROWSELECT 0x1000
#define TVIF_TEXT 0x0001
#define TVIF_IMAGE 0x0002
#define TVIF_PARAM 0x0004
#define TVIF_STATE 0x0008
#define TVIF_HANDLE 0x0010
#define TVIF_SELECTEDIMAGE 0x0020
#define TVIF_CHILDREN 0x0040
#define TVIS_SELECTED 0x0002
#define TVIS_CUT 0x0004
#define TVIS_DROPHILITED 0x0008
#define TVIS_BOLD 0x0010
#define TVIS_EXPANDED 0x0020
#define TVIS_STATEIMAGEMASK 0xF000
// Reserved handle values at the top of the address range, not real items: sign extension makes
// TVI_ROOT end in 0xFFFF0000 and TVI_FIRST in 0xFFFF0001. TVI_ROOT serves as a parent, the other
// three as insert positions; none may be dereferenced.
#define TVI_ROOT ((HTREEITEM)(ULONG_PTR)-0x10000)
#define TVI_FIRST ((HTREEITEM)(ULONG_PTR)-0x0FFFF)
#define TVI_LAST ((HTREEITEM)(ULONG_PTR)-0x0FFFE)
#define TVI_SORT ((HTREEITEM)(ULONG_PTR)-0x0FFFD)
#define TVGN_ROOT 0x0000
#define TVGN_NEXT 0x0001
#define TVGN_PREVIOUS 0x0002
#define TVGN_PARENT 0x0003
#define TVGN_CHILD 0x0004
#define TVGN_FIRSTVISIBLE 0x0005
#define TVGN_NEXTVISIBLE 0x0006
#define TVGN_PREVIOUSVISIBLE 0x0007
#define TVGN_DROPHILITE 0x0008
#define TVGN_CARET 0x0009
#define TVE_COLLAPSE 0x0001
#define TVE_EXPAND 0x0002
#define TVE_TOGGLE 0x0003
#define TVC_UNKNOWN 0x0000
#define TVC_BYMOUSE 0x0001
#define TVC_BYKEYBOARD 0x0002
#define TVSIL_NORMAL 0
#define TVSIL_STATE 2
#define TVHT_NOWHERE 0x0001
#define TVHT_ONITEMICON 0x0002
#define TVHT_ONITEMLABEL 0x0004
// Evaluates to 0x0046. TVHT_ONITEMBUTTON (0x0010) is not part of it, so a click on the expand
// button does not count as a click on the item.
#define TVHT_ONITEM (TVHT_ONITEMICON | TVHT_ONITEMLABEL | 0x0040)
#define TVHT_ONITEMBUTTON 0x0010
typedef struct tagTVITEMW {
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
} TVITEMW, *LPTVITEMW;
typedef TVITEMW TV_ITEMW;
// hParent chooses the branch, with TVI_ROOT or NULL for the top level, and hInsertAfter is a
// sibling or one of TVI_FIRST, TVI_LAST and TVI_SORT.
typedef struct tagTVINSERTSTRUCTW {
  HTREEITEM hParent;
  HTREEITEM hInsertAfter;
  TVITEMW item;
} TVINSERTSTRUCTW, *LPTVINSERTSTRUCTW;
typedef struct tagTVHITTESTINFO {
  POINT pt;
  UINT flags;
  HTREEITEM hItem;
} TVHITTESTINFO, *LPTVHITTESTINFO;
// action depends on the notification: a TVC_ cause for selection changes, a TVE_ code for
// expanding. In selection changes, itemOld loses the selection and itemNew gains it.
typedef struct tagNMTREEVIEWW {
  NMHDR hdr;
  UINT action;
  TVITEMW itemOld;
  TVITEMW itemNew;
  POINT ptDrag;
} NMTREEVIEWW, *LPNMTREEVIEWW;
#define TV_FIRST 0x1100
#define TVM_DELETEITEM (TV_FIRST + 1)
#define TVM_EXPAND (TV_FIRST + 2)
#define TVM_GETITEMRECT (TV_FIRST + 4)
#define TVM_GETCOUNT (TV_FIRST + 5)
#define TVM_GETINDENT (TV_FIRST + 6)
#define TVM_SETINDENT (TV_FIRST + 7)
#define TVM_GETIMAGELIST (TV_FIRST + 8)
#define TVM_SETIMAGELIST (TV_FIRST + 9)
#define TVM_GETNEXTITEM (TV_FIRST + 10)
#define TVM_SELECTITEM (TV_FIRST + 11)
#define TVM_HITTEST (TV_FIRST + 17)
#define TVM_ENSUREVISIBLE (TV_FIRST + 20)
#define TVM_INSERTITEMW (TV_FIRST + 50)
#define TVM_GETITEMW (TV_FIRST + 62)
#define TVM_SETITEMW (TV_FIRST + 63)
#define TVN_FIRST (0U - 400U)
#define TVN_SELCHANGINGW (TVN_FIRST - 50)
#define TVN_SELCHANGEDW (TVN_FIRST - 51)
#define TVN_ITEMEXPANDINGW (TVN_FIRST - 54)
#define TVN_ITEMEXPANDEDW (TVN_FIRST - 55)
#define TVN_DELETEITEMW (TVN_FIRST - 58)
#define TVN_KEYDOWN (TVN_FIRST - 12)
#define TreeView_GetSelection(h) (HTREEITEM) SendMessageW(h, TVM_GETNEXTITEM, TVGN_CARET, 0)
// Together with TreeView_GetNextSibling this visits a branch: take the first child, then follow
// siblings until NULL. When deleting items, fetch the next sibling before the current handle
// becomes invalid.
#define TreeView_GetChild(h, i) (HTREEITEM) SendMessageW(h, TVM_GETNEXTITEM, TVGN_CHILD, (LPARAM)(i))
#define TreeView_GetNextSibling(h, i) (HTREEITEM) SendMessageW(h, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)(i))
#define TreeView_GetRoot(h) (HTREEITEM) SendMessageW(h, TVM_GETNEXTITEM, TVGN_ROOT, 0)
// The macro takes the item before the code, but the message wants the TVGN_ code in wParam and the
// item in lParam. TVGN_CARET changes the selection, TVGN_DROPHILITE only the drop highlight.
#define TreeView_Select(h, i, c) (BOOL) SendMessageW(h, TVM_SELECTITEM, (WPARAM)(c), (LPARAM)(i))
#define TreeView_SelectItem(h, i) TreeView_Select(h, i, TVGN_CARET)

// ------------------------------------------------------------ date and time picker
#define DATETIMEPICK_CLASSW u"SysDateTimePick32"
#define ICC_DATE_CLASSES 0x00000100
#define DTS_UPDOWN 0x0001
#define DTS_SHOWNONE 0x0002
#define DTS_SHORTDATEFORMAT 0x0000
#define DTS_LONGDATEFORMAT 0x0004
// Includes the DTS_UPDOWN bit (0x0009 = 0x0008 | 0x0001), so a time picker shows up-down arrows
// and also passes a test for DTS_UPDOWN.
#define DTS_TIMEFORMAT 0x0009
#define DTS_RIGHTALIGN 0x0020
#define GDT_ERROR (-1)
#define GDT_VALID 0
// Means that the user has cleared the date, which is possible only with DTS_SHOWNONE; the
// SYSTEMTIME then holds no usable value.
#define GDT_NONE 1
#define GDTR_MIN 0x0001
#define GDTR_MAX 0x0002
// Same base as LVM_FIRST, so DTM_GETSYSTEMTIME and LVM_SETBKCOLOR are both 0x1001; the window
// class decides which is meant.
#define DTM_FIRST 0x1000
#define DTM_GETSYSTEMTIME (DTM_FIRST + 1)
#define DTM_SETSYSTEMTIME (DTM_FIRST + 2)
#define DTM_GETRANGE (DTM_FIRST + 3)
#define DTM_SETRANGE (DTM_FIRST + 4)
#define DTM_SETFORMATA (DTM_FIRST + 5)
#define DTM_SETFORMATW (DTM_FIRST + 50)
#define DTN_FIRST (0U - 740U)
#define DTN_DATETIMECHANGE (DTN_FIRST + 1)
typedef struct tagNMDATETIMECHANGE {
  NMHDR nmhdr;
  DWORD dwFlags;
  SYSTEMTIME st;
} NMDATETIMECHANGE, *LPNMDATETIMECHANGE;
#define DateTime_GetSystemtime(h, pst) (DWORD) SendMessageW(h, DTM_GETSYSTEMTIME, 0, (LPARAM)(pst))
#define DateTime_SetSystemtime(h, gd, pst) (BOOL) SendMessageW(h, DTM_SETSYSTEMTIME, (WPARAM)(gd), (LPARAM)(pst))
// rgst is an array of two SYSTEMTIME values, minimum first. The GDTR_ bits in the result tell
// which of them are set.
#define DateTime_GetRange(h, rgst) (DWORD) SendMessageW(h, DTM_GETRANGE, 0, (LPARAM)(rgst))
#define DateTime_SetRange(h, gd, rgst) (BOOL) SendMessageW(h, DTM_SETRANGE, (WPARAM)(gd), (LPARAM)(rgst))
#define DateTime_SetFormat(h, sz) (BOOL) SendMessageW(h, DTM_SETFORMATW, 0, (LPARAM)(sz))

// ------------------------------------------------------------ tooltips
#define TOOLTIPS_CLASSW u"tooltips_class32"
#define TTS_ALWAYSTIP 0x01
#define TTS_NOPREFIX 0x02
#define TTS_BALLOON 0x40
#define TTF_IDISHWND 0x0001
#define TTF_CENTERTIP 0x0002
#define TTF_SUBCLASS 0x0010
#define TTF_TRACK 0x0020
#define TTF_ABSOLUTE 0x0080
#define TTF_TRANSPARENT 0x0100
// A marker, not a string address: it makes the tooltip ask for its text when it is needed. Compare
// against it before reading any text pointer.
#define LPSTR_TEXTCALLBACKW ((LPWSTR)-1L)
// Set cbSize before each use. hwnd and uId together identify the tool, so later messages must
// repeat the pair given to TTM_ADDTOOLW. With TTF_IDISHWND, uId holds a window handle and rect is
// ignored.
typedef struct tagTOOLINFOW {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;
  UINT_PTR uId;
  RECT rect;
  HINSTANCE hinst;
  LPWSTR lpszText;
  LPARAM lParam;
  void* lpReserved;
} TOOLINFOW, *LPTOOLINFOW, TTTOOLINFOW;
#define TTM_ACTIVATE (WM_USER + 1)
#define TTM_SETDELAYTIME (WM_USER + 3)
// Shows or hides a tool added with TTF_TRACK; its place then comes from TTM_TRACKPOSITION instead
// of from the mouse.
#define TTM_TRACKACTIVATE (WM_USER + 17)
#define TTM_TRACKPOSITION (WM_USER + 18)
// Setting a width also allows text on several lines; -1 removes the limit.
#define TTM_SETMAXTIPWIDTH (WM_USER + 24)
#define TTM_POP (WM_USER + 28)
#define TTM_ADDTOOLW (WM_USER + 50)
#define TTM_DELTOOLW (WM_USER + 51)
#define TTM_GETTOOLCOUNT (WM_USER + 13)
#define TTM_GETTEXTW (WM_USER + 56)
#define TTM_UPDATETIPTEXTW (WM_USER + 57)
