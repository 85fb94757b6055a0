/// <reference types="vitest" />
// The interface build: one main page with fixed asset names (the studio's
// asset table and its tests name them), the splash page and the version
// script copied as they are from public/. The build folder is given on the
// command line (--outDir), so that the source tree stays clean.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { monacoMessages } from './vite/monacoMessages';

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: '/',
  esbuild: { jsx: 'automatic' },
  plugins: [monacoMessages()],
  build: {
    target: 'es2020',
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/main.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/main[extname]',
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
