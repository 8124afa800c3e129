import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { ScreenshotReview } from '../bridge/types';
import { usePageVisible } from '../visibility';
import { showText } from '../timer/counted';
import { remainingSeconds } from './review';

/**
 * The seconds left to review, as `format` gives them. The text is written straight into the
 * element when the shown second changes, without a render; never while the page is hidden.
 */
export function RemainingSeconds({ review, format }: { review: ScreenshotReview; format(seconds: number): string }) {
  const visible = usePageVisible();
  const box = useRef<HTMLSpanElement>(null);

  // Before the browser paints, so a new review never shows the old count for a frame.
  useLayoutEffect(() => {
    const element = box.current!;
    const expires = Date.parse(review.expiresAt);
    const draw = () => showText(element, format(remainingSeconds(review, Date.now())));
    // A new review, or back on screen: catch up at once.
    draw();
    if (!visible) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // Wakes at the moment the shown count next drops.
    const schedule = () => {
      const left = expires - Date.now();
      if (left <= 0) return;
      timer = setTimeout(
        () => {
          draw();
          schedule();
        },
        left % 1000 || 1000,
      );
    };
    schedule();
    return () => clearTimeout(timer);
  }, [review, visible, format]);

  return <span ref={box} />;
}

/**
 * The view's clock for what changes only when the review ends: moved when the page comes back
 * on screen and once at the expiry, with no timer while the page is hidden.
 */
export function useExpiryClock(review: ScreenshotReview | null): [number, (ms: number) => void] {
  const [now, setNow] = useState(() => Date.now());
  const visible = usePageVisible();
  useEffect(() => {
    if (!visible) return;
    setNow(Date.now());
    if (!review) return;
    const left = Date.parse(review.expiresAt) - Date.now();
    if (left <= 0) return;
    const timer = setTimeout(() => setNow(Date.now()), left);
    return () => clearTimeout(timer);
  }, [review, visible]);
  return [now, setNow];
}
