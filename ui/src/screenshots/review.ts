import { useEffect, useState } from 'react';
import type { ScreenshotReview } from '../bridge/types';
import { usePageVisible } from '../visibility';

export const TICK_MS = 250;

export function remainingSeconds(review: ScreenshotReview | null, nowMs: number): number {
  if (!review) return 0;
  return Math.max(0, Math.ceil((Date.parse(review.expiresAt) - nowMs) / 1000));
}

/** The view's own clock, moved every 250 ms so the countdown advances; stopped while the page is hidden. */
export function useNow(): [number, (ms: number) => void] {
  const [now, setNow] = useState(() => Date.now());
  const visible = usePageVisible();
  useEffect(() => {
    if (!visible) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, [visible]);
  return [now, setNow];
}
