#pragma once

/* One frame from each of several PipeWire video streams, as B, G, R, X pixels. Plain C, since
   PipeWire's SPA headers build their parameters with C99 compound literals. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vorn_pw_frame {
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  uint8_t* bgrx; /* malloc'd, stride * height bytes; release with vorn_pw_frame_free */
} vorn_pw_frame;

/* The packed 32-bit layouts a compositor may send, named by their bytes in memory. */
typedef enum vorn_pw_layout {
  VORN_PW_BGRX, /* B G R X or B G R A */
  VORN_PW_RGBX, /* R G B X or R G B A */
  VORN_PW_XRGB, /* X R G B or A R G B */
  VORN_PW_XBGR, /* X B G R or A B G R */
} vorn_pw_layout;

/* Copies `height` rows of `width` pixels from `src` (`src_stride` bytes per row) to `dst`
   (width * 4 bytes per row) as B, G, R, X with X = 0xff. */
void vorn_pw_to_bgrx(vorn_pw_layout layout, const uint8_t* src, uint32_t src_stride, uint32_t width, uint32_t height,
                     uint8_t* dst);

/* Connects to the PipeWire remote on `fd` (which it takes over and closes), reads the first
   complete frame of each of the `count` nodes into `frames` and disconnects. Gives 0, or -1 with
   a message in `error` when any stream fails or `timeout_ms` passes first (frames already read
   are freed then). */
int vorn_pw_grab_frames(int fd, const uint32_t* nodes, size_t count, int timeout_ms, vorn_pw_frame* frames, char* error,
                        size_t error_size);

void vorn_pw_frame_free(vorn_pw_frame* frame);

#ifdef __cplusplus
}
#endif
