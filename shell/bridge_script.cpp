/*
 * Builds the document-start script that gives a page window.__VORN__. Its invoke posts a command
 * to the core's reply handler and turns the JSON reply into a value or a thrown error. Its listen
 * keeps callbacks in a set per event name, and a hidden __dispatch parses an event's payload once
 * and calls a copy of that set, so a listener removed meanwhile does not disturb the loop. A
 * throwing listener's error is rethrown from a timer, so the listeners after it still run. The
 * script does nothing when the handlers are missing or __VORN__ already exists, and a window click
 * listener hands new-window links with an http, https, mailto or tel scheme to the open-link
 * handler.
 */
#include "shell/bridge_script.h"

#include <nlohmann/json.hpp>

namespace vorn::shell {
namespace {

// `label` is the only value put into the source, as a JSON string literal.
constexpr const char* kScript = R"JS((function (label) {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.vornInvoke || window.__VORN__) return;
  const invokeHandler = handlers.vornInvoke;
  const openLinkHandler = handlers.vornOpenLink;
  const listeners = new Map();

  // The core answers with the JSON text of {"ok": value}, {"error": {"code","message"}} or
  // {"refused": "text"}.
  function invoke(command, args) {
    const message = { command: String(command), args: args === undefined ? null : args };
    return invokeHandler.postMessage(message).then((text) => {
      const reply = JSON.parse(text);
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

  function dispatch(event, payloadText) {
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    const payload = JSON.parse(payloadText);
    for (const entry of Array.from(set)) {
      try {
        entry(payload);
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }

  const api = Object.create(null);
  Object.defineProperty(api, "label", { value: label, enumerable: true });
  Object.defineProperty(api, "invoke", { value: invoke, enumerable: true });
  Object.defineProperty(api, "listen", { value: listen, enumerable: true });
  Object.defineProperty(api, "__dispatch", { value: dispatch });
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
    openLinkHandler.postMessage(url.href);
  });
}))JS";

}  // namespace

// kScript is a parenthesised function expression; appending the call makes it run at once with the
// label as its one argument.
std::string bridgeScript(std::string_view label) {
  // The label is dumped as a quoted, escaped JSON string, which the page reads as a string
  // literal, so quotes or backslashes in it cannot end the literal: the label main gives
  // ...("main");
  return std::string(kScript) + "(" + nlohmann::json(std::string(label)).dump() + ");";
}

}  // namespace vorn::shell
