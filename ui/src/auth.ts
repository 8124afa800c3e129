import { GoTrueClient, isAuthRetryableFetchError } from '@supabase/auth-js';
import { config } from './config';
import { timeLimitedFetch, unreachableText } from './net';

// The hosted authentication client: one per page, its session kept in local storage under a
// fixed key and its access token refreshed before it expires. Only the main view creates it:
// the screenshot windows never sign in, and a second page refreshing the same stored session
// would race the first one's token rotation.
let client: GoTrueClient | null = null;

const EMAIL_KEY = 'vorn-desktop-email';

export function authClient(): GoTrueClient {
  client ??= new GoTrueClient({
    url: `${config.supabaseUrl}/auth/v1`,
    headers: { apikey: config.supabaseAnonKey, Authorization: `Bearer ${config.supabaseAnonKey}` },
    storageKey: 'vorn-desktop-auth',
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: false,
    fetch: timeLimitedFetch((input, init) => fetch(input, init)),
  });
  return client;
}

/** The line shown for a failed hosted sign-in: the service's message, unless it never answered. */
export function signInErrorText(error: { message?: string; status?: number } & object, serviceUrl: string): string {
  // A connection that failed or timed out says "Failed to fetch" or "signal is aborted": browser
  // words that tell the user nothing.
  if (isAuthRetryableFetchError(error) && !error.status) return unreachableText(serviceUrl);
  return error.message || 'Something went wrong';
}

/** Password sign-in; answers the service's error message, or null on success. */
export async function signInWithPassword(email: string, password: string): Promise<string | null> {
  const { error } = await authClient().signInWithPassword({ email, password });
  if (error) return signInErrorText(error, config.supabaseUrl);
  try {
    localStorage.setItem(EMAIL_KEY, email);
  } catch {
    // Without storage the form is simply not filled in next time.
  }
  return null;
}

/** The e-mail address of the last successful sign-in on this computer, for signing in again. */
export function lastSignedInEmail(): string {
  try {
    return localStorage.getItem(EMAIL_KEY) ?? '';
  } catch {
    return '';
  }
}

/** The stored session's access token, read at the moment of each call. */
export async function currentAccessToken(): Promise<string | null> {
  const { data } = await authClient().getSession();
  return data.session?.access_token ?? null;
}
