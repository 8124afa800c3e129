import { config } from './config';
import { currentAccessToken } from './auth';

export type Query = ReadonlyArray<readonly [string, string | number]>;

export interface Backend {
  request<T = unknown>(path: string, query?: Query): Promise<T>;
}

export interface BackendDeps {
  apiUrl: string;
  accessToken(): Promise<string | null>;
  fetch: typeof fetch;
}

/** GET requests to the backend's REST API with the user's session, unwrapped from the envelope. */
export function createBackend(deps: BackendDeps): Backend {
  return {
    async request<T>(path: string, query?: Query): Promise<T> {
      const token = await deps.accessToken();
      let url = deps.apiUrl + path;
      if (query && query.length > 0) {
        url += '?' + new URLSearchParams(query.map(([k, v]) => [k, String(v)])).toString();
      }
      let response: Response;
      try {
        response = await deps.fetch(url, { method: 'GET', headers: { authorization: `Bearer ${token}` } });
      } catch {
        throw new Error(`Can't reach the Vorn server at ${deps.apiUrl} — is it running?`);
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
        throw new Error(typeof message === 'string' && message !== '' ? message : `Request failed (${response.status})`);
      }
      return envelope.data as T;
    },
  };
}

export const pageBackend: Backend = createBackend({
  apiUrl: config.apiUrl,
  accessToken: currentAccessToken,
  fetch: (input, init) => fetch(input, init),
});
