import js from '@eslint/js'
import pluginVue from 'eslint-plugin-vue'
import tseslint from 'typescript-eslint'
import prettier from 'eslint-config-prettier'
import globals from 'globals'

// Folders depend one way: app -> views -> components -> stores -> backend -> cloud, with
// shared/ and model/ (the records that cross the bridge) usable from everywhere. Pages take the
// desktop's one-shot commands from commands/. Beside the stores, video/ (decoding, playback,
// export) draws through engine/ (the WebGL viewer), and the engine knows none of the app's
// folders. model/ reads only the program's generated declarations; testing/ is for tests alone.
const up = '^(\\.\\.?/)+'
const folder = (name, message) => ({ regex: `${up}${name}(/.*)?$`, message })
const BACKEND = folder('backend', 'Pages reach the backend through a store or commands/.')
const COMMANDS = folder('commands', 'The one-shot commands are for the pages.')
const TESTING = folder('testing', 'testing/ holds test helpers; production code never imports them.')
const ABOVE_COMPONENTS = [
  folder('app', 'app/ is the shell; it imports the rest, nothing imports it.'),
  folder('views', 'A view is composed by the router, never imported.'),
]
const ABOVE_STORES = [...ABOVE_COMPONENTS, folder('components', 'Stores sit below the components.')]
const ROUTER = { name: 'vue-router', message: 'The shell navigates; stores stay free of the router.' }
const restrict = (patterns, paths = []) => ['error', { patterns: [...patterns, TESTING], paths }]
const BELOW_STORES = [...ABOVE_STORES, folder('stores', 'The engine and video sit below the stores.')]
// Video reads bytes the bridge hands over as Base64; the decoder is its one backend file.
const BACKEND_FOR_VIDEO = {
  regex: `${up}backend(/(?!base64$).*)?$`,
  message: 'Video takes the bridge’s Base64 decoder; sessions come in from a store.',
}
const STAGE = folder('stage', 'The stage hosts the editor’s overlays; the editor does not reach back.')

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
  { files: ['src/**'], rules: { 'no-restricted-imports': restrict([]) } },
  { files: ['src/views/**'], rules: { 'no-restricted-imports': restrict([BACKEND, ...ABOVE_COMPONENTS.slice(0, 1)]) } },
  { files: ['src/components/**'], rules: { 'no-restricted-imports': restrict([BACKEND, ...ABOVE_COMPONENTS]) } },
  {
    files: ['src/components/editor/**'],
    rules: { 'no-restricted-imports': restrict([BACKEND, ...ABOVE_COMPONENTS, STAGE]) },
  },
  { files: ['src/stores/**'], rules: { 'no-restricted-imports': restrict([...ABOVE_STORES, COMMANDS], [ROUTER]) } },
  { files: ['src/commands/**'], rules: { 'no-restricted-imports': restrict([...BELOW_STORES, COMMANDS]) } },
  {
    files: ['src/model/**'],
    rules: {
      'no-restricted-imports': restrict([
        { regex: `${up}backend(/(?!generated/).*)?$`, message: 'model/ reads only the generated declarations.' },
        ...BELOW_STORES,
        ...['cloud', 'shared', 'format', 'engine', 'video', 'commands'].map((name) =>
          folder(name, 'model/ is the vocabulary every folder shares; it imports none of them.'),
        ),
      ]),
    },
  },
  {
    files: ['src/cloud/**', 'src/shared/**', 'src/format/**'],
    rules: {
      'no-restricted-imports': restrict([
        BACKEND,
        ...ABOVE_STORES,
        COMMANDS,
        folder('stores', 'Stores build on these folders, not the other way.'),
      ]),
    },
  },
  {
    files: ['src/engine/**'],
    rules: {
      'no-restricted-imports': restrict([
        BACKEND,
        ...BELOW_STORES,
        COMMANDS,
        folder('cloud', 'The engine draws; it sends nothing.'),
        folder('format', 'The engine draws; captions are formatted above it.'),
        folder('video', 'Video sources build on the engine, not the other way.'),
      ]),
    },
  },
  {
    files: ['src/video/**'],
    rules: {
      'no-restricted-imports': restrict([
        BACKEND_FOR_VIDEO,
        ...BELOW_STORES,
        COMMANDS,
        folder('cloud', 'Video decodes and draws; it sends nothing.'),
      ]),
    },
  },
  // Tests drive the real parts of several layers together.
  { files: ['**/*.test.ts'], rules: { 'no-restricted-imports': 'off' } },
  // Formatting belongs to Prettier; this turns off every lint rule that would fight it.
  prettier,
)
