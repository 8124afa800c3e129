/*
 * Hosts the program's WebView2 windows on the main thread. Calls from other threads go through
 * app_.post or app_.waitFor and end in the *OnMain methods, which keep Window records in windows_
 * by label. The first window loads the loader DLL and requests one shared environment; windows
 * made before it is ready wait by label and get their controller when it arrives. attachWebView
 * then configures each control, serves the app page from embedded files, routes web messages to
 * bridge_ and sends foreign links to the desktop browser. proc and handle deal with resizing,
 * minimum size, focus and closing.
 */
#include "shell/windows/win_window_host.h"

#include <objbase.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <cstdio>

#include <fmt/format.h>

#include "platform/windows/wide.h"
#include "shell/web_page.h"
#include "shell/windows/embedded_ui.h"

namespace vorn::shell {
namespace {

constexpr const wchar_t* kLoaderDll = L"WebView2Loader.dll";

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using RuntimeVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// The loader DLL ships beside the program; never searched for elsewhere.
HMODULE loadLoader() {
  // The buffer is four times MAX_PATH so that long paths fit. A result equal to the buffer size
  // means the path was truncated, so it is refused.
  wchar_t exe[MAX_PATH * 4]{};
  const DWORD n = GetModuleFileNameW(nullptr, exe, static_cast<DWORD>(std::size(exe)));
  if (n == 0 || n >= std::size(exe)) return nullptr;
  const std::filesystem::path dll = std::filesystem::path(exe).parent_path() / kLoaderDll;
  // With a full path, LOAD_WITH_ALTERED_SEARCH_PATH resolves the DLL's own dependencies from its
  // folder.
  return LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// A COM callback over a std::function, for the control's completion and event handlers.
template <typename Interface, const IID& Iid, typename... Args>
class Callback final : public Interface {
 public:
  using Fn = std::function<HRESULT(Args...)>;
  // One reference, owned by the caller.
  static Interface* make(Fn fn) { return new Callback(std::move(fn)); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // Answers only IUnknown and the single handler interface Iid; any other request gets
    // E_NOINTERFACE with *out cleared.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = InterlockedDecrement(&refs_);
    // The object deletes itself when the last reference goes, so it must be created with new, as
    // make() does.
    if (left == 0) delete this;
    return left;
  }
  // Forwards the control's arguments to the stored function and returns its HRESULT to the
  // control.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  explicit Callback(Fn fn) : fn_(std::move(fn)) {}
  virtual ~Callback() = default;
  // Starts at one, a reference that belongs to whoever called make().
  LONG refs_ = 1;
  Fn fn_;
};

// Passes a handler to `use` and drops this side's reference; the control keeps its own.
template <typename Interface, const IID& Iid, typename... Args>
HRESULT withCallback(std::function<HRESULT(Args...)> fn, const std::function<HRESULT(Interface*)>& use) {
  Interface* handler = Callback<Interface, Iid, Args...>::make(std::move(fn));
  const HRESULT hr = use(handler);
  // If the control took the handler, it holds its own reference; otherwise this Release destroys
  // the handler.
  handler->Release();
  return hr;
}

// Takes ownership of a string the control allocated.
std::string takeString(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = win::toUtf8(text);
  // Strings handed out by the control must be freed with CoTaskMemFree, so the UTF-8 copy is made
  // first.
  CoTaskMemFree(text);
  return out;
}

// The scale of logical to physical pixels for new windows.
double systemScale() { return static_cast<double>(GetDpiForSystem()) / 96.0; }

int scaled(int logical) { return static_cast<int>(logical * systemScale() + 0.5); }

}  // namespace

struct WebViewEnvironment {
  HMODULE loader = nullptr;
  ICoreWebView2Environment* environment = nullptr;
  // Set once the environment call has been made, so later windows only queue up instead of asking
  // again.
  bool requested = false;
  // Windows made before the environment was ready.
  std::vector<std::string> waiting;

  ~WebViewEnvironment() {
    if (environment != nullptr) environment->Release();
    // The environment is released first, and then the loader DLL that created it is unloaded.
    if (loader != nullptr) FreeLibrary(loader);
  }
};

// One host window: its HWND, the spec it was made with, and its controller and view once attached.
// It also serves as the PageView the bridge writes to.
struct WinWindowHost::Window final : PageView {
  WinWindowHost* host = nullptr;
  std::string label;
  WindowSpec spec;
  HWND hwnd = nullptr;
  ICoreWebView2Controller* controller = nullptr;
  ICoreWebView2* view = nullptr;

  std::string source() const override {
    LPWSTR uri = nullptr;
    // An empty source makes isAppOrigin false, so the bridge sends nothing to a view that is not
    // yet created.
    if (view == nullptr || FAILED(view->get_Source(&uri))) return {};
    return takeString(uri);
  }
  void postMessage(const std::string& text) override {
    if (view != nullptr) view->PostWebMessageAsString(win::toWide(text).c_str());
  }
  // Hidden or minimised counts as off screen, and the bridge then holds back the state event.
  bool onScreen() const override { return IsWindowVisible(hwnd) != FALSE && IsIconic(hwnd) == FALSE; }

  void resize() const {
    if (controller == nullptr) return;
    RECT bounds{};
    GetClientRect(hwnd, &bounds);
    // The control fills the whole client area. This runs on every WM_SIZE and once right after
    // attaching.
    controller->put_Bounds(bounds);
  }
  void close() {
    if (view != nullptr) view->Release();
    view = nullptr;
    if (controller != nullptr) {
      // Close shuts the control down before this side's last reference is dropped.
      controller->Close();
      controller->Release();
    }
    controller = nullptr;
  }
};

std::optional<std::wstring> webView2RuntimeVersion(std::string* why) {
  // The DLL is loaded only for this query and is freed before returning, whether the query
  // succeeds or fails.
  HMODULE loader = loadLoader();
  if (loader == nullptr) {
    *why = "WebView2Loader.dll is missing beside the program";
    return std::nullopt;
  }
  auto versionOf = reinterpret_cast<RuntimeVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  LPWSTR version = nullptr;
  // A loader without the export is treated like an absent runtime, with E_NOINTERFACE as the
  // reason.
  const HRESULT hr = versionOf != nullptr ? versionOf(nullptr, &version) : E_NOINTERFACE;
  std::optional<std::wstring> out;
  if (SUCCEEDED(hr) && version != nullptr) out = std::wstring(version);
  if (version != nullptr) CoTaskMemFree(version);
  FreeLibrary(loader);
  // why is written only on failure, and it must not be null then.
  if (!out) *why = fmt::format("the WebView2 Runtime is not installed ({})", win::errorText(static_cast<DWORD>(hr)));
  return out;
}

// Answers from background commands return through app.post, so they reach the bridge on the window
// thread. The window class shared by every window is registered here once.
WinWindowHost::WinWindowHost(const Options& options, AppWindow& app, const Dispatcher& dispatcher, TaskRunner& pool,
                             LinkOpener& opener)
    : options_(options),
      app_(app),
      opener_(opener),
      bridge_(dispatcher, pool, opener, [&app](std::function<void()> work) { app.post(std::move(work)); }),
      missing_(opener, options.icon) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &WinWindowHost::proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hIcon = options.icon;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kWebWindowClass;
  RegisterClassExW(&wc);
}

WinWindowHost::~WinWindowHost() {
  for (auto& [label, w] : windows_) {
    bridge_.detach(label);
    w->close();
    // Clearing the user data first makes any message during DestroyWindow fall through to
    // DefWindowProcW instead of reaching a record about to be freed.
    SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, 0);
    DestroyWindow(w->hwnd);
  }
  // Destroying the unique_ptrs frees each Window after its HWND is gone.
  windows_.clear();
}

WinWindowHost::Window* WinWindowHost::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// --- Windows ---------------------------------------------------------------------------

Status WinWindowHost::createOnMain(const WindowSpec& spec) {
  // Without the runtime no web window can exist; showMain falls back to the runtime-missing window
  // instead.
  if (!options_.webView) return fail(AppError::other("the WebView2 Runtime is not installed"));
  if (find(spec.label) != nullptr) return fail(AppError::other(fmt::format("a window labelled {} exists", spec.label)));

  DWORD style = spec.decorated ? WS_OVERLAPPEDWINDOW : WS_POPUP;
  // For example, a decorated window that is not resizable becomes WS_OVERLAPPEDWINDOW without the
  // sizing border and the maximise box.
  if (!spec.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  DWORD exStyle = 0;
  if (spec.alwaysOnTop) exStyle |= WS_EX_TOPMOST;
  // A tool window has no taskbar button.
  if (spec.skipTaskbar) exStyle |= WS_EX_TOOLWINDOW;
  // WS_EX_NOACTIVATE stops the window from taking activation when it is shown or clicked.
  if (!spec.focus) exStyle |= WS_EX_NOACTIVATE;
  RECT frame{0, 0, scaled(spec.width), scaled(spec.height)};
  // spec.width and spec.height are client sizes. The rectangle is grown by the frame and caption
  // for this style, so the client area gets exactly the scaled size.
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  int x = 0;
  int y = 0;
  if (spec.position) {
    x = scaled(spec.position->first);
    y = scaled(spec.position->second);
  } else {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The window is centred on the primary work area: a work area from 0 to 1920 and an 800-wide
    // window give x = (1920 - 800) / 2 = 560.
    x = work.left + (work.right - work.left - width) / 2;
    y = work.top + (work.bottom - work.top - height) / 2;
  }

  auto window = std::make_unique<Window>();
  window->host = this;
  window->label = spec.label;
  window->spec = spec;
  window->hwnd = CreateWindowExW(exStyle, kWebWindowClass, win::toWide(spec.title).c_str(), style, x, y, width, height,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), window.get());
  if (window->hwnd == nullptr) {
    return fail(AppError::other(fmt::format("the window cannot be created: {}", win::errorText(GetLastError()))));
  }
  Window& w = *window;
  // The record is stored before any web view exists, so find() sees it while the environment is
  // still pending.
  windows_.emplace(spec.label, std::move(window));
  ShowWindow(w.hwnd, spec.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
  if (spec.focus) SetForegroundWindow(w.hwnd);

  if (!environment_) environment_ = std::make_unique<WebViewEnvironment>();
  // Once the environment is ready, the control is requested at once.
  if (environment_->environment != nullptr) {
    attachWebView(w);
    return ok();
  }
  // Otherwise the window waits by label, so a window destroyed in the meantime is simply not found
  // when the environment arrives.
  environment_->waiting.push_back(spec.label);
  // A request already in flight will attach this window too.
  if (environment_->requested) return ok();
  environment_->loader = loadLoader();
  auto createEnvironment = environment_->loader == nullptr
                               ? nullptr
                               : reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
                                     GetProcAddress(environment_->loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (createEnvironment == nullptr) return fail(AppError::other("WebView2Loader.dll cannot be used"));
  environment_->requested = true;
  // The control keeps its profile in the webview subfolder of the data folder.
  const std::wstring userData = (options_.dataFolder / L"webview").wstring();
  const HRESULT hr = withCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                  IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      std::function<HRESULT(HRESULT, ICoreWebView2Environment*)>(
          [this](HRESULT result, ICoreWebView2Environment* created) -> HRESULT {
            // A failed start is only logged to stderr; the environment stays null and the labels
            // stay queued.
            if (FAILED(result) || created == nullptr) {
              std::fprintf(stderr, "Vorn: the web view cannot start: %s\n",
                           win::errorText(static_cast<DWORD>(result)).c_str());
              return S_OK;
            }
            // The completion's argument is borrowed, so AddRef gives the host its own reference,
            // which ~WebViewEnvironment releases.
            created->AddRef();
            environment_->environment = created;
            // exchange empties the queue before attaching, so the loop runs over the old list and
            // cannot be disturbed by pushes made during it.
            for (const std::string& label : std::exchange(environment_->waiting, {})) {
              if (Window* waiting = find(label)) attachWebView(*waiting);
            }
            return S_OK;
          }),
      [&](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
        // A null browser folder tells the loader to use the installed runtime.
        return createEnvironment(nullptr, userData.c_str(), nullptr, handler);
      });
  if (FAILED(hr)) {
    // Because the request itself failed, clearing the flag lets a later createOnMain try again.
    environment_->requested = false;
    return fail(AppError::other(fmt::format("the web view cannot start: {}", win::errorText(static_cast<DWORD>(hr)))));
  }
  return ok();
}

void WinWindowHost::attachWebView(Window& w) {
  // The label is copied for the callbacks. They outlive this call and look the window up again
  // rather than holding w.
  const std::string label = w.label;
  withCallback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
               IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      std::function<HRESULT(HRESULT, ICoreWebView2Controller*)>([this, label](
                                                                    HRESULT result,
                                                                    ICoreWebView2Controller* controller) -> HRESULT {
        Window* w = find(label);
        // The window went while its control was being made.
        if (FAILED(result) || controller == nullptr || w == nullptr) return S_OK;
        // The completion's controller is borrowed, so the window takes its own reference, which
        // Window::close drops.
        controller->AddRef();
        w->controller = controller;
        controller->get_CoreWebView2(&w->view);
        // The view comes back with a reference of its own, which close() releases.
        if (w->view == nullptr) return S_OK;
        ICoreWebView2* view = w->view;

        if (ICoreWebView2Settings* settings = nullptr; SUCCEEDED(view->get_Settings(&settings)) && settings) {
          settings->put_IsStatusBarEnabled(FALSE);
          settings->put_AreDevToolsEnabled(FALSE);
          settings->put_IsZoomControlEnabled(FALSE);
          settings->Release();
        }
        // Registered before the first navigation, so the bridge script runs ahead of the page's
        // own scripts in every document.
        view->AddScriptToExecuteOnDocumentCreated(win::toWide(pageBridgeScript(label)).c_str(), nullptr);
        const std::wstring filter = win::toWide(std::string(kAppOrigin) + "/*");
        // Every request under the app origin, of any resource type, is answered by the handler
        // below from embedded files instead of the network.
        view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        EventRegistrationToken token{};
        withCallback<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler>(
            std::function<HRESULT(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*)>(
                [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                  ICoreWebView2WebResourceRequest* request = nullptr;
                  if (FAILED(args->get_Request(&request)) || request == nullptr) return S_OK;
                  LPWSTR uri = nullptr;
                  request->get_Uri(&uri);
                  request->Release();
                  // serveAppFile checks the origin again and answers anything it cannot serve with
                  // 404 and the security policy.
                  const ServedFile file = serveAppFile(takeString(uri), &embeddedUiFile);
                  IStream* body = SHCreateMemStream(reinterpret_cast<const BYTE*>(file.body.data()),
                                                    static_cast<UINT>(file.body.size()));
                  ICoreWebView2WebResourceResponse* response = nullptr;
                  // environment_->environment is always set when this runs, because this view was
                  // created from it.
                  environment_->environment->CreateWebResourceResponse(body, file.status,
                                                                       win::toWide(file.reason).c_str(),
                                                                       win::toWide(file.headers).c_str(), &response);
                  if (response != nullptr) {
                    args->put_Response(response);
                    response->Release();
                  }
                  if (body != nullptr) body->Release();
                  return S_OK;
                }),
            [&](ICoreWebView2WebResourceRequestedEventHandler* h) {
              return view->add_WebResourceRequested(h, &token);
            });
        withCallback<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler>(
            std::function<HRESULT(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*)>(
                [this, label](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                  LPWSTR source = nullptr;
                  LPWSTR text = nullptr;
                  args->get_Source(&source);
                  const std::string from = takeString(source);
                  // A message that is not a string (postMessage of an object) is no call.
                  if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
                  // The source travels with the text so the bridge can drop messages from any
                  // other origin.
                  bridge_.receive(label, from, takeString(text));
                  return S_OK;
                }),
            [&](ICoreWebView2WebMessageReceivedEventHandler* h) { return view->add_WebMessageReceived(h, &token); });
        // The view never leaves the app page: a link elsewhere goes to the desktop's browser.
        withCallback<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler>(
            std::function<HRESULT(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*)>(
                [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                  LPWSTR uri = nullptr;
                  args->get_Uri(&uri);
                  const std::string target = takeString(uri);
                  // This is checked on every navigation start, so a redirect away from the app
                  // origin is cancelled too.
                  if (isAppOrigin(target)) return S_OK;
                  args->put_Cancel(TRUE);
                  if (isExternalLink(target)) (void)opener_.open(target);
                  return S_OK;
                }),
            [&](ICoreWebView2NavigationStartingEventHandler* h) { return view->add_NavigationStarting(h, &token); });
        withCallback<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler>(
            std::function<HRESULT(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*)>(
                [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                  LPWSTR uri = nullptr;
                  args->get_Uri(&uri);
                  const std::string target = takeString(uri);
                  // Marked handled without supplying a window, so the control opens no window of
                  // its own, even for a refused link.
                  args->put_Handled(TRUE);
                  if (isExternalLink(target)) (void)opener_.open(target);
                  return S_OK;
                }),
            [&](ICoreWebView2NewWindowRequestedEventHandler* h) { return view->add_NewWindowRequested(h, &token); });

        // The page is attached only now that the view exists; events emitted to this label earlier
        // found no page and were dropped.
        bridge_.attach(label, *w);
        w->resize();
        controller->put_IsVisible(TRUE);
        // Navigating last means the filter, the script and every handler are in place for the
        // first request.
        view->Navigate(win::toWide(std::string(kAppPageUrl)).c_str());
        return S_OK;
      }),
      [&](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
        return environment_->environment->CreateCoreWebView2Controller(w.hwnd, handler);
      });
}

LRESULT CALLBACK WinWindowHost::proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    // Messages arrive before CreateWindowExW returns the handle.
    static_cast<Window*>(create->lpCreateParams)->hwnd = hwnd;
  }
  auto* w = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages before WM_NCCREATE, and any after the user data was cleared for destruction, get
  // default handling.
  if (w == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  return w->host->handle(*w, message, wParam, lParam);
}

LRESULT WinWindowHost::handle(Window& w, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      w.resize();
      // Any size change other than minimising counts as coming back on screen, which lets a held
      // state event through.
      if (wParam != SIZE_MINIMIZED) bridge_.shown(w.label);
      return 0;
    case WM_SHOWWINDOW:
      // WM_SHOWWINDOW arrives before the window becomes visible, so shown() is posted to run once
      // onScreen() can be true.
      if (wParam) app_.post([this, label = w.label] { bridge_.shown(label); });
      break;
    case WM_GETMINMAXINFO:
      if (w.spec.minSize) {
        RECT frame{0, 0, scaled(w.spec.minSize->first), scaled(w.spec.minSize->second)};
        AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(w.hwnd, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(w.hwnd, GWL_EXSTYLE)));
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        // minSize is a client size. As in createOnMain, it is grown by the window's current frame
        // so the client area never gets smaller.
        info->ptMinTrackSize = POINT{frame.right - frame.left, frame.bottom - frame.top};
      }
      return 0;
    case WM_SETFOCUS:
      // Focus given to the host window is passed on into the web content.
      if (w.controller != nullptr) w.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_CLOSE:
      // Only the main window survives a close.
      if (w.label != kMainLabel) {
        // A screenshot window is made again for the next capture; kept hidden, it would only
        // hold a page in memory.
        destroyOnMain(w.label);
        return 0;
      }
      // Closing only hides: the tray brings the window back. Without an icon in the
      // notification area the window is minimised instead, so the taskbar still reaches it.
      ShowWindow(w.hwnd, tray_ != nullptr && tray_->added() ? SW_HIDE : SW_MINIMIZE);
      return 0;
    default: break;
  }
  return DefWindowProcW(w.hwnd, message, wParam, lParam);
}

void WinWindowHost::destroyOnMain(const std::string& label) {
  // extract takes the record out of the map while node keeps ownership, so nothing is freed yet.
  auto node = windows_.extract(label);
  if (node.empty()) return;
  bridge_.detach(label);
  Window* w = node.mapped().release();
  // From here on, proc treats the window as unknown, so late messages cannot reach the record.
  SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, 0);
  ShowWindow(w->hwnd, SW_HIDE);
  // Outside whatever message of its own led here.
  app_.post([w] {
    w->close();
    DestroyWindow(w->hwnd);
    // The record released from the node is deleted here, after its control and its HWND.
    delete w;
  });
}

void WinWindowHost::showMain() {
  Window* main = find(kMainLabel);
  if (main == nullptr) {
    // With no main window and no runtime, the runtime-missing window is shown; with a runtime but
    // no main window yet, nothing happens.
    if (!options_.webView) missing_.show();
    return;
  }
  ShowWindow(main->hwnd, IsIconic(main->hwnd) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(main->hwnd);
}

// --- WindowHost ------------------------------------------------------------------------

void WinWindowHost::emit(std::string_view event, const ordered_json& payload) {
  // The event and payload are copied into the posted task, because the caller's references may be
  // gone by the time it runs.
  app_.post([this, event = std::string(event), payload] { bridge_.emit(event, payload); });
}

void WinWindowHost::emitTo(std::string_view label, std::string_view event, const ordered_json& payload) {
  app_.post([this, label = std::string(label), event = std::string(event), payload] {
    bridge_.emitTo(label, event, payload);
  });
}

void WinWindowHost::showMainWindow() {
  app_.post([this] { showMain(); });
}

void WinWindowHost::hide(std::string_view label) {
  app_.post([this, label = std::string(label)] {
    if (Window* w = find(label)) ShowWindow(w->hwnd, SW_HIDE);
  });
}

void WinWindowHost::destroy(std::string_view label) {
  if (app_.onMainThread()) {
    // On the main thread it runs at once, so an exists() call right after already reports the
    // window gone.
    destroyOnMain(std::string(label));
  } else {
    app_.post([this, label = std::string(label)] { destroyOnMain(label); });
  }
}

void WinWindowHost::setTrayTooltip(std::string text) {
  app_.post([this, text = std::move(text)] {
    if (tray_ != nullptr) tray_->setTooltip(text);
  });
}

Capability WinWindowHost::trayCapability() {
  return app_.waitFor<Capability>([this] {
    if (tray_ != nullptr) return tray_->capability();
    return Capability{"none", CapabilityState::Unsupported, "The notification area is not available."};
  });
}

bool WinWindowHost::exists(std::string_view label) {
  return app_.waitFor<bool>([this, label = std::string(label)] { return find(label) != nullptr; });
}

Status WinWindowHost::create(const WindowSpec& spec) {
  // spec is captured by reference, so the lambda must have run before create returns.
  return app_.waitFor<Status>([this, &spec] { return createOnMain(spec); });
}

Status WinWindowHost::show(std::string_view label, bool focus) {
  return app_.waitFor<Status>([this, label = std::string(label), focus]() -> Status {
    Window* w = find(label);
    if (w == nullptr) return fail(AppError::other(fmt::format("no window labelled {}", label)));
    ShowWindow(w->hwnd, focus ? SW_SHOW : SW_SHOWNOACTIVATE);
    if (focus) SetForegroundWindow(w->hwnd);
    return ok();
  });
}

std::optional<MonitorGeometry> WinWindowHost::primaryMonitor() {
  // The origin always lies on the primary monitor, so this picks it directly.
  HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  const RECT& r = info.rcMonitor;
  // The scale is the system DPI's, the same one used when sizing new windows.
  return MonitorGeometry{r.left, r.top, r.right - r.left, r.bottom - r.top, systemScale()};
}

}  // namespace vorn::shell
