import { readdirSync, readFileSync } from 'node:fs'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// Test files that replace modules or globals get a fresh module graph each; the rest share
// one per worker, which spares each file its own start of the DOM and import of the app.
const testFiles = readdirSync('src', { recursive: true, encoding: 'utf8' })
  .filter((file) => file.endsWith('.test.ts'))
  .map((file) => `src/${file}`)
const replacesModules = testFiles.filter((file) =>
  /\bvi\.(mock|doMock|stubGlobal|stubEnv)\(/.test(readFileSync(file, 'utf8')),
)

export default defineConfig({
  plugins: [vue()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Every font and picture stays a file of its own (no data: URLs), as the embedded asset table expects.
    assetsInlineLimit: 0,
    // Both web views support module preloading natively.
    modulePreload: { polyfill: false },
  },
  // Generous: heavy cases (large meshes) must not fail on a busy two-core machine.
  // Two workers (ctest counts this entry as two processors): on a busy machine more
  // workers only wait on each other, and a worker that starts too slowly fails the run.
  test: {
    environment: 'jsdom',
    testTimeout: 120000,
    maxWorkers: 2,
    projects: [
      { extends: true, test: { name: 'isolated', include: replacesModules } },
      {
        extends: true,
        test: { name: 'shared', include: ['src/**/*.test.ts'], exclude: replacesModules, isolate: false },
      },
    ],
  },
})
