import { useEffect, useState } from 'react';
import type { ScreenshotReview } from '../bridge/types';
import { usePageVisible } from '../visibility';
import { useDrawnText } from '../timer/counted';
import { remainingSeconds } from './review';

/**
 * The seconds left to review, as `format` gives them. The text is written straight into the
 * element when the shown second changes, without a render; never while the page is hidden.
 */
export function RemainingSeconds({ review, format }: { review: ScreenshotReview; format(seconds: number): string }) {
  const expires = Date.parse(review.expiresAt);
  const box = useDrawnText(
    () => format(remainingSeconds(review, Date.now())),
    () => {
      // The moment the shown count next drops.
      const left = expires - Date.now();
      return left > 0 ? left % 1000 || 1000 : null;
    },
    [review, format],
  );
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
