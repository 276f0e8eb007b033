/* The calls into the JPEG library for the DCT encoder. A fatal library error jumps
 * back (longjmp) to the entry point that made the call and makes it return 0; it
 * never continues inside the library. Only C frames lie between the jump and its
 * target, so no C++ object is skipped. The library's own types stay inside DctJpeg.c:
 * this header is shared by C and C++ and names them only as opaque structures. */
#ifndef QZ_DCTJPEG_H
#define QZ_DCTJPEG_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DCT_OUTPUT_BLOCK 4096u

struct jpeg_compress_struct;
/* The library's standard error handler with a fatal exit that jumps back. */
struct DctErrorHandler;
/* The destination: collects compressed bytes in a 4096-byte block; each full block
 * and the rest at the end go to the sink of the current call. A failed write is the
 * library's file-write error. */
struct DctDestination;

/* Sizes of the objects the caller allocates (zero-filled) and hands in. */
size_t DctJpegCompressorSize(void);
size_t DctJpegErrorHandlerSize(void);
size_t DctJpegDestinationSize(void);

/* Gives the destination its 4096-byte block. */
void DctJpegSetBlock(struct DctDestination* pDest, unsigned char* pbBlock);
/* Lends the destination the sink of the current call (NULL when none). */
void DctJpegSetSink(struct DctDestination* pDest, const void* pSink);

typedef struct DctJpegSetup {
  unsigned width;
  unsigned height;
  int fColor;
  int quality;
  int fFastDct;
  int smoothing;
} DctJpegSetup;

#ifdef __cplusplus
#define DCT_NOTHROW noexcept
#else
#define DCT_NOTHROW
#endif

/* Supplied by the C++ side: writes cb bytes to the sink; nonzero on success. It is
 * called from inside the library, so nothing may unwind out of it: an exception
 * there ends the process instead. */
int DctSinkWrite(const void* pSink, const unsigned char* pb, unsigned cb) DCT_NOTHROW;

/* Installs the error handler, creates the compressor, installs the destination, sets
 * the parameters and the Adobe marker, and starts compression with all tables. 0
 * after a fatal error (the compressor may then exist: destroy it). */
int DctJpegStart(struct jpeg_compress_struct* pCompressor, struct DctErrorHandler* pError,
                 struct DctDestination* pDest, const DctJpegSetup* pSetup);

/* Passes rows of cbRow bytes one at a time while whole rows remain in cb, fewer than
 * the image height have been written and the library has recorded no message.
 * *pcRowsWritten counts the rows written so far and *pcbUsed the bytes taken (also
 * after a fatal error). 0 after a fatal error. */
int DctJpegWriteRows(struct jpeg_compress_struct* pCompressor, const unsigned char* pb, size_t cb,
                     unsigned cbRow, unsigned* pcRowsWritten, size_t* pcbUsed);

/* Nonzero while the library has recorded no message. */
int DctJpegClean(const struct jpeg_compress_struct* pCompressor);

/* Finishes the stream (its rest and the end-of-image marker go through the
 * destination). 0 after a fatal error. */
int DctJpegFinish(struct jpeg_compress_struct* pCompressor);

/* Destroys the compressor, guarded against fatal errors. Safe on a zeroed object. */
void DctJpegDestroy(struct jpeg_compress_struct* pCompressor);

#ifdef __cplusplus
}
#endif

#endif
