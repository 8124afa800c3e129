#include "shell/windows/web_bridge.h"

#include "shell/web_page.h"

namespace vorn::shell {
namespace {

std::string jsonText(const ordered_json& value) {
  // Invalid UTF-8 in a payload is replaced rather than thrown out of a window procedure.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// The page's script. `label` is the only value put into the source, as a JSON string literal.
constexpr const char* kScript = R"JS((function (label, origin) {
  "use strict";
  const channel = window.chrome && window.chrome.webview;
  if (!channel || window.__VORN__ || window.location.origin !== origin) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  // The core answers with {"ok": value}, {"error": {"code","message"}} or {"refused": "text"}.
  function invoke(command, args) {
    const id = nextId++;
    const message = { kind: "invoke", id, command: String(command), args: args === undefined ? null : args };
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      channel.postMessage(JSON.stringify(message));
    }).then((reply) => {
      if (reply && Object.prototype.hasOwnProperty.call(reply, "ok")) return reply.ok;
      if (reply && reply.error) throw reply.error;
      throw reply && typeof reply.refused === "string" ? reply.refused : "invalid reply from the core";
    });
  }

  // Returns the function that ends the subscription. It is also awaitable (resolving to that
  // function), so `const off = await listen(...)` works as well as `const off = listen(...)`.
  function listen(event, callback) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => callback(payload);
    listeners.get(name).add(entry);
    const unlisten = () => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    };
    const off = () => unlisten();
    off.then = (resolve) => resolve(unlisten);
    return off;
  }

  channel.addEventListener("message", (e) => {
    if (typeof e.data !== "string") return;
    const message = JSON.parse(e.data);
    if (Object.prototype.hasOwnProperty.call(message, "id")) {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      call.resolve(message.answer);
      return;
    }
    const set = listeners.get(message.event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try {
        entry(message.payload);
      } catch (err) {
        setTimeout(() => { throw err; });
      }
    }
  });

  const api = Object.create(null);
  Object.defineProperty(api, "label", { value: label, enumerable: true });
  Object.defineProperty(api, "invoke", { value: invoke, enumerable: true });
  Object.defineProperty(api, "listen", { value: listen, enumerable: true });
  Object.freeze(api);
  Object.defineProperty(window, "__VORN__", { value: api, enumerable: true });

  // Links meant for a new window (target "_blank", or Ctrl/Shift held) go to the desktop's
  // default handler instead of this view, unless the page handled the click itself. This
  // listener sits on the window, so it runs after the page's own handlers.
  const external = new Set(["http:", "https:", "mailto:", "tel:"]);
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    const anchor = e.target instanceof Element ? e.target.closest("a[href]") : null;
    if (!anchor) return;
    const target = anchor.getAttribute("target");
    if (target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.href, document.baseURI);
    } catch (_) {
      return;
    }
    if (!external.has(url.protocol)) return;
    e.preventDefault();
    channel.postMessage(JSON.stringify({ kind: "openLink", url: url.href }));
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

  const auto command = message.find("command");
  if (command == message.end() || !command->is_string()) {
    answer(page, id, Reply::refused("invalid call: expected a command name"));
    return;
  }
  const std::string name = command->get<std::string>();
  const auto argsIt = message.find("args");
  json args = argsIt == message.end() ? json() : *argsIt;
  if (auto refusal = dispatcher_.check(name, args)) {
    answer(page, id, Reply::refused(std::move(*refusal)));
    return;
  }
  const CommandSpec* spec = dispatcher_.find(name);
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
  return std::string(kScript) + "(" + json(std::string(label)).dump() + ", " + json(std::string(kAppOrigin)).dump() +
         ");";
}

}  // namespace vorn::shell
