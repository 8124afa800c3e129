#include "platform/wayland/kwin_screenshot_displays.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/wayland/wayland_outputs.h"
#include "platform/wayland/wayland_support.h"

namespace vorn {

namespace {

constexpr char kService[] = "org.kde.KWin";
constexpr char kPath[] = "/org/kde/KWin/ScreenShot2";
constexpr char kInterface[] = "org.kde.KWin.ScreenShot2";
constexpr std::string_view kNotAuthorized = "NoAuthorized";

// QImage::Format codes.
constexpr std::uint32_t kRgb32 = 4, kArgb32 = 5, kArgb32Premultiplied = 6;

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

std::uint32_t resultNumber(GVariant* results, const char* key) {
  GVariant* v = g_variant_lookup_value(results, key, nullptr);
  if (!v) return 0;
  std::uint32_t n = 0;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) n = g_variant_get_uint32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) n = static_cast<std::uint32_t>(g_variant_get_int32(v));
  g_variant_unref(v);
  return n;
}

}  // namespace

Result<PixelBuffer> qimageToBgrx(std::vector<std::uint8_t> data, std::uint32_t format, std::uint32_t width,
                                 std::uint32_t height, std::uint32_t stride) {
  if (format != kRgb32 && format != kArgb32 && format != kArgb32Premultiplied) {
    return fail(AppError::other(fmt::format("unsupported screenshot image format {}", format)));
  }
  if (width == 0 || height == 0 || stride < width * 4 || data.size() < std::size_t{stride} * height) {
    return fail(AppError::other(fmt::format("a screenshot of {}x{} came with {} bytes", width, height, data.size())));
  }
  data.resize(std::size_t{stride} * height);
  PixelBuffer out;
  out.width = width;
  out.height = height;
  out.stride = stride;
  out.bgrx = std::move(data);
  return out;
}

struct KWinScreenShotDisplays::Impl {
  std::mutex mutex;
  std::unique_ptr<wl::Connection> connection;
  std::unique_ptr<wl::Outputs> outputs;
  GDBusConnection* bus = nullptr;
  Capability capability{"kwin-screenshot2", CapabilityState::Ok, ""};

  ~Impl() {
    outputs.reset();
    if (bus) g_object_unref(bus);
  }

  void noteRefusal() {
    capability = {"kwin-screenshot2", CapabilityState::NeedsExtension,
                  "KDE allows screenshots only to Vorn as installed with its desktop entry."};
  }

  // One CaptureScreen into a pipe, read on a second thread while KWin writes.
  Result<PixelBuffer> capture(const std::string& name) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(AppError::other(fmt::format("pipe: {}", std::strerror(errno))));
    Fd readEnd{fds[0]}, writeEnd{fds[1]};
    std::vector<std::uint8_t> bytes;
    std::thread reader([&] {
      std::uint8_t chunk[65536];
      for (;;) {
        const ssize_t n = read(readEnd.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
      }
    });
    GUnixFDList* fdList = g_unix_fd_list_new_from_array(&writeEnd.fd, 1);
    writeEnd.fd = -1;  // the list owns it now
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, kService, kPath, kInterface, "CaptureScreen", g_variant_new("(sa{sv}h)", name.c_str(), &options, 0),
        G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 10000, fdList, nullptr, nullptr, &error);
    // Our copy of the write end goes with the list, so the reader sees the end once KWin closes.
    g_object_unref(fdList);
    reader.join();
    if (!reply) {
      std::string remote = error && g_dbus_error_is_remote_error(error) ? g_dbus_error_get_remote_error(error) : "";
      std::string text = error ? error->message : "no answer";
      if (error) g_error_free(error);
      if (remote.find(kNotAuthorized) != std::string::npos) noteRefusal();
      return fail(AppError::other(fmt::format("KWin did not capture \"{}\": {}", name, text)));
    }
    GVariant* results = g_variant_get_child_value(reply, 0);
    const std::uint32_t width = resultNumber(results, "width"), height = resultNumber(results, "height"),
                        stride = resultNumber(results, "stride"), format = resultNumber(results, "format");
    g_variant_unref(results);
    g_variant_unref(reply);
    capability = {"kwin-screenshot2", CapabilityState::Ok, ""};
    return qimageToBgrx(std::move(bytes), format, width, height, stride);
  }
};

KWinScreenShotDisplays::KWinScreenShotDisplays(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KWinScreenShotDisplays::~KWinScreenShotDisplays() = default;

Result<std::unique_ptr<KWinScreenShotDisplays>> KWinScreenShotDisplays::open(const std::string& waylandDisplay) {
  auto impl = std::make_unique<Impl>();
  ASSIGN_OR_RETURN(impl->connection, wl::connect(waylandDisplay));
  impl->outputs = std::make_unique<wl::Outputs>(*impl->connection, nullptr);
  RETURN_IF_ERROR(impl->outputs->sync());
  GError* error = nullptr;
  impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!impl->bus) {
    std::string text = error ? error->message : "";
    if (error) g_error_free(error);
    return fail(AppError::other(fmt::format("no session bus: {}", text)));
  }
  GVariant* introspection =
      g_dbus_connection_call_sync(impl->bus, kService, kPath, "org.freedesktop.DBus.Introspectable", "Introspect",
                                  nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  bool offered = false;
  if (introspection) {
    const gchar* xml = nullptr;
    g_variant_get(introspection, "(&s)", &xml);
    offered = xml && std::strstr(xml, kInterface);
    g_variant_unref(introspection);
  }
  if (!offered) return fail(AppError::other("KWin offers no screenshot interface here"));
  // Whether KWin grants us captures shows only by asking for one; no dialog comes of it.
  auto monitors = impl->outputs->monitors();
  if (!monitors.empty()) (void)impl->capture(monitors.front().name);
  return std::unique_ptr<KWinScreenShotDisplays>(new KWinScreenShotDisplays(std::move(impl)));
}

Result<std::vector<MonitorRect>> KWinScreenShotDisplays::monitors() {
  std::lock_guard lock(impl_->mutex);
  RETURN_IF_ERROR(impl_->outputs->sync());
  return impl_->outputs->monitors();
}

Result<PixelBuffer> KWinScreenShotDisplays::grab(const MonitorRect& monitor) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->outputs->find(monitor)) return fail(AppError::other(fmt::format("no output named \"{}\"", monitor.name)));
  return impl_->capture(monitor.name);
}

Capability KWinScreenShotDisplays::capability() {
  std::lock_guard lock(impl_->mutex);
  return impl_->capability;
}

Status KWinScreenShotDisplays::requestGrant() {
  return fail(AppError::other("KDE grants screenshots to Vorn through its installed desktop entry; reinstall Vorn."));
}

}  // namespace vorn
