import { act as preactAct } from 'preact/test-utils';

// The testing library's act, on Preact. Preact's own act renders what was queued when its
// callback ends; React's, which the tests were written against, goes on rendering while the
// promises the callback started settle a turn or two later (a command's answer, its refusal).
// So after an async callback a few more turns are let run, each with what it queued rendered.
const SETTLE_TURNS = 5;

export function act(callback: () => unknown): Promise<void> {
  let async = false;
  const done = preactAct(() => {
    const result = callback();
    if (result !== null && typeof result === 'object' && typeof (result as Promise<unknown>).then === 'function') {
      async = true;
      return result as Promise<void>;
    }
    return undefined;
  });
  if (!async) return done;
  return done.then(async () => {
    for (let turn = 0; turn < SETTLE_TURNS; turn++) await preactAct(async () => {});
  });
}
