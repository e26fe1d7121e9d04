// One style for the page, its build tools, the Node tests and the
// benchmarks: ESLint's recommended rules plus a few that catch real faults.
// Run from the repository's root (the test command does):
//   web/node_modules/.bin/eslint -c web/eslint.config.js web tests bench
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['web/node_modules/**', 'web/dist/**', 'build*/**'] },
  js.configs.recommended,
  {
    files: ['web/src/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: { ...globals.browser } },
  },
  {
    files: ['**/*.mjs', 'web/tools/**/*.js', 'web/*.js', 'web/*.cjs'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: { ...globals.node } },
  },
  {
    files: ['web/sw.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: { ...globals.serviceworker } },
  },
  {
    // Tests and benchmarks hand functions to the browser (page.evaluate), and
    // their entries and fixtures run in the page.
    files: ['tests/**/*.mjs', 'bench/**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ['tests/**/*.js', 'bench/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: { ...globals.browser } },
  },
  {
    rules: {
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
      eqeqeq: ['error', 'always', { null: 'ignore' }],
      'no-var': 'error',
      'prefer-const': 'error',
    },
  },
];
