import { GoTrueClient } from '@supabase/auth-js';
import { config } from './config';

// The hosted authentication client: one per page, its session kept in local storage under a
// fixed key and its access token refreshed before it expires.
let client: GoTrueClient | null = null;

export function authClient(): GoTrueClient {
  client ??= new GoTrueClient({
    url: `${config.supabaseUrl}/auth/v1`,
    headers: { apikey: config.supabaseAnonKey, Authorization: `Bearer ${config.supabaseAnonKey}` },
    storageKey: 'vorn-desktop-auth',
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: false,
  });
  return client;
}

/** Password sign-in; answers the service's error message, or null on success. */
export async function signInWithPassword(email: string, password: string): Promise<string | null> {
  const { error } = await authClient().signInWithPassword({ email, password });
  return error ? error.message || 'Something went wrong' : null;
}

/** The stored session's access token, read at the moment of each call. */
export async function currentAccessToken(): Promise<string | null> {
  const { data } = await authClient().getSession();
  return data.session?.access_token ?? null;
}
