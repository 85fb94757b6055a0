// ESLint over the interface, its browser tests and its scripts: the React hooks rules, and the
// recommended JavaScript and TypeScript rules, which catch mistakes the type check lets through
// (unused values, misplaced hooks, stale effect dependencies). Layout and style are not checked.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  // Vite writes vite.config.ts.timestamp-*.mjs beside its config while a
  // build or test of it runs, and removes it again.
  { ignores: ['dist/', 'node_modules/', 'vite.config.ts.timestamp-*'] },
  { linterOptions: { reportUnusedDisableDirectives: 'error' } },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    rules: {
      // As the type check has it: a parameter named with a leading _ is unused on purpose, and so is
      // a property taken out of an object only to leave the rest.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', ignoreRestSiblings: true }],
    },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    languageOptions: { globals: globals.browser },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  // Scripts loaded by the splash page as they are.
  { files: ['public/**/*.js'], languageOptions: { globals: globals.browser } },
  // The browser tests run in Node and hand functions to the page, which run there.
  { files: ['e2e/**'], languageOptions: { globals: { ...globals.node, ...globals.browser } } },
  { files: ['scripts/**', '*.config.*'], languageOptions: { globals: globals.node } },
);
