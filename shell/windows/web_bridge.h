#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "platform/platform.h"

// The part of the Windows web-view host that needs no web view: which pages may call, how a
// call reaches the dispatcher and how its answer and the core's events get back, and what
// every served file of the app page carries. The host hands it the control's messages and
// gives it a PageView per window, so all of this is tested against a fake page.
namespace vorn::shell {

// The app page's origin. The web view answers this virtual host from the program's own
// resources and never asks the network for it (.example is reserved and never resolves).
inline constexpr std::string_view kAppOrigin = "https://vorn.example";
inline constexpr std::string_view kAppPageUrl = "https://vorn.example/index.html";

// Whether `uri` (a document's address as the web view reports it) belongs to the app page:
// its scheme, host and port are exactly those of kAppOrigin.
bool isAppOrigin(std::string_view uri);

// One window's page as the bridge sees it. Called on the window thread only.
class PageView {
 public:
  virtual ~PageView() = default;
  // The address of the document the view shows now.
  virtual std::string source() const = 0;
  // Hands a text to the page as a web message.
  virtual void postMessage(const std::string& text) = 0;
  // Whether the window is shown and not minimised.
  virtual bool onScreen() const = 0;
};

// Commands in, answers and events out, for every window by label. The page's script (see
// pageBridgeScript) sends {"kind":"invoke","id":N,"command":"…","args":…} and
// {"kind":"openLink","url":"…"}; it gets {"id":N,"answer":{"ok"|"error"|"refused":…}} and
// {"event":"…","payload":…}, each as JSON text.
//
// Threading: everything on the window thread. A background command runs on `pool`; its answer
// comes back through `toWindowThread`, which must queue the work on the window thread.
class WebBridge {
 public:
  using Queue = std::function<void(std::function<void()>)>;

  WebBridge(const Dispatcher& dispatcher, TaskRunner& pool, LinkOpener& opener, Queue toWindowThread)
      : dispatcher_(dispatcher), pool_(pool), opener_(opener), toWindowThread_(std::move(toWindowThread)) {}

  // The page of the window `label`; it stays attached until detach (the view outlives that).
  void attach(std::string label, PageView& view);
  void detach(std::string_view label);

  // A web message from the window `label`, as text, sent by the document at `source`. Messages
  // from any other origin are dropped unanswered: the bridge never writes to a foreign page.
  void receive(std::string_view label, std::string_view source, std::string_view text);

  // An event to one window. The state event is held, newest only, while the window is off
  // screen, and handed over by shown().
  void emitTo(std::string_view label, std::string_view event, const ordered_json& payload);
  void emit(std::string_view event, const ordered_json& payload);
  // The window came back on screen.
  void shown(std::string_view label);

 private:
  struct Page {
    PageView* view = nullptr;
    std::optional<std::string> heldState;
  };
  void answer(const std::string& label, std::int64_t id, const Reply& reply);
  void send(Page& page, const std::string& text);
  void deliver(Page& page, std::string_view event, const std::string& payloadText);

  const Dispatcher& dispatcher_;
  TaskRunner& pool_;
  LinkOpener& opener_;
  Queue toWindowThread_;
  std::map<std::string, Page, std::less<>> pages_;
};

// A file of the app page for the web view's resource request.
struct ServedFile {
  int status = 200;
  std::string reason;
  // "Name: value" lines joined by CRLF, as the web view takes them.
  std::string headers;
  std::string_view body;
};

// The UI files by path below the page root ("index.html", "assets/index.js").
using ResourceLookup = std::function<std::optional<std::string_view>(std::string_view path)>;

// The answer to a request for `uri`: the file with its type, or 404 for anything else (another
// origin, a missing file, a path that climbs out of the root). Every answer carries the
// content security policy.
ServedFile serveAppFile(std::string_view uri, const ResourceLookup& lookup);

// The script put into every document of the window `label` before the page's own: the
// shell's bridge script (window.__VORN__ with label, invoke and listen; link clicks meant for a
// new window handed to the desktop) over the web view's message channel. It does nothing
// outside kAppOrigin.
std::string pageBridgeScript(std::string_view label);

}  // namespace vorn::shell
