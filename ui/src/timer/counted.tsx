import { useLayoutEffect, useMemo, useRef, type DependencyList } from 'react';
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
 * A span whose text the page's own timer writes (see showText): drawn at once, again whenever a
 * dependency changes or the page comes back on screen, and then after each wait `nextChangeIn`
 * gives, until it gives null. No timer runs while the page is hidden.
 */
export function useDrawnText(text: () => string, nextChangeIn: () => number | null, deps: DependencyList) {
  const visible = usePageVisible();
  const box = useRef<HTMLSpanElement>(null);
  // Before the browser paints, so new values never show the old text for a frame.
  useLayoutEffect(() => {
    const element = box.current!;
    const draw = () => showText(element, text());
    // New values, or back on screen: catch up at once.
    draw();
    if (!visible) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const schedule = () => {
      const wait = nextChangeIn();
      if (wait === null) return;
      timer = setTimeout(() => {
        draw();
        schedule();
      }, wait);
    };
    schedule();
    return () => clearTimeout(timer);
    // `text` and `nextChangeIn` read only the values in `deps`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [visible, ...deps]);
  return box;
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
  // The moment this state arrived; a new state object is a new starting point.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const arrived = useMemo(() => performance.now(), [from]);
  const at = (moment: number) => (running ? seconds + Math.floor(Math.max(0, moment - arrived) / 1000) : seconds);
  const box = useDrawnText(
    () => format(at(performance.now())),
    () => {
      if (!running) return null;
      // The moment the shown text next changes.
      const current = performance.now();
      const next = (Math.floor(at(current) / unit) + 1) * unit;
      return Math.max(0, arrived + (next - seconds) * 1000 - current);
    },
    [running, arrived, seconds, unit, format],
  );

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
