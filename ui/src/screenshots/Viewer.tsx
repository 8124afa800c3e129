import { useCallback, useEffect, useRef, useState } from 'react';
import { Check, Trash2, X } from 'lucide-react';
import { Spinner } from '../components/common';
import { errorText } from '../bridge/bridge';
import type { ScreenshotReview } from '../bridge/types';
import { timeOfDay } from '../bridge/format';
import { useServices } from '../services';
import { remainingSeconds, useNow } from './review';

export const HIDE_AFTER_DELETE_MS = 1500;

type Phase = 'idle' | 'deleting' | 'deleted';

export function Viewer() {
  const { bridge } = useServices();
  const [review, setReview] = useState<ScreenshotReview | null>(null);
  const [images, setImages] = useState<string[] | null>(null);
  const [selected, setSelected] = useState(0);
  const [now, setNow] = useNow();
  const [phase, setPhase] = useState<Phase>('idle');
  const [error, setError] = useState<string | null>(null);
  const generation = useRef(0);

  const refresh = useCallback(() => {
    const mine = ++generation.current;
    bridge.screenshotReview().then(
      (r) => {
        if (mine !== generation.current) return;
        setNow(Date.now());
        setReview(r ?? null);
        setPhase('idle');
        setError(null);
        setSelected(0);
        setImages(null);
        if (!r) return;
        bridge.screenshotImages(r.captureId).then(
          (list) => mine === generation.current && setImages(Array.isArray(list) ? list : null),
          () => {}, // the thumbnail stays in place of the pictures
        );
      },
      () => {}, // nothing changes
    );
  }, [bridge, setNow]);

  useEffect(() => {
    refresh();
    return bridge.onScreenshotReview(refresh);
  }, [bridge, refresh]);

  const hide = useCallback(() => void bridge.hideScreenshotViewer().catch(() => {}), [bridge]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') hide();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [hide]);

  const seconds = remainingSeconds(review, now);
  const saved = !review || (seconds === 0 && phase !== 'deleted');
  const many = images !== null && images.length > 1;
  const picture = images?.[selected] ?? review?.thumbnail ?? null;

  async function discard() {
    if (!review) return;
    setPhase('deleting');
    setError(null);
    // A refresh for a new capture may arrive while the core answers; the answer is about the
    // old capture then, and must not mark the new one.
    const mine = generation.current;
    try {
      await bridge.discardScreenshot(review.captureId);
      if (mine !== generation.current) return;
      setPhase('deleted');
      setTimeout(() => {
        if (mine === generation.current) hide();
      }, HIDE_AFTER_DELETE_MS);
    } catch (e) {
      if (mine !== generation.current) return;
      setError(errorText(e));
      setPhase('idle');
    }
  }

  return (
    <div className="flex h-screen flex-col bg-gray-900 text-gray-100">
      <header className="flex items-center gap-3 border-b border-white/10 px-4 py-3">
        <div className="flex-1">
          <h1 className="font-semibold">Review screenshot</h1>
          <p className="text-xs text-gray-400">
            {review ? `Taken at ${timeOfDay(review.capturedAt)}` : 'This screenshot was already saved'}
          </p>
        </div>
        {many && (
          <div className="flex gap-1">
            {images.map((_, i) => (
              <button
                key={i}
                type="button"
                aria-pressed={i === selected}
                onClick={() => setSelected(i)}
                className={`rounded-md px-2.5 py-1 text-xs font-medium ${
                  i === selected ? 'bg-emerald-700 text-white' : 'bg-white/10 text-gray-300 hover:bg-white/20'
                }`}
              >
                Screen {i + 1}
              </button>
            ))}
          </div>
        )}
        <button
          type="button"
          aria-label="Close"
          title="Close"
          onClick={hide}
          className="rounded-md p-1.5 text-gray-400 hover:bg-white/10 hover:text-white"
        >
          <X className="h-5 w-5" />
        </button>
      </header>

      <main className="relative flex min-h-0 flex-1 items-center justify-center p-4">
        {picture ? (
          <img
            src={picture}
            alt={many ? `Screenshot, screen ${selected + 1}` : 'Screenshot'}
            className={`max-h-full max-w-full object-contain ${phase === 'deleted' ? 'opacity-30 blur-sm' : ''}`}
          />
        ) : (
          review && <Spinner className="h-8 w-8 text-gray-400" />
        )}
        {phase === 'deleted' && (
          <p className="absolute inset-0 flex items-center justify-center text-lg font-semibold text-white">
            Deleted. It won't be uploaded.
          </p>
        )}
      </main>

      <footer className="flex items-center gap-3 border-t border-white/10 px-4 py-3 text-sm">
        <p className="flex-1 text-gray-300" data-testid="viewer-footer">
          {phase === 'deleted'
            ? 'Deleted from this computer.'
            : saved
              ? 'Saved. It will be uploaded with your tracked time.'
              : `You can delete it for ${seconds} more second${seconds === 1 ? '' : 's'}. After that it's uploaded.`}
          <span role="alert" className="ml-2 text-red-400">
            {error}
          </span>
        </p>
        {phase !== 'deleted' && !saved && (
          <button
            type="button"
            disabled={phase === 'deleting'}
            onClick={() => void discard()}
            className="flex items-center gap-1.5 rounded-lg bg-red-600 px-3 py-1.5 font-medium text-white hover:bg-red-700 disabled:opacity-60"
          >
            {phase === 'deleting' ? <Spinner className="h-4 w-4" decorative /> : <Trash2 className="h-4 w-4" aria-hidden="true" />}
            Delete ({seconds}s)
          </button>
        )}
        {phase !== 'deleted' && (
          <button
            type="button"
            onClick={hide}
            className="flex items-center gap-1.5 rounded-lg bg-white/10 px-3 py-1.5 font-medium text-white hover:bg-white/20"
          >
            <Check className="h-4 w-4" aria-hidden="true" />
            {saved ? 'Close' : 'Keep'}
          </button>
        )}
      </footer>
    </div>
  );
}
