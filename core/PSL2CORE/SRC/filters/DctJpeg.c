/* The DCT encoder's calls into the JPEG library, each behind its own setjmp. */
#include "DctJpeg.h"

#include <dlfcn.h>
#include <pthread.h>
#include <setjmp.h>
#include <stdio.h>

#include <jpeglib.h>
#include <jerror.h>

/* The platform's debug output (its Windows header is C++ only). */
void OutputDebugStringA(const char* pszText);

/* The JPEG library is opened when the first picture is compressed, not linked: a job
 * without DCT-encoded pictures does not load it. Once opened it stays for the rest of
 * the process. Only its declarations are compiled in; QZ_JPEG_LIBRARY is its soname. */
static struct {
  /* The signatures must match jpeglib.h, since dlsym checks no types. CreateCompress is the
     function behind the jpeg_create_compress macro and takes the version and structure size
     explicitly. */
  struct jpeg_error_mgr* (*std_error)(struct jpeg_error_mgr*);
  void (*CreateCompress)(j_compress_ptr, int, size_t);
  void (*set_defaults)(j_compress_ptr);
  void (*set_quality)(j_compress_ptr, int, boolean);
  void (*start_compress)(j_compress_ptr, boolean);
  JDIMENSION (*write_scanlines)(j_compress_ptr, JSAMPARRAY, JDIMENSION);
  void (*finish_compress)(j_compress_ptr);
  void (*destroy_compress)(j_compress_ptr);
} g_jpeg;
/* Set only when every entry point is bound. LoadJpeg runs once, so a failed load is not tried
   again and each later DctJpegStart returns 0. */
static int g_fJpegLoaded;
static pthread_once_t g_jpegOnce = PTHREAD_ONCE_INIT;

static void LoadJpeg(void) {
  char szWhy[512];
  /* RTLD_NOW makes unresolved symbols fail here rather than in the middle of a picture; RTLD_LOCAL
     keeps the library's names out of global symbol lookup. */
  void* pLibrary = dlopen(QZ_JPEG_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!pLibrary) {
    const char* pszError = dlerror();
    snprintf(szWhy, sizeof szWhy, "DCT encoder: cannot load %s: %s", QZ_JPEG_LIBRARY, pszError ? pszError : "unknown error");
    OutputDebugStringA(szWhy);
    return;
  }
/* Stores through a void** because ISO C defines no conversion from an object pointer to a function
   pointer. The return leaves LoadJpeg itself, with g_fJpegLoaded still 0. */
#define QZ_JPEG_BIND(field, name)                                                      \
  *(void**)&g_jpeg.field = dlsym(pLibrary, name);                                      \
  if (!g_jpeg.field) {                                                                 \
    snprintf(szWhy, sizeof szWhy, "DCT encoder: %s has no %s", QZ_JPEG_LIBRARY, name); \
    OutputDebugStringA(szWhy);                                                         \
    return;                                                                            \
  }
  QZ_JPEG_BIND(std_error, "jpeg_std_error")
  QZ_JPEG_BIND(CreateCompress, "jpeg_CreateCompress")
  QZ_JPEG_BIND(set_defaults, "jpeg_set_defaults")
  QZ_JPEG_BIND(set_quality, "jpeg_set_quality")
  QZ_JPEG_BIND(start_compress, "jpeg_start_compress")
  QZ_JPEG_BIND(write_scanlines, "jpeg_write_scanlines")
  QZ_JPEG_BIND(finish_compress, "jpeg_finish_compress")
  QZ_JPEG_BIND(destroy_compress, "jpeg_destroy_compress")
#undef QZ_JPEG_BIND
  g_fJpegLoaded = 1;
}

/* pub must stay the first member: the library knows only its address, and the code casts that back
   to the whole structure. DctDestination depends on the same layout. */
struct DctErrorHandler {
  struct jpeg_error_mgr pub;
  jmp_buf jbFatal;
};

struct DctDestination {
  struct jpeg_destination_mgr pub;
  unsigned char* pbBlock;
  const void* pSink;
};

typedef struct DctErrorHandler DctErrorHandler;
typedef struct DctDestination DctDestination;

size_t DctJpegCompressorSize(void) { return sizeof(struct jpeg_compress_struct); }
size_t DctJpegErrorHandlerSize(void) { return sizeof(DctErrorHandler); }
size_t DctJpegDestinationSize(void) { return sizeof(DctDestination); }

void DctJpegSetBlock(DctDestination* pDest, unsigned char* pbBlock) { pDest->pbBlock = pbBlock; }
void DctJpegSetSink(DctDestination* pDest, const void* pSink) { pDest->pSink = pSink; }

/* The library requires that error_exit does not return. The jump lands in the setjmp of the entry
   function now running; a jump buffer is dead once its function returns, so every entry that can
   fail arms it again. */
static void DctFatal(j_common_ptr pInfo) {
  DctErrorHandler* pError = (DctErrorHandler*)pInfo->err;
  longjmp(pError->jbFatal, 1);
}

/* Messages are not printed; the code of the last one stays in the handler. */
static void DctQuiet(j_common_ptr pInfo) { (void)pInfo; }

static void DctInitDestination(j_compress_ptr pInfo) {
  DctDestination* pDest = (DctDestination*)pInfo->dest;
  pDest->pub.next_output_byte = pDest->pbBlock;
  pDest->pub.free_in_buffer = DCT_OUTPUT_BLOCK;
}

static boolean DctEmptyOutputBuffer(j_compress_ptr pInfo) {
  DctDestination* pDest = (DctDestination*)pInfo->dest;
  /* The library asks for the whole block to be written here, whatever free_in_buffer says. A
     failed write raises an error; returning FALSE would instead mean suspending, which the row
     loop does not handle. */
  if (!pDest->pSink || !DctSinkWrite(pDest->pSink, pDest->pbBlock, DCT_OUTPUT_BLOCK)) ERREXIT(pInfo, JERR_FILE_WRITE);
  pDest->pub.next_output_byte = pDest->pbBlock;
  pDest->pub.free_in_buffer = DCT_OUTPUT_BLOCK;
  return TRUE;
}

/* Called from finish_compress for the last, partly filled block: with 4000 of 4096 bytes free, 96
   are written. */
static void DctTermDestination(j_compress_ptr pInfo) {
  DctDestination* pDest = (DctDestination*)pInfo->dest;
  unsigned cb = (unsigned)(DCT_OUTPUT_BLOCK - pDest->pub.free_in_buffer);
  if (cb > 0 && (!pDest->pSink || !DctSinkWrite(pDest->pSink, pDest->pbBlock, cb))) ERREXIT(pInfo, JERR_FILE_WRITE);
  pDest->pub.next_output_byte = pDest->pbBlock;
  pDest->pub.free_in_buffer = DCT_OUTPUT_BLOCK;
}

int DctJpegStart(struct jpeg_compress_struct* pCompressor, DctErrorHandler* pError, DctDestination* pDest,
                 const DctJpegSetup* pSetup) {
  pthread_once(&g_jpegOnce, LoadJpeg);
  if (!g_fJpegLoaded) return 0;
  /* std_error fills in the whole handler and zeroes msg_code, so the two overrides must follow it. */
  pCompressor->err = g_jpeg.std_error(&pError->pub);
  pError->pub.error_exit = DctFatal;
  pError->pub.output_message = DctQuiet;
  /* Armed before CreateCompress, which already raises an error when the library's version or
     structure size differs from the compiled header. */
  if (setjmp(pError->jbFatal)) return 0;
  g_jpeg.CreateCompress(pCompressor, JPEG_LIB_VERSION, sizeof(struct jpeg_compress_struct));
  pDest->pub.init_destination = DctInitDestination;
  pDest->pub.empty_output_buffer = DctEmptyOutputBuffer;
  pDest->pub.term_destination = DctTermDestination;
  /* CreateCompress clears the structure apart from err and client_data, so dest and the picture's
     fields can only be set after it. */
  pCompressor->dest = &pDest->pub;
  pCompressor->image_width = pSetup->width;
  pCompressor->image_height = pSetup->height;
  pCompressor->input_components = pSetup->fColor ? 3 : 1;
  pCompressor->in_color_space = pSetup->fColor ? JCS_RGB : JCS_GRAYSCALE;
  /* Needs in_color_space, and resets quality, DCT method, smoothing and the Adobe marker flag, so
     the settings below must come after it. */
  g_jpeg.set_defaults(pCompressor);
  /* TRUE limits the quantisation values to 255, as baseline JPEG requires. */
  g_jpeg.set_quality(pCompressor, pSetup->quality, TRUE);
  pCompressor->dct_method = pSetup->fFastDct ? JDCT_IFAST : JDCT_ISLOW;
  pCompressor->smoothing_factor = pSetup->smoothing;
  pCompressor->write_Adobe_marker = TRUE;
  g_jpeg.start_compress(pCompressor, TRUE);
  return 1;
}

/* Stricter than waiting for a fatal error: a warning also leaves its code in msg_code, although
   DctQuiet lets the library go on. Nothing here resets it, so one message stops further rows and
   keeps DctClose from finishing. */
int DctJpegClean(const struct jpeg_compress_struct* pCompressor) { return pCompressor->err->msg_code == 0; }

/* Both counters live in the caller's memory, so they keep their values across a longjmp. For 700
   bytes and 300-byte rows, two rows are written and *pcbUsed ends at 600; if only one row was left
   in the image, it ends at 300. Returning 1 therefore does not mean that all bytes were used. */
int DctJpegWriteRows(struct jpeg_compress_struct* pCompressor, const unsigned char* pb, size_t cb,
                     unsigned cbRow, unsigned* pcRowsWritten, size_t* pcbUsed) {
  DctErrorHandler* pError = (DctErrorHandler*)pCompressor->err;
  *pcbUsed = 0;
  if (setjmp(pError->jbFatal)) return 0;
  while (cb - *pcbUsed >= cbRow && *pcRowsWritten < pCompressor->image_height && DctJpegClean(pCompressor)) {
    /* The row goes straight from the caller's memory; the library only reads it. */
    JSAMPROW row = (JSAMPROW)(pb + *pcbUsed);
    g_jpeg.write_scanlines(pCompressor, &row, 1);
    *pcbUsed += cbRow;
    /* Counting one row per call is right because the destination never suspends; a failing row
       jumps out before it is counted. */
    ++*pcRowsWritten;
  }
  return 1;
}

/* Writes the remaining data and the end marker, then empties the block through DctTermDestination,
   so a sink must be on loan. The library raises an error if rows are missing. */
int DctJpegFinish(struct jpeg_compress_struct* pCompressor) {
  DctErrorHandler* pError = (DctErrorHandler*)pCompressor->err;
  if (setjmp(pError->jbFatal)) return 0;
  g_jpeg.finish_compress(pCompressor);
  return 1;
}

void DctJpegDestroy(struct jpeg_compress_struct* pCompressor) {
  DctErrorHandler* pError = (DctErrorHandler*)pCompressor->err;
  /* err is first set in DctJpegStart after the library has loaded, so this test also avoids
     calling an unbound destroy_compress. */
  if (!pError) return; /* never set up: nothing was created */
  if (setjmp(pError->jbFatal)) return;
  g_jpeg.destroy_compress(pCompressor);
}
