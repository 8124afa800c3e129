import { Fragment, useEffect, useMemo, useState } from 'react';
import { usePageVisible } from '../visibility';
import type { StateSnapshot } from '../bridge/types';
import { clockDuration, shortDuration } from '../bridge/format';

/**
 * A duration the core counted, shown as `format` gives it and advanced on the page's own clock
 * while `running`. The core sends a new state only when something other than the running clock
 * changes, so the count starts again from each state that arrives (`from`, the snapshot that
 * holds `seconds`). Only this text is drawn again, and only when it changes: every second for a
 * clock (`unit` 1), every minute for hours and minutes (`unit` 60); never while the page is
 * hidden.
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
  const [now, setNow] = useState(arrived);
  const at = (moment: number) => (running ? seconds + Math.floor(Math.max(0, moment - arrived) / 1000) : seconds);
  const shown = at(now);

  useEffect(() => {
    if (!running || !visible) return;
    const current = performance.now();
    const due = Math.floor(at(current) / unit);
    // Back on screen, or a new state: catch up at once.
    if (due !== Math.floor(shown / unit)) {
      setNow(current);
      return;
    }
    // The moment the shown text next changes.
    const next = (due + 1) * unit;
    const timer = setTimeout(() => setNow(performance.now()), Math.max(0, arrived + (next - seconds) * 1000 - current));
    return () => clearTimeout(timer);
    // `at` reads only the values listed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [running, visible, arrived, seconds, shown, unit]);

  // A new text node for each new text, never the old one's text changed in place: WebKit answers
  // an edited text node by running the display's frame clock (about 20 frames) after every
  // change, where a replaced node costs one drawing. Keyed by the text, React swaps the node.
  const text = format(shown);
  return <Fragment key={text}>{text}</Fragment>;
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
