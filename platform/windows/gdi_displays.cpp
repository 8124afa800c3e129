#include "platform/windows/gdi_displays.h"

#include <windows.h>

#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "platform/windows/wide.h"

namespace vorn::win {

namespace {

BOOL CALLBACK addMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* out = reinterpret_cast<std::vector<MonitorRect>*>(data);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  MonitorRect rect;
  rect.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  rect.name = toUtf8(info.szDevice);
  // The display mode is in physical pixels whatever the scaling; the monitor rectangle is
  // not, for a process that is not aware of per-monitor scaling.
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  if (EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode) && mode.dmPelsWidth > 0) {
    rect.x = mode.dmPosition.x;
    rect.y = mode.dmPosition.y;
    rect.width = mode.dmPelsWidth;
    rect.height = mode.dmPelsHeight;
  } else {
    rect.x = info.rcMonitor.left;
    rect.y = info.rcMonitor.top;
    rect.width = static_cast<std::uint32_t>(info.rcMonitor.right - info.rcMonitor.left);
    rect.height = static_cast<std::uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top);
  }
  out->push_back(std::move(rect));
  return TRUE;
}

struct ScreenDc {
  HDC dc = GetDC(nullptr);
  ~ScreenDc() {
    if (dc) ReleaseDC(nullptr, dc);
  }
};
struct MemoryDc {
  HDC dc;
  ~MemoryDc() {
    if (dc) DeleteDC(dc);
  }
};
struct GdiObject {
  HGDIOBJ object;
  ~GdiObject() {
    if (object) DeleteObject(object);
  }
};

AppError gdiError(const char* what) { return AppError::other(fmt::format("{}: {}", what, errorText(GetLastError()))); }

}  // namespace

Result<std::vector<MonitorRect>> GdiDisplays::monitors() {
  std::vector<MonitorRect> out;
  if (!EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&out))) {
    return fail(gdiError("Cannot list the monitors"));
  }
  return out;
}

Result<PixelBuffer> GdiDisplays::grab(const MonitorRect& m) {
  if (m.width == 0 || m.height == 0) return fail(AppError::other("The monitor has no area"));
  ScreenDc screen;
  if (!screen.dc) return fail(gdiError("Cannot open the desktop"));
  MemoryDc memory{CreateCompatibleDC(screen.dc)};
  if (!memory.dc) return fail(gdiError("Cannot create a drawing surface"));
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
  bmi.bmiHeader.biWidth = static_cast<LONG>(m.width);
  bmi.bmiHeader.biHeight = -static_cast<LONG>(m.height);  // negative: rows top to bottom
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  GdiObject bitmap{CreateDIBSection(screen.dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0)};
  if (!bitmap.object || bits == nullptr) return fail(gdiError("Cannot create a picture buffer"));
  HGDIOBJ previous = SelectObject(memory.dc, bitmap.object);
  // CAPTUREBLT takes layered (translucent) windows too.
  const BOOL copied = BitBlt(memory.dc, 0, 0, static_cast<int>(m.width), static_cast<int>(m.height), screen.dc, m.x,
                             m.y, SRCCOPY | CAPTUREBLT);
  SelectObject(memory.dc, previous);
  if (!copied) return fail(gdiError("Cannot copy the screen"));
  GdiFlush();
  PixelBuffer out;
  out.width = m.width;
  out.height = m.height;
  out.stride = m.width * 4;
  out.bgrx.resize(static_cast<std::size_t>(out.stride) * m.height);
  std::memcpy(out.bgrx.data(), bits, out.bgrx.size());
  return out;
}

Capability GdiDisplays::capability() {
  if (GetSystemMetrics(SM_CMONITORS) <= 0) {
    return {"gdi-bitblt", CapabilityState::Unsupported, "This session has no monitor to capture."};
  }
  return {"gdi-bitblt", CapabilityState::Ok, ""};
}

}  // namespace vorn::win
