#include "platform/wayland/wlr_screencopy_displays.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "platform/wayland/wayland_outputs.h"
#include "platform/wayland/wayland_support.h"
#include "wlr-screencopy-unstable-v1-client.h"

namespace vorn {

namespace {

constexpr std::chrono::milliseconds kAnswerLimit{5000};

// One capture in flight.
struct Frame {
  std::uint32_t format = 0, width = 0, height = 0, stride = 0;
  bool haveShm = false;
  bool described = false;  // every buffer kind announced
  bool yInvert = false;
  bool ready = false;
  bool failed = false;
};

void frameBuffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width, std::uint32_t height,
                 std::uint32_t stride) {
  auto* f = static_cast<Frame*>(data);
  f->format = format;
  f->width = width;
  f->height = height;
  f->stride = stride;
  f->haveShm = true;
}
void frameFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
  static_cast<Frame*>(data)->yInvert = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
}
void frameReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
  static_cast<Frame*>(data)->ready = true;
}
void frameFailed(void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->failed = true; }
void frameDamage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void frameDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void frameBufferDone(void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->described = true; }
const zwlr_screencopy_frame_v1_listener kFrameListener{.buffer = frameBuffer,
                                                       .flags = frameFlags,
                                                       .ready = frameReady,
                                                       .failed = frameFailed,
                                                       .damage = frameDamage,
                                                       .linux_dmabuf = frameDmabuf,
                                                       .buffer_done = frameBufferDone};

// A shared-memory buffer kept between captures of the same size and format.
struct ShmBuffer {
  int fd = -1;
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  wl_buffer* buffer = nullptr;
  std::uint32_t format = 0, width = 0, height = 0, stride = 0;

  ShmBuffer() = default;
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;
  ~ShmBuffer() { reset(); }

  void reset() {
    if (buffer) wl_buffer_destroy(buffer);
    if (data) munmap(data, size);
    if (fd >= 0) close(fd);
    buffer = nullptr;
    data = nullptr;
    fd = -1;
  }

  bool fits(const Frame& f) const {
    return buffer && f.format == format && f.width == width && f.height == height && f.stride == stride;
  }

  Status allocate(wl_shm* shm, const Frame& f) {
    reset();
    size = static_cast<std::size_t>(f.stride) * f.height;
    fd = memfd_create("vorn-screencopy", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
      return fail(AppError::other(fmt::format("cannot create a capture buffer: {}", std::strerror(errno))));
    }
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return fail(AppError::other("cannot map a capture buffer"));
    data = static_cast<std::uint8_t*>(mapped);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
    buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(f.width), static_cast<std::int32_t>(f.height),
                                       static_cast<std::int32_t>(f.stride), f.format);
    wl_shm_pool_destroy(pool);
    format = f.format;
    width = f.width;
    height = f.height;
    stride = f.stride;
    return ok();
  }
};

}  // namespace

Result<PixelBuffer> shmFrameToBgrx(const std::uint8_t* data, std::uint32_t format, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t stride, bool yInvert) {
  const bool rgbOrder = format == WL_SHM_FORMAT_XBGR8888 || format == WL_SHM_FORMAT_ABGR8888;
  if (!rgbOrder && format != WL_SHM_FORMAT_XRGB8888 && format != WL_SHM_FORMAT_ARGB8888) {
    return fail(AppError::other(fmt::format("unsupported capture pixel format {:#x}", format)));
  }
  if (stride < width * 4) return fail(AppError::other("capture rows shorter than their width"));
  PixelBuffer out;
  out.width = width;
  out.height = height;
  out.stride = width * 4;
  out.bgrx.resize(static_cast<std::size_t>(out.stride) * height);
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* src = data + static_cast<std::size_t>(yInvert ? height - 1 - row : row) * stride;
    std::uint8_t* dst = out.bgrx.data() + static_cast<std::size_t>(row) * out.stride;
    if (!rgbOrder) {
      std::memcpy(dst, src, out.stride);
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      dst[4 * x] = src[4 * x + 2];
      dst[4 * x + 1] = src[4 * x + 1];
      dst[4 * x + 2] = src[4 * x];
      dst[4 * x + 3] = src[4 * x + 3];
    }
  }
  return out;
}

struct WlrScreencopyDisplays::Impl {
  std::mutex mutex;
  std::unique_ptr<wl::Connection> connection;
  wl_shm* shm = nullptr;
  zwlr_screencopy_manager_v1* manager = nullptr;
  std::unique_ptr<wl::Outputs> outputs;
  ShmBuffer buffer;

  ~Impl() {
    buffer.reset();
    outputs.reset();
    if (manager) zwlr_screencopy_manager_v1_destroy(manager);
    if (shm) wl_shm_destroy(shm);
  }
};

WlrScreencopyDisplays::WlrScreencopyDisplays(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WlrScreencopyDisplays::~WlrScreencopyDisplays() = default;

Result<std::unique_ptr<WlrScreencopyDisplays>> WlrScreencopyDisplays::open(
    const std::string& displayName, std::function<std::optional<std::string>()> primaryOutput) {
  auto impl = std::make_unique<Impl>();
  ASSIGN_OR_RETURN(impl->connection, wl::connect(displayName));
  const wl::Connection& c = *impl->connection;
  impl->shm = static_cast<wl_shm*>(c.bind(&wl_shm_interface, 1));
  impl->manager = static_cast<zwlr_screencopy_manager_v1*>(c.bind(&zwlr_screencopy_manager_v1_interface, 3));
  impl->outputs = std::make_unique<wl::Outputs>(c, std::move(primaryOutput));
  RETURN_IF_ERROR(impl->outputs->sync());
  return std::unique_ptr<WlrScreencopyDisplays>(new WlrScreencopyDisplays(std::move(impl)));
}

Result<std::vector<MonitorRect>> WlrScreencopyDisplays::monitors() {
  std::lock_guard lock(impl_->mutex);
  RETURN_IF_ERROR(impl_->outputs->sync());
  return impl_->outputs->monitors();
}

Result<PixelBuffer> WlrScreencopyDisplays::grab(const MonitorRect& monitor) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->manager || !impl_->shm) {
    return fail(AppError::other("the Wayland compositor offers no screen copy protocol"));
  }
  wl_output* target = impl_->outputs->find(monitor);
  if (!target) return fail(AppError::other(fmt::format("no output named \"{}\"", monitor.name)));

  Frame f;
  zwlr_screencopy_frame_v1* frame = zwlr_screencopy_manager_v1_capture_output(impl_->manager, 0, target);
  zwlr_screencopy_frame_v1_add_listener(frame, &kFrameListener, &f);
  struct FrameDestroyer {
    zwlr_screencopy_frame_v1* frame;
    ~FrameDestroyer() { zwlr_screencopy_frame_v1_destroy(frame); }
  } destroyer{frame};
  // Version 3 announces every buffer kind and then "buffer_done"; earlier versions send the
  // shm description alone, and expect the copy right after it.
  const bool v3 = zwlr_screencopy_frame_v1_get_version(frame) >= 3;
  RETURN_IF_ERROR(
      impl_->connection->dispatchUntil([&] { return f.failed || (v3 ? f.described : f.haveShm); }, kAnswerLimit));
  if (f.failed || !f.haveShm)
    return fail(AppError::other(fmt::format("the compositor could not copy \"{}\"", monitor.name)));
  if (!impl_->buffer.fits(f)) RETURN_IF_ERROR(impl_->buffer.allocate(impl_->shm, f));
  zwlr_screencopy_frame_v1_copy(frame, impl_->buffer.buffer);
  RETURN_IF_ERROR(impl_->connection->dispatchUntil([&] { return f.ready || f.failed; }, kAnswerLimit));
  if (f.failed) return fail(AppError::other(fmt::format("the compositor could not copy \"{}\"", monitor.name)));
  return shmFrameToBgrx(impl_->buffer.data, f.format, f.width, f.height, f.stride, f.yInvert);
}

Capability WlrScreencopyDisplays::capability() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->manager || !impl_->shm) {
    return {"none", CapabilityState::Unsupported, "This desktop offers no way to capture the screen."};
  }
  if (wl_display_get_error(impl_->connection->display.get()) != 0) {
    return {"wlr-screencopy", CapabilityState::Unsupported, "The connection to the desktop was lost."};
  }
  return {"wlr-screencopy", CapabilityState::Ok, ""};
}

}  // namespace vorn
