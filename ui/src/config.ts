// Build-time configuration. Each value can be set with a VITE_VORN_* variable when the page is
// built; without one the page talks to the local backend (vorn-devserver) on 127.0.0.1:5000.

// The local backend's public anonymous key. It is public by design (it only identifies the
// project to the authentication endpoints), so it may live in the source.
const LOCAL_ANON_KEY =
  'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9' +
  '.eyJpc3MiOiJ2b3JuLWRldnNlcnZlciIsInJlZiI6ImxvY2FsLXZvcm4tZGV2Iiwicm9sZSI6ImFub24iLCJpYXQiOjE3NjU2NzA0MDAsImV4cCI6NDkyMTM0NDAwMH0' +
  '.yYuNPeAq9yoAm9RmRpvM-WwPOLtGTGFWbNdz2YY_BdE';

const LOCAL_BACKEND = 'http://127.0.0.1:5000';

function pick(value: string | undefined, fallback: string): string {
  return value && value.trim() !== '' ? value.trim() : fallback;
}

export interface Config {
  apiUrl: string;
  webUrl: string;
  supabaseUrl: string;
  supabaseAnonKey: string;
}

// Paths are appended to the addresses, so a trailing "/" would double the separator.
function pickUrl(value: string | undefined): string {
  return pick(value, LOCAL_BACKEND).replace(/\/+$/, '');
}

export const config: Config = Object.freeze({
  apiUrl: pickUrl(import.meta.env.VITE_VORN_API_URL),
  webUrl: pickUrl(import.meta.env.VITE_VORN_WEB_URL),
  supabaseUrl: pickUrl(import.meta.env.VITE_VORN_SUPABASE_URL),
  supabaseAnonKey: pick(import.meta.env.VITE_VORN_SUPABASE_ANON_KEY, LOCAL_ANON_KEY),
});
