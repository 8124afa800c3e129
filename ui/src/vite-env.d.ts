/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_VORN_API_URL?: string;
  readonly VITE_VORN_WEB_URL?: string;
  readonly VITE_VORN_SUPABASE_URL?: string;
  readonly VITE_VORN_SUPABASE_ANON_KEY?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
