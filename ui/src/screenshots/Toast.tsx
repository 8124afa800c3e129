import { useCallback, useEffect, useRef, useState } from 'react';
import { Camera, Maximize2, X } from 'lucide-react';
import { errorText } from '../bridge/bridge';
import type { ScreenshotReview } from '../bridge/types';
import { timeOfDay } from '../bridge/format';
import { useServices } from '../services';
import { remainingSeconds } from './review';
import { RemainingSeconds, useExpiryClock } from './Remaining';

export function Toast() {
  const { bridge, chime } = useServices();
  const [review, setReview] = useState<ScreenshotReview | null>(null);
  const [now, setNow] = useExpiryClock(review);
  const [error, setError] = useState<string | null>(null);
  const lastChimed = useRef<string | null>(null);

  const refresh = useCallback(() => {
    bridge.screenshotReview().then(
      (r) => {
        setNow(Date.now());
        setReview(r ?? null);
        setError(null);
        if (r && r.sound && r.captureId !== lastChimed.current) chime();
        if (r) lastChimed.current = r.captureId;
      },
      () => {}, // nothing changes
    );
  }, [bridge, chime, setNow]);

  useEffect(() => {
    refresh();
    return bridge.onScreenshotReview(refresh);
  }, [bridge, refresh]);

  const seconds = remainingSeconds(review, now);
  const expired = review !== null && seconds === 0;
  useEffect(() => {
    if (expired) void bridge.hideScreenshotToast().catch(() => {});
  }, [expired, bridge]);

  if (!review) return null;

  const more = review.screens - 1;
  return (
    <div className="flex h-screen flex-col overflow-hidden rounded-xl border border-gray-300 bg-white text-sm shadow-lg">
      <div className="flex items-center gap-2 px-3 py-2">
        <Camera className="h-4 w-4 text-emerald-600" aria-hidden="true" />
        <p className="flex-1 truncate font-medium text-gray-900">
          Screenshot taken <span className="font-normal text-gray-500">· {timeOfDay(review.capturedAt)}</span>
        </p>
        <button
          type="button"
          aria-label="Close"
          title="Close"
          onClick={() => void bridge.hideScreenshotToast().catch(() => {})}
          className="rounded p-1 text-gray-500 hover:bg-gray-100"
        >
          <X className="h-4 w-4" />
        </button>
      </div>
      {/* The badge lies over the button rather than in it: the button's name is its label alone,
          and the badge describes it. */}
      <div className="relative mx-3 min-h-0 flex-1">
        <button
          type="button"
          aria-label="Open the screenshot to review or delete it"
          aria-describedby={more > 0 ? 'toast-more-screens' : undefined}
          disabled={seconds === 0}
          onClick={() => bridge.openScreenshotViewer().catch((e: unknown) => setError(errorText(e)))}
          className="group relative h-full w-full overflow-hidden rounded-lg bg-gray-200 disabled:cursor-default"
        >
          {review.thumbnail && (
            <img
              src={review.thumbnail}
              alt="The screenshot that was just taken"
              className="h-full w-full object-cover object-top"
            />
          )}
          <span
            aria-hidden="true"
            className="absolute inset-0 flex items-center justify-center gap-1.5 bg-black/0 font-medium text-white opacity-0 transition group-enabled:group-hover:bg-black/40 group-enabled:group-hover:opacity-100"
          >
            <Maximize2 className="h-4 w-4" aria-hidden="true" />
            Open
          </span>
        </button>
        {more > 0 && (
          <span
            id="toast-more-screens"
            className="pointer-events-none absolute bottom-2 right-2 rounded-full bg-gray-900/75 px-2 py-0.5 text-xs text-white"
          >
            +{more} more screen{more > 1 ? 's' : ''}
          </span>
        )}
      </div>
      {error && (
        <p role="alert" className="px-3 pt-1 text-xs text-red-600">
          {error}
        </p>
      )}
      <p className="px-3 py-2 text-xs text-gray-600" data-testid="toast-footer">
        {seconds > 0 ? (
          <>
            Click to review or delete · <strong className="text-gray-900">
              <RemainingSeconds review={review} format={secondsLeft} />
            </strong>
          </>
        ) : (
          'Saved'
        )}
      </p>
    </div>
  );
}

const secondsLeft = (seconds: number) => `${seconds}s`;
