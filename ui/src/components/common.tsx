import { Loader2 } from 'lucide-react';
import type { ReactNode } from 'react';

/** A rounded green square with a white stopwatch, then the word. */
export function BrandMark() {
  return (
    <div className="flex items-center gap-2" role="img" aria-label="Vorn">
      <svg width="28" height="28" viewBox="0 0 28 28" aria-hidden="true">
        <rect width="28" height="28" rx="7" className="fill-emerald-600" />
        <g stroke="white" strokeWidth="2" strokeLinecap="round" fill="none">
          <circle cx="14" cy="15.5" r="7" />
          <path d="M14 15.5V11.5" />
          <path d="M11.5 5.5h5" />
        </g>
      </svg>
      <span className="text-lg font-semibold tracking-tight text-gray-900">Vorn</span>
    </div>
  );
}

/** A turning wheel; `decorative` inside a busy button, which keeps its own name. */
export function Spinner({ className = 'h-5 w-5', decorative = false }: { className?: string; decorative?: boolean }) {
  if (decorative) return <Loader2 className={`animate-spin ${className}`} aria-hidden="true" />;
  return <Loader2 className={`animate-spin ${className}`} aria-label="Loading" role="status" />;
}

export function CenteredSpinner() {
  return (
    <div className="flex h-full min-h-screen items-center justify-center text-gray-400">
      <Spinner className="h-8 w-8" />
    </div>
  );
}

export function ErrorBox({ children }: { children: ReactNode }) {
  return (
    <div role="alert" className="rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700">
      {children}
    </div>
  );
}

export function Notice({ children }: { children: ReactNode }) {
  return (
    <div className="rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-sm text-amber-800">{children}</div>
  );
}

export function IconButton({
  label,
  onClick,
  disabled,
  children,
}: {
  label: string;
  onClick(): void;
  disabled?: boolean;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onClick={onClick}
      disabled={disabled}
      className="rounded-lg p-2 text-gray-500 hover:bg-gray-100 hover:text-gray-800 disabled:opacity-40"
    >
      {children}
    </button>
  );
}
