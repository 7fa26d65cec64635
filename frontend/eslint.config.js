import js from '@eslint/js'
import pluginVue from 'eslint-plugin-vue'
import tseslint from 'typescript-eslint'
import prettier from 'eslint-config-prettier'
import globals from 'globals'

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**', 'public/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  ...pluginVue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
  },
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      // The type checker already reports unknown names, DOM types included.
      'no-undef': 'off',
      // File-name and text checks match control characters on purpose.
      'no-control-regex': 'off',
      // `keyboardOwner = this` records which viewer owns the keyboard; it is not a closure alias.
      '@typescript-eslint/no-this-alias': 'off',
      // A leading underscore marks a parameter kept for its place in a callback signature.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      // `ready && start()` and `a ? b() : c()` are the code's short forms for a guarded call.
      '@typescript-eslint/no-unused-expressions': ['error', { allowShortCircuit: true, allowTernary: true }],
    },
  },
  {
    // The controller's view fields are defined on the instance at run time; the interface types them.
    files: ['src/engine/viewController.ts'],
    rules: {
      '@typescript-eslint/no-unsafe-declaration-merging': 'off',
      '@typescript-eslint/no-empty-object-type': 'off',
    },
  },
  // Formatting belongs to Prettier; this turns off every lint rule that would fight it.
  prettier,
)
