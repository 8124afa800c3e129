// Stand-in for the web UI: shows the window label, the first snapshot and counts the pushed
// state events, so a person or a test can see the bridge work.
const bridge = window.__VORN__;
const byId = (id) => document.getElementById(id);
let events = 0;
if (bridge) {
  byId("label").textContent = bridge.label;
  bridge.invoke("get_state").then(
    (s) => (byId("state").textContent = JSON.stringify(s)),
    (e) => (byId("state").textContent = typeof e === "string" ? e : e.message),
  );
  bridge.listen("tracker://state", () => (byId("events").textContent = String(++events)));
}
