// A Wayland client for the tests: one full-screen window of one colour.
//   wl_test_client APP_ID TITLE RRGGBB
// Runs until killed. Re-fills its buffer at every configure, so the colour covers whatever
// size the compositor gives it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <wayland-client.h>

#include "xdg-shell-client.h"

namespace {

struct Client {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm = nullptr;
  wl_surface* surface = nullptr;
  wl_buffer* buffer = nullptr;
  std::uint32_t colour = 0;
  std::int32_t width = 640;
  std::int32_t height = 480;
};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* c = static_cast<Client*>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    c->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 1));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    c->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    c->wm = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
  }
}
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry{onGlobal, onGlobalRemove};

void onPing(void*, xdg_wm_base* wm, std::uint32_t serial) { xdg_wm_base_pong(wm, serial); }
const xdg_wm_base_listener kWm{onPing};

void paint(Client* c) {
  const std::int32_t stride = c->width * 4;
  const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(c->height);
  const int fd = memfd_create("wl-test-client", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) std::exit(2);
  auto* pixels = static_cast<std::uint32_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (pixels == MAP_FAILED) std::exit(2);
  for (std::size_t i = 0; i < size / 4; ++i) pixels[i] = 0xff000000u | c->colour;
  munmap(pixels, size);
  wl_shm_pool* pool = wl_shm_create_pool(c->shm, fd, static_cast<std::int32_t>(size));
  if (c->buffer) wl_buffer_destroy(c->buffer);
  c->buffer = wl_shm_pool_create_buffer(pool, 0, c->width, c->height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  wl_surface_attach(c->surface, c->buffer, 0, 0);
  wl_surface_damage(c->surface, 0, 0, c->width, c->height);
  wl_surface_commit(c->surface);
}

void onSurfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
  xdg_surface_ack_configure(surface, serial);
  paint(static_cast<Client*>(data));
}
const xdg_surface_listener kSurface{onSurfaceConfigure};

void onToplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
  auto* c = static_cast<Client*>(data);
  if (width > 0 && height > 0) {
    c->width = width;
    c->height = height;
  }
}
void onToplevelClose(void*, xdg_toplevel*) { std::exit(0); }
void onBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void onCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevel{onToplevelConfigure, onToplevelClose, onBounds, onCapabilities};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s APP_ID TITLE RRGGBB\n", argv[0]);
    return 2;
  }
  Client c;
  c.colour = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 16));
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "wl_test_client: no Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &c);
  wl_display_roundtrip(display);
  if (!c.compositor || !c.shm || !c.wm) return 1;
  xdg_wm_base_add_listener(c.wm, &kWm, &c);
  c.surface = wl_compositor_create_surface(c.compositor);
  xdg_surface* xs = xdg_wm_base_get_xdg_surface(c.wm, c.surface);
  xdg_surface_add_listener(xs, &kSurface, &c);
  xdg_toplevel* top = xdg_surface_get_toplevel(xs);
  xdg_toplevel_add_listener(top, &kToplevel, &c);
  xdg_toplevel_set_app_id(top, argv[1]);
  xdg_toplevel_set_title(top, argv[2]);
  xdg_toplevel_set_fullscreen(top, nullptr);
  wl_surface_commit(c.surface);
  while (wl_display_dispatch(display) >= 0) {
  }
  return 0;
}
