/*
 * Decodes a JPEG stream held in memory into one malloc'd block of packed rows. libjpeg's default
 * error handler ends the process, so fatal errors jump back to the setjmp point instead, where the
 * decompressor and any pixels are freed and 0 is returned.
 */
#include "JpegTestDecoder.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

typedef struct TestError {
  /* Must stay the first member: TestErrorExit casts libjpeg's pointer to this struct back to
     TestError. */
  struct jpeg_error_mgr pub;
  jmp_buf jb;
} TestError;

static void TestErrorExit(j_common_ptr pInfo) { longjmp(((TestError*)pInfo->err)->jb, 1); }
static void TestQuiet(j_common_ptr pInfo) { (void)pInfo; }

int JpegDecodeForTest(const unsigned char* pb, size_t cb, JpegTestImage* pOut) {
  struct jpeg_decompress_struct info;
  TestError err;
  /* The error path frees pixels, so it has to be null before anything can fail. */
  memset(pOut, 0, sizeof(*pOut));
  info.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = TestErrorExit;
  err.pub.output_message = TestQuiet;
  if (setjmp(err.jb)) {
    jpeg_destroy_decompress(&info);
    free(pOut->pixels);
    pOut->pixels = NULL;
    return 0;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, pb, (unsigned long)cb);
  jpeg_read_header(&info, TRUE);
  pOut->adobeMarker = info.saw_Adobe_marker;
  jpeg_start_decompress(&info);
  pOut->width = info.output_width;
  pOut->height = info.output_height;
  pOut->components = info.output_components;
  size_t row = (size_t)info.output_width * (size_t)info.output_components;
  /* The extra byte keeps the request above zero. */
  pOut->pixels = (unsigned char*)malloc(row * info.output_height + 1);
  if (!pOut->pixels) {
    jpeg_destroy_decompress(&info);
    return 0;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW p = pOut->pixels + row * info.output_scanline;
    jpeg_read_scanlines(&info, &p, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return 1;
}
