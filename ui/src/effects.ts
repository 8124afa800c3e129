import { options } from 'preact';

// Preact runs components' effects after the next animation frame, with a 100 ms timer beside it
// for pages whose frames have stopped. Here they run, as React runs them, in a task of their own
// right after the render: no render asks for an animation frame, so none wakes the display's
// frame clock, and a hidden window's effects (the state it listens to) are not held back.
const channel = new MessageChannel();
let queued: Array<() => void> = [];
channel.port1.onmessage = () => {
  const run = queued;
  queued = [];
  for (const flush of run) flush();
};

export function runEffectsAfterRender(): void {
  options.requestAnimationFrame = (flush: () => void) => {
    if (queued.push(flush) === 1) channel.port2.postMessage(null);
  };
}
