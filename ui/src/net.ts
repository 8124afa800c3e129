// Time limits shared by every request the page makes itself (backend REST and hosted sign-in).

// A server that accepts the connection and never answers (a hung proxy, a captive portal)
// must not leave a spinner turning for ever.
export const REQUEST_TIME_LIMIT_MS = 15_000;

export const unreachableText = (url: string) => `Can't reach the Vorn server at ${url} — is it running?`;

/**
 * Runs `work` with a signal that aborts after `ms`; the answer is the work's, or `onTimeout()`'s
 * error once the limit has passed, whichever comes first.
 */
export function withTimeLimit<T>(ms: number, onTimeout: () => Error, work: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(onTimeout());
    }, ms);
  });
  return Promise.race([work(controller.signal), deadline]).finally(() => clearTimeout(timer));
}

/** fetch with the same time limit as the backend's requests; the body read is covered too. */
export function timeLimitedFetch(base: typeof fetch, ms = REQUEST_TIME_LIMIT_MS): typeof fetch {
  return (input, init) => {
    const controller = new AbortController();
    setTimeout(() => controller.abort(), ms);
    const outer = init?.signal;
    if (outer) {
      if (outer.aborted) controller.abort();
      else outer.addEventListener('abort', () => controller.abort(), { once: true });
    }
    return base(input, { ...init, signal: controller.signal });
  };
}

