#include "shell/windows/web_bridge.h"

#include "shell/bridge_script.h"
#include "shell/web_page.h"

namespace vorn::shell {
namespace {

std::string jsonText(const ordered_json& value) {
  // Invalid UTF-8 in a payload is replaced rather than thrown out of a window procedure.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Gives the page the message handlers of WebKit that the shell's bridge script (bridgeScript)
// uses, over WebView2's web-message channel, so both desktops run the same page-side bridge.
// Calls carry an id; the answer comes back under it as the envelope's JSON text, and events as
// {"event","payload"} for the bridge's __dispatch.
constexpr const char* kChannelShim = R"JS((function (origin, invokeName, openLinkName) {
  "use strict";
  const channel = window.chrome && window.chrome.webview;
  if (!channel || window.webkit || window.location.origin !== origin) return;
  const pending = new Map();
  let nextId = 1;
  const invoke = Object.freeze({
    postMessage(message) {
      const id = nextId++;
      return new Promise((resolve) => {
        pending.set(id, resolve);
        channel.postMessage(JSON.stringify({ kind: "invoke", id, command: message.command, args: message.args }));
      });
    },
  });
  const openLink = Object.freeze({
    postMessage(url) {
      channel.postMessage(JSON.stringify({ kind: "openLink", url: String(url) }));
    },
  });
  const handlers = Object.freeze({ [invokeName]: invoke, [openLinkName]: openLink });
  Object.defineProperty(window, "webkit", { value: Object.freeze({ messageHandlers: handlers }) });
  channel.addEventListener("message", (e) => {
    if (typeof e.data !== "string") return;
    const message = JSON.parse(e.data);
    if (typeof message.id === "number") {
      const resolve = pending.get(message.id);
      if (!resolve) return;
      pending.delete(message.id);
      resolve(JSON.stringify(message.answer));
      return;
    }
    if (window.__VORN__ && typeof message.event === "string") {
      window.__VORN__.__dispatch(message.event, JSON.stringify(message.payload));
    }
  });
}))JS";

}  // namespace

bool isAppOrigin(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const std::string_view rest = uri.substr(kAppOrigin.size());
  // Not "https://vorn.example.other.net/" nor "https://vorn.example:8443/".
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

void WebBridge::attach(std::string label, PageView& view) { pages_[std::move(label)] = Page{&view, std::nullopt}; }

void WebBridge::detach(std::string_view label) {
  if (auto it = pages_.find(label); it != pages_.end()) pages_.erase(it);
}

void WebBridge::send(Page& page, const std::string& text) {
  if (isAppOrigin(page.view->source())) page.view->postMessage(text);
}

void WebBridge::answer(const std::string& label, std::int64_t id, const Reply& reply) {
  auto it = pages_.find(label);
  // The window went while a background command ran: nobody waits for the answer.
  if (it == pages_.end()) return;
  ordered_json message;
  message["id"] = id;
  message["answer"] = reply.envelope();
  send(it->second, jsonText(message));
}

void WebBridge::receive(std::string_view label, std::string_view source, std::string_view text) {
  auto it = pages_.find(label);
  if (it == pages_.end() || !isAppOrigin(source)) return;
  const json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  const auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return;

  if (*kind == "openLink") {
    const auto url = message.find("url");
    // The desktop's handler reports its own failures; the click has nothing to show.
    if (url != message.end() && url->is_string() && isExternalLink(url->get<std::string>())) {
      (void)opener_.open(url->get<std::string>());
    }
    return;
  }
  if (*kind != "invoke") return;
  const auto idIt = message.find("id");
  // Without a number to answer under, the page cannot be told anything.
  if (idIt == message.end() || !idIt->is_number_integer()) return;
  const std::int64_t id = idIt->get<std::int64_t>();
  const std::string page(label);

  auto call = commandCall(message);
  if (!call) {
    answer(page, id, Reply::refused(kNoCommandName));
    return;
  }
  json args = std::move(call->args);
  if (auto refusal = dispatcher_.check(call->name, args)) {
    answer(page, id, Reply::refused(std::move(*refusal)));
    return;
  }
  const CommandSpec* spec = dispatcher_.find(call->name);
  if (spec->runsOn == RunsOn::EventLoop) {
    answer(page, id, dispatcher_.run(*spec, args));
    return;
  }
  pool_.post([this, spec, args = std::move(args), page, id] {
    Reply reply = dispatcher_.run(*spec, args);
    toWindowThread_([this, reply = std::move(reply), page, id] { answer(page, id, reply); });
  });
}

void WebBridge::deliver(Page& page, std::string_view event, const std::string& payloadText) {
  if (event == kStateEvent && !page.view->onScreen()) {
    // Each state is complete, so only the newest is worth keeping.
    page.heldState = payloadText;
    return;
  }
  send(page, R"({"event":)" + jsonText(ordered_json(std::string(event))) + R"(,"payload":)" + payloadText + "}");
}

void WebBridge::emitTo(std::string_view label, std::string_view event, const ordered_json& payload) {
  if (auto it = pages_.find(label); it != pages_.end()) deliver(it->second, event, jsonText(payload));
}

void WebBridge::emit(std::string_view event, const ordered_json& payload) {
  const std::string text = jsonText(payload);
  for (auto& [label, page] : pages_) deliver(page, event, text);
}

void WebBridge::shown(std::string_view label) {
  auto it = pages_.find(label);
  if (it == pages_.end() || !it->second.heldState || !it->second.view->onScreen()) return;
  std::string payload = std::move(*it->second.heldState);
  it->second.heldState.reset();
  deliver(it->second, kStateEvent, payload);
}

ServedFile serveAppFile(std::string_view uri, const ResourceLookup& lookup) {
  ServedFile out;
  const std::string policy = std::string("Content-Security-Policy: ") + kContentSecurityPolicy;
  auto notFound = [&] {
    out.status = 404;
    out.reason = "Not Found";
    out.headers = "Content-Type: text/plain\r\n" + policy;
    out.body = {};
    return out;
  };
  if (!isAppOrigin(uri)) return notFound();
  std::string_view path = uri.substr(kAppOrigin.size());
  path = path.substr(0, path.find_first_of("?#"));
  while (path.starts_with("/")) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  // The files are looked up by name in a table, but a name that climbs or escapes is refused
  // here all the same, whatever a table may hold.
  if (path.find("..") != std::string_view::npos || path.find('\\') != std::string_view::npos ||
      path.find('%') != std::string_view::npos) {
    return notFound();
  }
  const std::optional<std::string_view> body = lookup(path);
  if (!body) return notFound();
  out.status = 200;
  out.reason = "OK";
  out.headers = std::string("Content-Type: ") + mimeType(path) + "\r\n" + policy;
  out.body = *body;
  return out;
}

std::string pageBridgeScript(std::string_view label) {
  auto literal = [](std::string_view text) { return json(std::string(text)).dump(); };
  return std::string(kChannelShim) + "(" + literal(kAppOrigin) + ", " + literal(kInvokeHandler) + ", " +
         literal(kOpenLinkHandler) + ");\n" + bridgeScript(label);
}

}  // namespace vorn::shell
