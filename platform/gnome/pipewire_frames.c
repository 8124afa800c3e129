#include "platform/gnome/pipewire_frames.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

/* PipeWire is opened for the first grab rather than linked: most sessions (X11, or a policy
   without screenshots) never need it, and a linked library stays mapped for the program's life
   (about 0.4 MB). */
#define VORN_PIPEWIRE_FUNCTIONS(X)  \
  X(pw_init)                        \
  X(pw_thread_loop_new)             \
  X(pw_thread_loop_get_loop)        \
  X(pw_thread_loop_start)           \
  X(pw_thread_loop_lock)            \
  X(pw_thread_loop_unlock)          \
  X(pw_thread_loop_signal)          \
  X(pw_thread_loop_get_time)        \
  X(pw_thread_loop_timed_wait_full) \
  X(pw_thread_loop_stop)            \
  X(pw_thread_loop_destroy)         \
  X(pw_context_new)                 \
  X(pw_context_connect_fd)          \
  X(pw_context_destroy)             \
  X(pw_core_disconnect)             \
  X(pw_stream_new)                  \
  X(pw_stream_add_listener)         \
  X(pw_stream_connect)              \
  X(pw_stream_update_params)        \
  X(pw_stream_dequeue_buffer)       \
  X(pw_stream_queue_buffer)         \
  X(pw_stream_destroy)              \
  X(pw_properties_new)

static struct {
#define VORN_PIPEWIRE_FIELD(name) __typeof__(name)* name;
  VORN_PIPEWIRE_FUNCTIONS(VORN_PIPEWIRE_FIELD)
#undef VORN_PIPEWIRE_FIELD
} pipewire;

static pthread_once_t load_once = PTHREAD_ONCE_INIT;
static bool loaded;
static char load_error[256];

static void load_pipewire(void) {
  void* library = dlopen("libpipewire-0.3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    snprintf(load_error, sizeof load_error, "PipeWire cannot be loaded: %s", dlerror());
    return;
  }
#define VORN_PIPEWIRE_LOAD(name)                                                          \
  {                                                                                       \
    void* symbol = dlsym(library, #name);                                                 \
    if (symbol == NULL) {                                                                 \
      snprintf(load_error, sizeof load_error, "PipeWire cannot be loaded: no %s", #name); \
      return;                                                                             \
    }                                                                                     \
    memcpy(&pipewire.name, &symbol, sizeof symbol);                                       \
  }
  VORN_PIPEWIRE_FUNCTIONS(VORN_PIPEWIRE_LOAD)
#undef VORN_PIPEWIRE_LOAD
  pipewire.pw_init(NULL, NULL);
  loaded = true;
}

void vorn_pw_to_bgrx(vorn_pw_layout layout, const uint8_t* src, uint32_t src_stride, uint32_t width, uint32_t height,
                     uint8_t* dst) {
  /* Byte offsets of B, G and R within a source pixel. */
  static const int offsets[4][3] = {{0, 1, 2}, {2, 1, 0}, {3, 2, 1}, {1, 2, 3}};
  const int* o = offsets[layout];
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = src + (size_t)y * src_stride;
    uint8_t* out = dst + (size_t)y * width * 4;
    if (layout == VORN_PW_BGRX) {
      memcpy(out, in, (size_t)width * 4);
      for (uint32_t x = 0; x < width; ++x) out[x * 4 + 3] = 0xff;
      continue;
    }
    for (uint32_t x = 0; x < width; ++x) {
      out[x * 4] = in[x * 4 + o[0]];
      out[x * 4 + 1] = in[x * 4 + o[1]];
      out[x * 4 + 2] = in[x * 4 + o[2]];
      out[x * 4 + 3] = 0xff;
    }
  }
}

void vorn_pw_frame_free(vorn_pw_frame* frame) {
  free(frame->bgrx);
  frame->bgrx = NULL;
}

struct grab;

struct stream_state {
  struct grab* grab;
  struct pw_stream* stream;
  struct spa_hook listener;
  struct spa_video_info_raw format;
  bool has_format;
  bool done;
  vorn_pw_frame* frame;
};

struct grab {
  struct pw_thread_loop* loop;
  struct stream_state* streams;
  size_t count;
  size_t finished;
  char* error;
  size_t error_size;
  bool failed;
};

static void set_error(struct grab* g, const char* text) {
  if (!g->failed) snprintf(g->error, g->error_size, "%s", text);
  g->failed = true;
  pipewire.pw_thread_loop_signal(g->loop, false);
}

static bool layout_of(enum spa_video_format format, vorn_pw_layout* layout) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA: *layout = VORN_PW_BGRX; return true;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA: *layout = VORN_PW_RGBX; return true;
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB: *layout = VORN_PW_XRGB; return true;
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR: *layout = VORN_PW_XBGR; return true;
    default: return false;
  }
}

static void on_state_changed(void* data, enum pw_stream_state old, enum pw_stream_state state, const char* error) {
  struct stream_state* s = data;
  (void)old;
  if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && !s->done)) {
    set_error(s->grab, error != NULL ? error : "the screen stream ended before a frame arrived");
  }
}

static void on_param_changed(void* data, uint32_t id, const struct spa_pod* param) {
  struct stream_state* s = data;
  if (param == NULL || id != SPA_PARAM_Format) return;
  uint32_t media_type = 0;
  uint32_t media_subtype = 0;
  if (spa_format_parse(param, &media_type, &media_subtype) < 0 || media_type != SPA_MEDIA_TYPE_video ||
      media_subtype != SPA_MEDIA_SUBTYPE_raw) {
    return;
  }
  if (spa_format_video_raw_parse(param, &s->format) < 0) return;
  s->has_format = true;

  /* Buffers in shared memory the process can map; no GPU buffers. */
  uint8_t buffer[256];
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
  const struct spa_pod* params[1];
  params[0] =
      spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
                                 SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)));
  pipewire.pw_stream_update_params(s->stream, params, 1);
}

static void on_process(void* data) {
  struct stream_state* s = data;
  struct pw_buffer* b = pipewire.pw_stream_dequeue_buffer(s->stream);
  if (b == NULL) return;
  struct spa_buffer* buf = b->buffer;
  struct spa_meta_header* header = spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(*header));
  const bool corrupted = header != NULL && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0;
  vorn_pw_layout layout;
  if (!s->done && s->has_format && !corrupted && buf->n_datas > 0 && buf->datas[0].data != NULL &&
      buf->datas[0].chunk->size > 0 && layout_of(s->format.format, &layout)) {
    const uint32_t width = s->format.size.width;
    const uint32_t height = s->format.size.height;
    const struct spa_chunk* chunk = buf->datas[0].chunk;
    const uint32_t stride = chunk->stride > 0 ? (uint32_t)chunk->stride : width * 4;
    if ((uint64_t)chunk->offset + (uint64_t)stride * height <= buf->datas[0].maxsize && width > 0 && height > 0) {
      s->frame->bgrx = malloc((size_t)width * height * 4);
      if (s->frame->bgrx == NULL) {
        set_error(s->grab, "out of memory for a screen frame");
      } else {
        vorn_pw_to_bgrx(layout, (const uint8_t*)buf->datas[0].data + chunk->offset, stride, width, height,
                        s->frame->bgrx);
        s->frame->width = width;
        s->frame->height = height;
        s->frame->stride = width * 4;
        s->done = true;
        s->grab->finished++;
        pipewire.pw_thread_loop_signal(s->grab->loop, false);
      }
    }
  }
  pipewire.pw_stream_queue_buffer(s->stream, b);
}

static const struct pw_stream_events stream_events = {
    .version = PW_VERSION_STREAM_EVENTS,
    .state_changed = on_state_changed,
    .param_changed = on_param_changed,
    .process = on_process,
};

static int connect_stream(struct stream_state* s, struct pw_core* core, uint32_t node) {
  s->stream = pipewire.pw_stream_new(core, "vorn-screenshot",
                                     pipewire.pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                                "Capture", PW_KEY_MEDIA_ROLE, "Screen", NULL));
  if (s->stream == NULL) return -1;
  pipewire.pw_stream_add_listener(s->stream, &s->listener, &stream_events, s);

  uint8_t buffer[1024];
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
  struct spa_rectangle size_default = SPA_RECTANGLE(1920, 1080);
  struct spa_rectangle size_min = SPA_RECTANGLE(1, 1);
  struct spa_rectangle size_max = SPA_RECTANGLE(16384, 16384);
  struct spa_fraction rate_default = SPA_FRACTION(0, 1);
  struct spa_fraction rate_min = SPA_FRACTION(0, 1);
  struct spa_fraction rate_max = SPA_FRACTION(1000, 1);
  const struct spa_pod* params[1];
  params[0] = spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB,
                             SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_min, &size_max),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_min, &rate_max));
  return pipewire.pw_stream_connect(s->stream, PW_DIRECTION_INPUT, node,
                                    PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS, params, 1);
}

int vorn_pw_grab_frames(int fd, const uint32_t* nodes, size_t count, int timeout_ms, vorn_pw_frame* frames, char* error,
                        size_t error_size) {
  for (size_t i = 0; i < count; ++i) memset(&frames[i], 0, sizeof(frames[i]));
  struct grab g = {.count = count, .error = error, .error_size = error_size};
  if (error_size > 0) error[0] = '\0';
  pthread_once(&load_once, load_pipewire);
  if (!loaded) {
    close(fd);
    snprintf(error, error_size, "%s", load_error);
    return -1;
  }
  g.loop = pipewire.pw_thread_loop_new("vorn-pipewire", NULL);
  if (g.loop == NULL) {
    close(fd);
    snprintf(error, error_size, "cannot create a PipeWire loop");
    return -1;
  }
  g.streams = calloc(count > 0 ? count : 1, sizeof(struct stream_state));
  struct pw_context* context = pipewire.pw_context_new(pipewire.pw_thread_loop_get_loop(g.loop), NULL, 0);
  struct pw_core* core = NULL;
  if (g.streams == NULL || context == NULL || pipewire.pw_thread_loop_start(g.loop) < 0) {
    close(fd);
    snprintf(error, error_size, "cannot start PipeWire");
    g.failed = true;
  } else {
    pipewire.pw_thread_loop_lock(g.loop);
    core = pipewire.pw_context_connect_fd(context, fd, NULL, 0);
    if (core == NULL) {
      snprintf(error, error_size, "cannot connect to PipeWire: %s", strerror(errno));
      g.failed = true;
    }
    for (size_t i = 0; core != NULL && !g.failed && i < count; ++i) {
      g.streams[i].grab = &g;
      g.streams[i].frame = &frames[i];
      if (connect_stream(&g.streams[i], core, nodes[i]) < 0) set_error(&g, "cannot connect to a screen stream");
    }
    struct timespec deadline;
    pipewire.pw_thread_loop_get_time(g.loop, &deadline, (int64_t)timeout_ms * SPA_NSEC_PER_MSEC);
    while (!g.failed && g.finished < count) {
      if (pipewire.pw_thread_loop_timed_wait_full(g.loop, &deadline) == -ETIMEDOUT) {
        set_error(&g, "no screen frame arrived in time");
      }
    }
    for (size_t i = 0; i < count; ++i) {
      if (g.streams[i].stream != NULL) {
        /* Finished or not, no callback may touch this grab after it returns. */
        g.streams[i].done = true;
        spa_hook_remove(&g.streams[i].listener);
        pipewire.pw_stream_destroy(g.streams[i].stream);
      }
    }
    if (core != NULL) pipewire.pw_core_disconnect(core);
    pipewire.pw_thread_loop_unlock(g.loop);
    pipewire.pw_thread_loop_stop(g.loop);
  }
  if (context != NULL) pipewire.pw_context_destroy(context);
  pipewire.pw_thread_loop_destroy(g.loop);
  free(g.streams);
  if (g.failed) {
    for (size_t i = 0; i < count; ++i) vorn_pw_frame_free(&frames[i]);
    return -1;
  }
  return 0;
}
