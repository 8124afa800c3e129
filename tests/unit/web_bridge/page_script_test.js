// The Windows page script (channel shim + the shell's bridge) run in Node against a fake
// WebView2 channel: calls and their answers, events, links, and nothing on another origin.
//   node page_script_test.js PRINT_PAGE_SCRIPT
"use strict";
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const vm = require("node:vm");

const script = execFileSync(process.argv[2], ["main"], { encoding: "utf8" });

class Element {}
// Values made inside the page's realm compared by content.
const plain = (value) => JSON.parse(JSON.stringify(value));

function page(origin) {
  const posted = [];
  const messageListeners = [];
  const clickListeners = [];
  const webview = {
    postMessage: (text) => posted.push(JSON.parse(text)),
    addEventListener: (type, fn) => type === "message" && messageListeners.push(fn),
  };
  const window = {
    chrome: { webview },
    location: { origin },
    addEventListener: (type, fn) => type === "click" && clickListeners.push(fn),
  };
  vm.runInContext(script, vm.createContext({ window, document: { baseURI: origin + "/" }, Element, URL, setTimeout }));
  const deliver = (message) => messageListeners.forEach((fn) => fn({ data: JSON.stringify(message) }));
  const click = (href, target) => {
    const anchor = Object.assign(Object.create(Element.prototype), {
      href,
      closest: () => anchor,
      getAttribute: () => target,
    });
    let prevented = false;
    clickListeners.forEach((fn) =>
      fn({ defaultPrevented: false, button: 0, target: anchor, preventDefault: () => (prevented = true) }),
    );
    return prevented;
  };
  return { window, posted, deliver, click };
}

async function main() {
  const foreign = page("https://evil.test");
  assert.equal(foreign.window.__VORN__, undefined, "no bridge on another origin");
  assert.equal(foreign.window.webkit, undefined);

  const p = page("https://vorn.example");
  const bridge = p.window.__VORN__;
  assert.equal(bridge.label, "main");

  // A call goes out under an id; its answer comes back under the same id, in any order.
  const first = bridge.invoke("get_state", { a: 1 });
  const second = bridge.invoke("stop_timer");
  assert.deepEqual(p.posted, [
    { kind: "invoke", id: 1, command: "get_state", args: { a: 1 } },
    { kind: "invoke", id: 2, command: "stop_timer", args: null },
  ]);
  p.deliver({ id: 2, answer: { error: { code: "InvalidState", message: "no session" } } });
  p.deliver({ id: 1, answer: { ok: { status: "stopped" } } });
  assert.deepEqual(plain(await first), { status: "stopped" });
  await assert.rejects(second, (e) => e.code === "InvalidState" && e.message === "no session");
  const refused = bridge.invoke("nope");
  p.deliver({ id: 3, answer: { refused: "unknown command: nope" } });
  await assert.rejects(refused, (e) => e === "unknown command: nope");

  // Events reach the listeners of their name until unlistened.
  const seen = [];
  const off = bridge.listen("tracker://state", (payload) => seen.push(payload));
  p.deliver({ event: "tracker://state", payload: { n: 1 } });
  p.deliver({ event: "other", payload: { n: 9 } });
  off();
  p.deliver({ event: "tracker://state", payload: { n: 2 } });
  assert.deepEqual(plain(seen), [{ n: 1 }]);

  // Links meant for a new window go to the desktop; others stay with the page.
  p.posted.length = 0;
  assert.equal(p.click("https://example.org/x", "_blank"), true);
  assert.equal(p.click("https://example.org/y", null), false);
  assert.equal(p.click("file:///C:/Windows/notepad.exe", "_blank"), false);
  assert.deepEqual(p.posted, [{ kind: "openLink", url: "https://example.org/x" }]);
  console.log("page script: all checks passed");
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
