/* libjpeg's decompressor for the tests, behind a C boundary like the encoder's. */
#ifndef QZ_JPEGTESTDECODER_H
#define QZ_JPEGTESTDECODER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JpegTestImage {
  unsigned width;
  unsigned height;
  int components;
  int adobeMarker;
  unsigned char* pixels; /* malloc'd rows; free() it */
} JpegTestImage;

/* Decodes a whole JPEG stream; 0 when libjpeg reports a fatal error. */
int JpegDecodeForTest(const unsigned char* pb, size_t cb, JpegTestImage* pOut);

#ifdef __cplusplus
}
#endif

#endif
