import { useEffect, useState } from 'react';
import type { ScreenshotReview } from '../bridge/types';

export const TICK_MS = 250;

export function remainingSeconds(review: ScreenshotReview | null, nowMs: number): number {
  if (!review) return 0;
  return Math.max(0, Math.ceil((Date.parse(review.expiresAt) - nowMs) / 1000));
}

/** The view's own clock, moved every 250 ms so the countdown advances. */
export function useNow(): [number, (ms: number) => void] {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, []);
  return [now, setNow];
}
