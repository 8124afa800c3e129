import { config } from './config';
import { currentAccessToken } from './auth';
import { REQUEST_TIME_LIMIT_MS, unreachableText, withTimeLimit } from './net';

export type Query = ReadonlyArray<readonly [string, string | number]>;

export interface Backend {
  request<T = unknown>(path: string, query?: Query): Promise<T>;
}

export interface BackendDeps {
  apiUrl: string;
  accessToken(): Promise<string | null>;
  fetch: typeof fetch;
  /** How long one request may take, token read and body included; 15 s unless set. */
  timeLimitMs?: number;
}

/** A refusal by the backend; a 401 means the user's hosted session no longer counts. */
export class BackendError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = 'BackendError';
  }
}

export function isSessionRefused(error: unknown): boolean {
  return error instanceof BackendError && error.status === 401;
}

/** GET requests to the backend's REST API with the user's session, unwrapped from the envelope. */
export function createBackend(deps: BackendDeps): Backend {
  const unreachable = () => new Error(unreachableText(deps.apiUrl));
  return {
    request<T>(path: string, query?: Query): Promise<T> {
      return withTimeLimit(deps.timeLimitMs ?? REQUEST_TIME_LIMIT_MS, unreachable, async (signal) => {
        const token = await deps.accessToken();
        let url = deps.apiUrl + path;
        if (query && query.length > 0) {
          url += '?' + new URLSearchParams(query.map(([k, v]) => [k, String(v)])).toString();
        }
        let response: Response;
        try {
          response = await deps.fetch(url, { method: 'GET', headers: { authorization: `Bearer ${token}` }, signal });
        } catch {
          throw unreachable();
        }
        let body: unknown = null;
        try {
          body = await response.json();
        } catch {
          body = null; // not JSON counts as no body
        }
        const envelope = (body !== null && typeof body === 'object' ? body : {}) as {
          success?: unknown;
          data?: unknown;
          error?: { message?: unknown } | null;
        };
        if (!response.ok || envelope.success !== true) {
          const message = envelope.error && typeof envelope.error === 'object' ? envelope.error.message : undefined;
          throw new BackendError(
            typeof message === 'string' && message !== '' ? message : `Request failed (${response.status})`,
            response.status,
          );
        }
        return envelope.data as T;
      });
    },
  };
}

export const pageBackend: Backend = createBackend({
  apiUrl: config.apiUrl,
  accessToken: currentAccessToken,
  fetch: (input, init) => fetch(input, init),
});
