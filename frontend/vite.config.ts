import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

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
  test: { environment: 'jsdom', include: ['src/**/*.test.ts'], testTimeout: 120000, maxWorkers: 2 },
})
