/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { fileURLToPath } from 'node:url';

// The page runs on Preact's React-compatible layer rather than React itself: the same
// components and hooks, but the web process keeps about 2 MB less once the page has started
// (React's runtime and its bytecode), which counts while the main window sits hidden all day.
// The aliases apply to the build and to the tests alike, so what is tested is what ships.
const reactOnPreact = [
  { find: /^react-dom\/client$/, replacement: 'preact/compat/client' },
  { find: /^react-dom$/, replacement: 'preact/compat' },
  { find: /^react\/jsx-(dev-)?runtime$/, replacement: 'preact/jsx-runtime' },
  { find: /^react$/, replacement: 'preact/compat' },
];

// The shell compiles exactly three files into the executable and serves them from its own
// scheme, so the build must not hash names, split code or reference anything absolute.
export default defineConfig({
  base: './',
  plugins: [react(), tailwindcss()],
  resolve: { alias: reactOnPreact },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 100_000,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/index.js',
        assetFileNames: (info) =>
          info.names.some((n) => n.endsWith('.css')) ? 'assets/index.css' : 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // The module builds of the testing library and the icons, transformed like the page's own
    // code, so that they render with Preact too (their CommonJS builds, which tests in Node
    // would pick, load React itself).
    alias: [
      { find: /^react-dom\/test-utils$/, replacement: fileURLToPath(new URL('src/test/act.ts', import.meta.url)) },
      { find: /^@testing-library\/react$/, replacement: '@testing-library/react/dist/@testing-library/react.esm.js' },
      { find: /^lucide-react$/, replacement: fileURLToPath(new URL('node_modules/lucide-react/dist/esm/lucide-react.mjs', import.meta.url)) },
    ],
    server: { deps: { inline: [/@testing-library\/react/, 'lucide-react'] } },
    // The first render of a file also loads Preact and jsdom, which on a busy build machine
    // takes longer than the default 5 s.
    testTimeout: 20_000,
  },
});
