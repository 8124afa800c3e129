import { AuthApiError, AuthRetryableFetchError } from '@supabase/auth-js';
import { describe, expect, it } from 'vitest';
import { signInErrorText } from './auth';

describe('hosted sign-in error text', () => {
  const url = 'http://127.0.0.1:5000';
  it.each([
    ['a refused or timed-out connection', new AuthRetryableFetchError('Failed to fetch', 0), `Can't reach the Vorn server at ${url} — is it running?`],
    ['a gateway error keeps its text', new AuthRetryableFetchError('Bad gateway', 502), 'Bad gateway'],
    ['wrong credentials', new AuthApiError('Invalid login credentials', 400, 'invalid_credentials'), 'Invalid login credentials'],
    ['an empty message', new AuthApiError('', 400, undefined), 'Something went wrong'],
  ])('%s', (_name, error, text) => expect(signInErrorText(error, url)).toBe(text));
});
