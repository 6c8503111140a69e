// Lint for the page: typed TypeScript rules and the rules of hooks.
import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist', 'node_modules'] },
  {
    files: ['**/*.{ts,tsx}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommendedTypeChecked, reactHooks.configs.flat.recommended],
    languageOptions: {
      ecmaVersion: 2022,
      globals: globals.browser,
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      // The core's calls reject with the error's text, a string; the page's own failures do the same.
      '@typescript-eslint/only-throw-error': 'off',
      '@typescript-eslint/prefer-promise-reject-errors': 'off',
      // Entering a screen loads its data and marks it loading: the screens exist only while shown.
      'react-hooks/set-state-in-effect': 'off',
    },
  },
  {
    // Outside native/, the core is reached only through its typed calls, whose replies are checked.
    files: ['**/*.{ts,tsx}'],
    ignores: ['src/native/**'],
    rules: {
      '@typescript-eslint/no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['**/native/ipc', '**/native/replyCheck'],
              allowTypeImports: true,
              message: 'Call the core through ../native, which checks every reply.',
            },
          ],
        },
      ],
    },
  },
  {
    // act(async () => …) is how a test lets the page settle, with or without an await inside.
    files: ['**/*.test.{ts,tsx}'],
    rules: { '@typescript-eslint/require-await': 'off' },
  },
);
