import { useLayoutEffect, useMemo, useRef } from 'react';
import { usePageVisible } from '../visibility';
import type { StateSnapshot } from '../bridge/types';
import { clockDuration, shortDuration } from '../bridge/format';

/**
 * Shows `text` in `element` as a new text node, and only when it differs: WebKit answers a text
 * node edited in place by running the display's frame clock for about 20 frames, where a
 * replaced node costs one drawing.
 */
export function showText(element: HTMLElement, text: string) {
  if (element.textContent !== text) element.replaceChildren(document.createTextNode(text));
}

/**
 * A duration the core counted, shown as `format` gives it and advanced on the page's own clock
 * while `running`. The core sends a new state only when something other than the running clock
 * changes, so the count starts again from each state that arrives (`from`, the snapshot that
 * holds `seconds`). Only this text is drawn again, and only when it changes: every second for a
 * clock (`unit` 1), every minute for hours and minutes (`unit` 60); never while the page is
 * hidden.
 *
 * The page's own timer writes the text straight into the element, without a render: a clock that
 * ticks for hours should cost the web view one small text change a second and nothing more
 * (see showText).
 */
export function CountedDuration({
  seconds,
  running,
  from,
  format,
  unit = 1,
}: {
  seconds: number;
  running: boolean;
  from: object;
  format(seconds: number): string;
  unit?: 1 | 60;
}) {
  const visible = usePageVisible();
  // The moment this state arrived; a new state object is a new starting point.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const arrived = useMemo(() => performance.now(), [from]);
  const box = useRef<HTMLSpanElement>(null);

  // Before the browser paints, so a new state never shows the old count for a frame.
  useLayoutEffect(() => {
    const element = box.current!;
    const at = (moment: number) => (running ? seconds + Math.floor(Math.max(0, moment - arrived) / 1000) : seconds);
    const draw = () => {
      const text = format(at(performance.now()));
      showText(element, text);
    };
    // A new state, or back on screen: catch up at once.
    draw();
    if (!running || !visible) return;
    let timer: ReturnType<typeof setTimeout>;
    // Wakes at the moment the shown text next changes.
    const schedule = () => {
      const current = performance.now();
      const next = (Math.floor(at(current) / unit) + 1) * unit;
      timer = setTimeout(
        () => {
          draw();
          schedule();
        },
        Math.max(0, arrived + (next - seconds) * 1000 - current),
      );
    };
    schedule();
    return () => clearTimeout(timer);
  }, [running, visible, arrived, seconds, unit, format]);

  return <span ref={box} />;
}

/** The session's running clock ("elapsedSeconds"), or today's total in hours and minutes. */
export function SnapshotDuration({ snapshot, show }: { snapshot: StateSnapshot; show: 'elapsed' | 'today' }) {
  const elapsed = show === 'elapsed';
  return (
    <CountedDuration
      seconds={elapsed ? snapshot.elapsedSeconds : snapshot.todaySeconds}
      running={snapshot.status === 'running'}
      from={snapshot}
      format={elapsed ? clockDuration : shortDuration}
      unit={elapsed ? 1 : 60}
    />
  );
}
