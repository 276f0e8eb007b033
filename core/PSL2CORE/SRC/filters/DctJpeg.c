/* The DCT encoder's calls into the JPEG library, each behind its own setjmp. */
#include "DctJpeg.h"

#include <setjmp.h>
#include <stdio.h>

#include <jpeglib.h>
#include <jerror.h>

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
  if (!pDest->pSink || !DctSinkWrite(pDest->pSink, pDest->pbBlock, DCT_OUTPUT_BLOCK)) ERREXIT(pInfo, JERR_FILE_WRITE);
  pDest->pub.next_output_byte = pDest->pbBlock;
  pDest->pub.free_in_buffer = DCT_OUTPUT_BLOCK;
  return TRUE;
}

static void DctTermDestination(j_compress_ptr pInfo) {
  DctDestination* pDest = (DctDestination*)pInfo->dest;
  unsigned cb = (unsigned)(DCT_OUTPUT_BLOCK - pDest->pub.free_in_buffer);
  if (cb > 0 && (!pDest->pSink || !DctSinkWrite(pDest->pSink, pDest->pbBlock, cb))) ERREXIT(pInfo, JERR_FILE_WRITE);
  pDest->pub.next_output_byte = pDest->pbBlock;
  pDest->pub.free_in_buffer = DCT_OUTPUT_BLOCK;
}

int DctJpegStart(struct jpeg_compress_struct* pCompressor, DctErrorHandler* pError, DctDestination* pDest,
                 const DctJpegSetup* pSetup) {
  pCompressor->err = jpeg_std_error(&pError->pub);
  pError->pub.error_exit = DctFatal;
  pError->pub.output_message = DctQuiet;
  if (setjmp(pError->jbFatal)) return 0;
  jpeg_create_compress(pCompressor);
  pDest->pub.init_destination = DctInitDestination;
  pDest->pub.empty_output_buffer = DctEmptyOutputBuffer;
  pDest->pub.term_destination = DctTermDestination;
  pCompressor->dest = &pDest->pub;
  pCompressor->image_width = pSetup->width;
  pCompressor->image_height = pSetup->height;
  pCompressor->input_components = pSetup->fColor ? 3 : 1;
  pCompressor->in_color_space = pSetup->fColor ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(pCompressor);
  jpeg_set_quality(pCompressor, pSetup->quality, TRUE);
  pCompressor->dct_method = pSetup->fFastDct ? JDCT_IFAST : JDCT_ISLOW;
  pCompressor->smoothing_factor = pSetup->smoothing;
  pCompressor->write_Adobe_marker = TRUE;
  jpeg_start_compress(pCompressor, TRUE);
  return 1;
}

int DctJpegClean(const struct jpeg_compress_struct* pCompressor) { return pCompressor->err->msg_code == 0; }

int DctJpegWriteRows(struct jpeg_compress_struct* pCompressor, const unsigned char* pb, size_t cb,
                     unsigned cbRow, unsigned* pcRowsWritten, size_t* pcbUsed) {
  DctErrorHandler* pError = (DctErrorHandler*)pCompressor->err;
  *pcbUsed = 0;
  if (setjmp(pError->jbFatal)) return 0;
  while (cb - *pcbUsed >= cbRow && *pcRowsWritten < pCompressor->image_height && DctJpegClean(pCompressor)) {
    /* The row goes straight from the caller's memory; the library only reads it. */
    JSAMPROW row = (JSAMPROW)(pb + *pcbUsed);
    jpeg_write_scanlines(pCompressor, &row, 1);
    *pcbUsed += cbRow;
    ++*pcRowsWritten;
  }
  return 1;
}

int DctJpegFinish(struct jpeg_compress_struct* pCompressor) {
  DctErrorHandler* pError = (DctErrorHandler*)pCompressor->err;
  if (setjmp(pError->jbFatal)) return 0;
  jpeg_finish_compress(pCompressor);
  return 1;
}

void DctJpegDestroy(struct jpeg_compress_struct* pCompressor) {
  DctErrorHandler* pError = (DctErrorHandler*)pCompressor->err;
  if (!pError) return; /* never set up: nothing was created */
  if (setjmp(pError->jbFatal)) return;
  jpeg_destroy_compress(pCompressor);
}
